// Graphic filters: ten filters and seventeen blend modes that rewrite a rectangle of an image.
// Without programmable shaders every type runs as one pass in integer arithmetic on ARGB32
// copies of the images; that arithmetic is what a shader pass must reproduce.
#pragma once
#include <cstdint>

struct MEMIMG;

enum GraphicFilterType {
  FilterMono = 0, FilterGauss = 1, FilterDownScale = 2, FilterBrightClip = 3, FilterHsb = 4, FilterInvert = 5,
  FilterLevel = 6, FilterTwoColor = 7, FilterGradientMap = 8, FilterPremultipliedAlpha = 9,
};

enum GraphicBlendType {
  BlendTypeNormal = 0, BlendTypeRgbaSelectMix = 1, BlendTypeMultiple = 2, BlendTypeDifference = 3, BlendTypeAdd = 4,
  BlendTypeScreen = 5, BlendTypeOverlay = 6, BlendTypeDodge = 7, BlendTypeBurn = 8, BlendTypeDarken = 9,
  BlendTypeLighten = 10, BlendTypeSoftLight = 11, BlendTypeHardLight = 12, BlendTypeExclusion = 13,
  BlendTypeNormalAlphaCh = 14, BlendTypeAddAlphaCh = 15, BlendTypeMultipleAOnly = 16,
};

namespace BrightClip {
enum Compare { Less = 2, Greater = 5 };
}

// The further arguments follow the type, as ints: Mono Cb, Cr; Gauss width class, blur in
// hundredths; DownScale factor; BrightClip compare, border, fill flag (then fill colour as
// a screen colour value and fill alpha when the flag is set); Hsb mode, hue, saturation, brightness; Level
// input min, input max, gamma in hundredths, output min, output max; TwoColor threshold, colour
// 1, alpha 1, colour 2, alpha 2 (screen colour values); GradientMap gradient image (MEMIMG*), reverse flag;
// RgbaSelectMix four channel selectors.

// Filters or blends the rectangle (x1, y1)-(x2, y2) of source (right and bottom exclusive) into
// dest at (destX, destY) on memory images. 0 on success and when clipping leaves nothing to do;
// -1 for a refused request or a result that could not be computed or written.
int RunMemImgFilter(int32_t blendFlag, MEMIMG* source, MEMIMG* blend, MEMIMG* dest, int32_t ratio, int32_t type,
                    int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t blendX, int32_t blendY,
                    int32_t blendPositionFlag, int32_t destX, int32_t destY, ...);
// Filters a whole memory image in place.
int FilterMemImg(MEMIMG* image, int32_t type, ...);

// The same on graphic handles: through pixel shaders on a device that runs them, else through
// the integer path on the graphics' pixels. Further arguments as above.
int RunGraphicFilter(int32_t blendFlag, int32_t source, int32_t blend, int32_t dest, int32_t ratio, int32_t type,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t blendX, int32_t blendY,
                     int32_t blendPositionFlag, int32_t destX, int32_t destY, ...);
// Filters a whole graphic in place.
int FilterGraphic(int32_t graphic, int32_t type, ...);

// Run by the engine's start-up after graphics and fonts: the self test on the device, again at
// every change of screen mode. 0.
int StartGraphicFilters();
int GetInPlaceFilterFlag();  // 1 when the self test found in-place passes exact
