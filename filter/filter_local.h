// Graphic filters, inside the module: the job record every routine shares, the per-type
// arguments as the dispatcher keeps them, and the software path's steps and kernels.
#pragma once
#include "filter/filter.h"
#include "image/image.h"
#include <windows.h>
#include <cstdarg>

// Where a job's pixels live: a memory image, or a graphic handle when there is none.
struct FilterSurface {
  MEMIMG* memImg;
  int32_t graphic;
};
inline bool operator==(const FilterSurface& a, const FilterSurface& b)
{
  return a.memImg == b.memImg && (a.memImg || a.graphic == b.graphic);
}

// The further arguments of one call, normalised as the dispatcher keeps them.
struct FilterArgs {
  float cb, cr;                        // Mono: argument x 100 / 255
  int32_t gaussClass;                  // Gauss: width class as given
  float gaussP;                        // Gauss: blur parameter / 100
  int32_t factor;                      // DownScale: 2, 4 or 8
  int32_t compare;                     // BrightClip: 2 Less, 5 Greater
  float border;                        // BrightClip: 0-255
  int32_t fillFlag;                    // BrightClip: 0 or 1
  float fill[4];                       // BrightClip: r, g, b, a in 0-1
  int32_t hsbMode;                     // Hsb: 0 adjust, 1 hue lock
  float hue, saturation, brightness;   // Hsb: degrees; the others x 100 / 255
  float inMin, inMax, gamma, outMin, outMax;  // Level: 0-255; gamma / 100
  float threshold;                     // TwoColor: 0-255
  float color1[4], color2[4];          // TwoColor: r, g, b, a in 0-1
  FilterSurface gradient;              // GradientMap
  int32_t reverse;                     // GradientMap
  int32_t selectors[4];                // RgbaSelectMix: output R, G, B, A
};

// One filter or blend call.
struct FilterJob {
  int32_t blendFlag;
  int32_t type;
  FilterSurface passSource;
  FilterSurface blendGraphic;
  FilterSurface passTarget;
  float ratio;                         // 0.0 to 1.0
  int32_t passIndex;
  int32_t x1, y1, x2, y2;              // source rectangle, right and bottom exclusive
  int32_t blendX, blendY;
  int32_t blendPositionFlag;
  int32_t destX, destY;
  int32_t outputWidth, outputHeight;
  PixelImage sourceImage;
  PixelImage blendImage;
  PixelImage destImage;
  FilterArgs args;
};

// The blur's normalised weights and the parameter and width class they were made for.
struct GaussWeightTable {
  float weights[16];
  float p;
  int32_t widthClass;
};
// The software path's gamma curve and the gamma it was made for.
struct LevelGammaTable {
  int32_t values[256];
  float gamma;
};
// Draw-able work graphics, side 2^k, two slots each, kept for the life of the process.
struct FilterWorkTextureCache {
  int32_t entries[16][2];
};
// The shader path's shaders and the Level curve's graphic, made on first use and kept. A deleted
// handle writes -1 into its entry; 0 and -1 both mean none, to be made on the next need.
struct FilterShaderCache {
  struct { char file[32]; int32_t handle; } files[64];  // 54 files in the filter block
  int32_t table[256];                  // the channel-selection table's shaders
  int32_t levelLookup;                 // 256 x 1 graphic of the gamma curve
  float lookupGamma;
};

// Process-wide state of the filters.
struct FilterState {
  GaussWeightTable gauss;
  LevelGammaTable level;
  FilterWorkTextureCache work;
  FilterShaderCache shaders;
};
extern FilterState g_filter;

// ---- Dispatcher ---------------------------------------------------------------------------
// Moves negative corners in and cuts the rectangle to both images: 1 when pixels remain.
int ClipFilterJob(FilterJob* job, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);
int NormaliseDownScaleFactor(int32_t factor);   // up to 2 -> 2, 3 and 4 -> 4, else 8
int ReadFilterArgs(FilterJob* job, va_list args);   // -1 for arguments a type cannot take

// ---- Parameter terms, shared by the software kernels and the shader passes ---------------------
int32_t GaussWidthClass(int32_t width);              // 8, 16 or 32
void UpdateGaussWeights(int32_t widthClass, float p);
struct MonoTerms { float c, d; };                    // Cb and Cr / 200, each -0.5 .. 0.5
MonoTerms ComputeMonoTerms(const FilterArgs& args);
float BrightClipBorder(const FilterArgs& args);      // 0 .. 1
struct HsbTerms { float h, sPrime, d; };             // hue in sectors, saturation and brightness factors
HsbTerms ComputeHsbTerms(const FilterArgs& args);
void UpdateLevelTable(float gamma);                  // the gamma curve, remade when gamma moves
struct LevelTerms { float min, max, outMin, outMax, gamma; };  // 0 .. 1, min <= max, outMin <= outMax
LevelTerms ComputeLevelTerms(const FilterArgs& args);

