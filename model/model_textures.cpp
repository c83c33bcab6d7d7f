// The models' textures: three built-in ones (white, four grey bands, a grey ramp) and the
// material textures, all made again after the device was rebuilt. A bump map arrives as a
// height map and leaves as a normal map.
#include <array>
#include <cmath>
#include "graphics/graphics_services.h"
#include "model/model.h"
#include "model/model_local.h"

// The built-in textures come from two run-length TGA files assembled at compile time and a ramp
// drawn in code. A material texture starts from colour and alpha file bytes kept in its record,
// which are decoded, turned into normals for a bump map, resized to fit each other and handed over
// as a graphic. RecreateModelTextures drives both paths, walking the bases first and then the
// instances. Graphics are made again under the handle already stored, so other holders of that
// handle need no update.
ModelTextureState g_modelTextures = {-1, -1, -1};

namespace {

enum { kTgaHeader = 18, kTgaFooter = 26, kRunMax = 128 };

// A run-length TGA of rows made of equal runs of grey (one packet per run), footer included.
template <int Width, int Height, int Bytes, int Runs>
constexpr std::array<uint8_t, kTgaHeader + Height * Runs * (1 + Bytes) + kTgaFooter> MakeBandTga(
    const uint8_t (&greys)[Runs])
{
  // A run packet keeps its length minus one in seven bits, so one packet covers at most 128
  // pixels.
  static_assert(Width % Runs == 0 && Width / Runs <= kRunMax, "one packet per band");
  std::array<uint8_t, kTgaHeader + Height * Runs * (1 + Bytes) + kTgaFooter> file = {};
  file[2] = 10;  // run-length true colour
  file[12] = Width & 0xFF, file[13] = Width >> 8;
  file[14] = Height & 0xFF, file[15] = Height >> 8;
  file[16] = Bytes * 8;
  file[17] = Bytes == 4 ? 0x28 : 0x20;  // top-left origin, 8 alpha bits with 32-bit pixels
  size_t at = kTgaHeader;
  for (int row = 0; row < Height; ++row) {
    for (int run = 0; run < Runs; ++run) {
      // The high bit marks a run packet. A white row of one 8-pixel run gives 0x87, and a 64-pixel
      // band gives 0xBF.
      file[at++] = uint8_t(0x80 | (Width / Runs - 1));
      for (int b = 0; b < Bytes; ++b) file[at++] = b == 3 ? 0xFF : greys[run];
    }
  }
  const char signature[] = "TRUEVISION-XFILE.";
  // The array starts zeroed, so skipping 8 bytes leaves both footer offsets at zero. The 17
  // signature characters and their terminating zero fill the other 18 of the 26 footer bytes.
  at += 8;  // no extension area, no developer area
  for (char c : signature) file[at++] = uint8_t(c);
  return file;
}

constexpr uint8_t kWhite[] = {255};
constexpr uint8_t kBands[] = {0, 85, 170, 255};
constexpr auto kWhiteTga = MakeBandTga<8, 8, 4, 1>(kWhite);
constexpr auto kBandTga = MakeBandTga<256, 8, 3, 4>(kBands);
// White is 18 + 8 rows x 1 run x 5 bytes + 26 = 84; the bands are 18 + 8 x 4 x 4 + 26 = 172.
static_assert(kWhiteTga.size() == 84 && kBandTga.size() == 172, "the built-in files' sizes");

// Rounds up: 300 gives 512, 256 stays 256, and zero or less gives 1.
int32_t NextPowerOfTwo(int32_t value)
{
  int32_t size = 1;
  while (size < value) size <<= 1;
  return size;
}

// Replaces the image by a scaled copy in the same format. When the copy cannot be created, the
// image is left as it was and still belongs to the caller.
int ScaleInto(PixelImage* image, int32_t width, int32_t height)
{
  PixelImage scaled = {};
  if (CreateImageLike(width, height, image, &scaled) < 0) return -1;
  StretchImageRect(0, 0, image->width, image->height, image, 0, 0, width, height, &scaled, 1);
  ReleaseImage(image);
  *image = scaled;
  return 0;
}

// Power-of-two sizes, each side at most half the device's largest texture once it must change.
int MakePowerOfTwo(PixelImage* image, int32_t rotate)
{
  int32_t width = NextPowerOfTwo(image->width), height = NextPowerOfTwo(image->height);
  // One odd side is enough to put both under the limit: with a largest texture of 1024, a 1024x300
  // image becomes 512x512, while a 1024x512 image is kept whole.
  if (width != image->width || height != image->height) {
    int32_t maxWidth = 0, maxHeight = 0;
    GetMaxTextureSize(&maxWidth, &maxHeight);
    if (width > maxWidth / 2) width = maxWidth / 2;
    if (height > maxHeight / 2) height = maxHeight / 2;
    if (ScaleInto(image, width, height) < 0) return -1;
  }
  if (rotate) RotateImage180(image);
  return 0;
}

// Each channel of n in -1..1 mapped to 0..255, truncated toward zero.
int NormalChannel(float value) { return (int)((value + 1.0f) * 127.5f); }

int HeightAt(PixelImage* image, int32_t x, int32_t y)
{
  int red = 0;
  GetImagePixel(image, x, y, &red, nullptr, nullptr, nullptr);
  return red;
}

// Takes the slope from each pixel to its right and lower neighbours. The vector is proportional to
// (-du, -dv, scale), so a larger scale gives a flatter surface. With scale 1, a step from 0 to 255
// on the right and none below gives about (-0.707, 0, 0.707), stored as 37, 127, 217.
int HeightToNormalMap(PixelImage* image, float scale)
{
  // The lower bound keeps z above zero, so flat ground, where both slopes are zero, still has a
  // direction to normalise.
  if (scale < 0.000001f) scale = 0.000001f;
  PixelImage normals = {};
  if (CreateXrgb32Image(image->width, image->height, &normals) < 0) return -1;
  for (int32_t y = 0; y < image->height; ++y) {
    // The last row and column take their neighbour from the opposite edge, so the normals continue
    // across the seam when the texture repeats.
    int32_t below = y + 1 < image->height ? y + 1 : 0;
    for (int32_t x = 0; x < image->width; ++x) {
      int32_t right = x + 1 < image->width ? x + 1 : 0;
      int h = HeightAt(image, x, y);
      float du = (HeightAt(image, right, y) - h) / 255.0f;
      float dv = (HeightAt(image, x, below) - h) / 255.0f;
      Vec3 n = MakeUnitVector(-scale * du, -scale * dv, scale * scale);
      SetImagePixel(&normals, x, y, NormalChannel(n.x), NormalChannel(n.y), NormalChannel(n.z), 0);
    }
  }
  // The heights are read until the last pixel, so the source can go only after the loops.
  ReleaseImage(image);
  *image = normals;
  return 0;
}

int WhiteImageOfSize(PixelImage* image, int32_t width, int32_t height)
{
  if (CreateXrgb32Image(width, height, image) < 0) return -1;
  FillBytes(image->pixels, 255, image->pitch * height);
  return 0;
}

// Both images to the size of the larger colour image, or else to the alpha image's.
int MatchSizes(PixelImage* color, PixelImage* alpha)
{
  // One larger side decides: colour 64x256 against alpha 128x128 scales the alpha to 64x256, even
  // though its width shrinks.
  if (color->width > alpha->width || color->height > alpha->height)
    return ScaleInto(alpha, color->width, color->height);
  if (color->width == alpha->width && color->height == alpha->height) return 0;
  return ScaleInto(color, alpha->width, alpha->height);
}

// May stop with one or both images already made; BuildMaterialTextureImages does the clean-up.
int PrepareMaterialImages(PixelImage* color, PixelImage* alpha, const void* colorData, int32_t colorSize,
                          const void* alphaData, int32_t alphaSize, int32_t bumpMap, float bumpScale, int32_t rotate)
{
  if (colorData && LoadPixelImage(nullptr, colorData, colorSize, 1, color, 0) < 0) return -1;
  if (alphaData && LoadPixelImage(nullptr, alphaData, alphaSize, 1, alpha, 0) < 0) return -1;
  // Without colour data the colour image is plain white in the alpha image's size, so the alpha
  // must be loaded before this.
  if (!colorData && WhiteImageOfSize(color, alpha->width, alpha->height) < 0) return -1;
  // Normals are taken from the heights at their loaded size, before any scaling.
  if (bumpMap && HeightToNormalMap(color, bumpScale) < 0) return -1;
  if (colorData && MakePowerOfTwo(color, rotate) < 0) return -1;
  if (alphaData && MakePowerOfTwo(alpha, rotate) < 0) return -1;
  if (alpha->pixels && MatchSizes(color, alpha) < 0) return -1;
  return 0;
}

// The graphic made again under its handle; a record that had none keeps the new one, so the
// next rebuild does not make another.
void RebuildTextureGraphic(const GraphicLoadParams* params, HandleId* graphic, const void* colorData,
                           int32_t colorSize, const void* alphaData, int32_t alphaSize, int32_t bumpMap,
                           float bumpScale)
{
  PixelImage color = {}, alpha = {};
  if (BuildMaterialTextureImages(&color, &alpha, colorData, colorSize, alphaData, alphaSize, bumpMap, bumpScale,
                                 0) < 0)
    return;  // this graphic stays unbuilt
  // Alpha is passed only when the record has alpha data; otherwise the graphic is made from colour
  // alone.
  HandleId made = CreateGraphicFromBaseImages(params, *graphic, &color, alphaData ? &alpha : nullptr);
  // On failure the record keeps its old handle, so a later rebuild can try again under it.
  if (made != -1) *graphic = made;
  ReleaseImage(&color);
  ReleaseImage(&alpha);
}

// A texture that cannot be built does not stop the ones after it.
int RebuildBaseTextures(ModelBaseRecord* base, void* params)
{
  for (int32_t i = 0; i < base->textureCount; ++i) {
    ModelTexture& t = base->textures[i];
    RebuildTextureGraphic(static_cast<GraphicLoadParams*>(params), &t.graphic, t.colorFileData, t.colorFileSize,
                          t.alphaFileData, t.alphaFileSize, t.bumpMap, t.bumpScale);
  }
  return 0;
}

int RebuildInstanceTextures(ModelInstanceRecord* instance, void* params)
{
  for (int32_t i = 0; instance->textures && instance->baseRecord && i < instance->baseRecord->textureCount; ++i) {
    InstanceTexture& t = instance->textures[i];
    // An unused entry replaces nothing, so the base's texture of that index serves instead.
    if (!t.inUse) continue;
    RebuildTextureGraphic(static_cast<GraphicLoadParams*>(params), &t.graphic, t.colorFileData, t.colorFileSize,
                          t.alphaFileData, t.alphaFileSize, t.bumpMap, t.bumpScale);
  }
  return 0;
}

}  // namespace