// What one shader pass draws with.
struct ShaderPassDesc {
  char file[32];                       // the shader's file, "" for a table entry or no shader
  int32_t tableIndex;                  // channel selection: an entry of the compiled table, else -1
  int32_t exchange;                    // channel selection: source and blend graphic change places
  int32_t sampling;                    // 0 nearest, 1 bilinear
  int32_t divisor;                     // the output is the rectangle / divisor
  int32_t stages;                      // user stage textures the pass sets and saves: 1 or 2
  int32_t constantCount;               // 4-float vectors from c0 in bank 1
  float constants[21][4];
};
// -1 for a request no pass can draw (an unknown BrightClip compare). A Gauss without blur has
// no shader: its pass copies the source. textureWidth and textureHeight: the pass source's.
int DescribeShaderPass(const FilterJob* job, int32_t textureWidth, int32_t textureHeight, ShaderPassDesc* desc);

// ---- Shader pass decisions ----------------------------------------------------------------
struct FilterPassPlan {
  int32_t passes;
  int32_t workFlag;                    // 1: a pass may not render into what it reads
};
FilterPassPlan PlanFilterPasses(const FilterJob* job, int32_t inPlaceFlag, int32_t shadersInUse);

struct PassTargetQuery {
  int32_t pass, passes, workFlag;
  int32_t sourceIsDest, destDrawable;
  int32_t sourceWholeTexture;          // one texture piece starting at texel (0, 0)
  int32_t sourceWidth, sourceHeight;   // the source graphic
  int32_t textureWidth, textureHeight; // the texture that holds it
};
struct PassTarget {
  int32_t useWork;                     // 0: the destination itself
  int32_t side, slot;                  // the work texture written
  int32_t copyIn;                      // the source is first drawn into a work texture
  int32_t copySide, copySlot;          // ... this one, which becomes the pass source
};
PassTarget ChoosePassTarget(const PassTargetQuery& query);
int32_t PowerOfTwoSide(int32_t width, int32_t height);   // smallest 2^k >= both, at most 2^15

struct RgbaMixChoice {
  int32_t tableIndex;                  // an entry of the compiled table, or -1 for a file
  char file[32];
  int32_t exchange;                    // source and blend graphic change places for the pass
  int32_t selectors[4];                // as the shader's constants get them
};
void ChooseRgbaMixShader(const int32_t selectors[4], RgbaMixChoice* choice);

// ---- Shader path on the device ------------------------------------------------------------
// Runs the planned passes with pixel shaders and puts the result in place; -1 when a pass
// found no render target or its routine failed.
int RunDevicePasses(FilterJob* job, const FilterPassPlan& plan);

// ---- Software path ------------------------------------------------------------------------
// A rectangle (or the whole) of a surface as a new ARGB32 image; -1 when it cannot be read.
int ReadSurfaceToImage(const FilterSurface& surface, PixelImage* out, const RECT* rect);
int QuerySurfaceSize(const FilterSurface& surface, int32_t* width, int32_t* height);
int PrepareSoftwareFilter(FilterJob* job, int32_t blank, int32_t outputWidth, int32_t outputHeight);
int FinishSoftwareFilter(FilterJob* job);      // -1 when the result could not be written
void ReleaseFilterImages(FilterJob* job);

// The type routines without shaders: each fills the job's destination image from its source (and
// blend) image. With shaders every type draws through the pass DescribeShaderPass gives it.
int ApplyMonoFilter(FilterJob* job);
int ApplyGaussFilter(FilterJob* job);
int ApplyDownScaleFilter(FilterJob* job);
int ApplyBrightClipFilter(FilterJob* job);
int ApplyHsbFilter(FilterJob* job);
int ApplyInvertFilter(FilterJob* job);
int ApplyLevelFilter(FilterJob* job);
int ApplyTwoColorFilter(FilterJob* job);
int ApplyGradientMapFilter(FilterJob* job);
int ApplyPremultipliedAlphaFilter(FilterJob* job);
int ApplyBlendMode(FilterJob* job);
int ApplyRgbaSelectBlend(FilterJob* job);

// Y12 = 2404 G + 1224 R + 466 B: 0.587, 0.299 and 0.114 times 4096, truncated (they add up
// to 4094, so white gives 254 after >> 12).
inline int32_t Luminance12(const uint8_t* bgra) { return 2404 * bgra[1] + 1224 * bgra[2] + 466 * bgra[0]; }