// The bytes are static constants; the caller must not free or change them.
const uint8_t* BuiltInWhiteTga(int32_t* size)
{
  *size = (int32_t)kWhiteTga.size();
  return kWhiteTga.data();
}

const uint8_t* BuiltInBandTga(int32_t* size)
{
  *size = (int32_t)kBandTga.size();
  return kBandTga.data();
}

HandleId CreateGreyRampTexture(HandleId handle)
{
  PixelImage ramp = {};
  if (CreateXrgb32Image(256, 8, &ramp) < 0) return -1;
  for (int32_t y = 0; y < 8; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(ramp.pixels + y * ramp.pitch);
    // Multiplying by 0x010101 copies the column number into red, green and blue: column 128 gives
    // 0x808080.
    for (uint32_t x = 0; x < 256; ++x) row[x] = x * 0x010101u;
  }
  GraphicLoadParams params;
  GetGraphicLoadParams(&params);
  params.useTransparentColor = 0;
  HandleId made = CreateGraphicFromBaseImages(&params, handle, &ramp, nullptr);
  ReleaseImage(&ramp);
  return made;
}

// On success the caller owns both images and must release them; alpha stays empty when there was
// no alpha data. On failure both are released here. Clearing them first lets that release run at
// whichever step the work stopped.
int BuildMaterialTextureImages(PixelImage* color, PixelImage* alpha, const void* colorData, int32_t colorSize,
                               const void* alphaData, int32_t alphaSize, int32_t bumpMap, float bumpScale,
                               int32_t rotate)
{
  *color = PixelImage();
  *alpha = PixelImage();
  if (PrepareMaterialImages(color, alpha, colorData, colorSize, alphaData, alphaSize, bumpMap, bumpScale, rotate) ==
      0)
    return 0;
  ReleaseImage(color);
  ReleaseImage(alpha);
  return -1;
}

int RecreateModelTextures()
{
  if (!IsHandleTypeRegistered(kHandleTypeModelBase)) return -1;
  GraphicLoadParams params;
  GetGraphicLoadParams(&params);
  // The same parameters, with the transparent colour off, serve the white and band textures and
  // reach the material textures through the visitors' context pointer.
  params.useTransparentColor = 0;
  g_modelTextures.white = LoadGraphicFromMemory(&params, g_modelTextures.white, kWhiteTga.data(), kWhiteTga.size());
  g_modelTextures.bands = LoadGraphicFromMemory(&params, g_modelTextures.bands, kBandTga.data(), kBandTga.size());
  g_modelTextures.greyRamp = CreateGreyRampTexture(g_modelTextures.greyRamp);
  ForEachModelBase(RebuildBaseTextures, &params);
  ForEachModelInstance(RebuildInstanceTextures, &params);
  return 0;
}
