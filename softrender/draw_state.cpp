// The software draw state that graphics keeps in step with its draw settings, and the lookup
// tables that replace divisions in the pixel loops.
#include "softrender/softrender_local.h"
#include <algorithm>

MemImgDrawState g_memImgDrawState;
int32_t MulDiv255Table[256][256];
int32_t SignedScaleTable[256][512];
uint8_t Blend6Table[64][64][64];
uint8_t BlendGraphicFactorTable[256];
SoftRenderState g_softRender = {{0}, {0}, -1, 1, -1};

int BuildBlendLookupTables()
{
  for (int p = 0; p < 256; p++)
    for (int d = -255; d <= 255; d++) SignedScaleTable[p][d + 255] = p * d / 255;  // C division truncates
  for (int p = 0; p < 256; p++)
    for (int n = 0; n < 256; n++) MulDiv255Table[p][n] = n * p / 255;
  for (int a = 0; a < 64; a++)
    for (int s = 0; s < 64; s++)
      for (int d = 0; d < 64; d++) Blend6Table[a][s][d] = (uint8_t)((a * s + (63 - a) * d) / 63);
  return 0;
}

int SetScreenMemImgColorType(int32_t colorType)
{
  g_memImgDrawState.screenColorType = colorType;
  return 0;
}

int SetMemImgClipRect(const RECT* rect)
{
  g_memImgDrawState.clip = *rect;
  return 0;
}

int SetMemImgBlendMode(uint32_t mode, int32_t param)
{
  g_memImgDrawState.blendMode = mode;
  g_memImgDrawState.blendParam = param;
  return 0;
}

int SetMemImgBright(uint32_t color)
{
  g_memImgDrawState.brightColor = color;
  return 0;
}

// The edge of the blend graphic: R sets how many grey values the ramp spans (R + 1), P moves
// it across the grey range; every division truncates.
void BuildBlendGraphicFactors(int32_t param, int32_t range)
{
  int32_t step = 65536 / (range + 1);
  int32_t shift = param * (step + 256) / 256;
  for (int i = 0; i < 256; i++) {
    int32_t v = i * 256 / (range + 1) + 256 - shift;
    BlendGraphicFactorTable[i] = (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

int UseMmxForms() { return g_softRender.mmxChoice >= 0 ? g_softRender.mmxChoice : IsMmxUsable(); }
void SetSoftRenderMmxChoice(int32_t choice) { g_softRender.mmxChoice = choice; }
void SetSoftRenderOptimisedCopies(int32_t on) { g_softRender.optimisedCopies = on; }
void SetSoftRenderVectorChoice(int32_t choice) { g_softRender.vectorChoice = choice; }

// The AVX2 test also asks whether the system saves the wider registers.
int ProcessorVectorLevel()
{
  static const int level = [] {
    if (!IsSse2Usable()) return kVectorNone;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? kVectorAvx2 : kVectorSse2;
  }();
  return level;
}

int UseVectorForms()
{
  int level = ProcessorVectorLevel();
  return g_softRender.vectorChoice >= 0 ? std::min<int>(g_softRender.vectorChoice, level) : level;
}

int IsBrightOn(uint32_t bright) { return (bright & 0xFFFFFF) != 0xFFFFFF; }

int KernelModeOf(uint32_t blendMode)
{
  static const int8_t modes[12] = {kModeCopy, kModeAlpha, kModeAdd, kModeSub, kModeMul, -1,
                                   -1,        -1,         -1,       -1,       kModeInvert, kModeProduct};
  return blendMode < 12 ? modes[blendMode] : -1;
}

void SetUpTableRows(TableRows* rows)
{
  int32_t p = g_memImgDrawState.blendParam & 255;
  uint32_t bright = g_memImgDrawState.brightColor;
  rows->param = p;
  rows->mulParam = MulDiv255Table[p];
  rows->scaleParam = &SignedScaleTable[p][255];
  rows->cube = &Blend6Table[p >> 2][0][0];
  rows->bright[0] = MulDiv255Table[(bright >> 16) & 255];
  rows->bright[1] = MulDiv255Table[(bright >> 8) & 255];
  rows->bright[2] = MulDiv255Table[bright & 255];
}

// The kernel mode of this draw, or -1 when the mode or its parameter draws nothing; mode 1 at
// full strength is a copy.
int ResolveDrawMode()
{
  int mode = KernelModeOf(g_memImgDrawState.blendMode);
  int32_t p = g_memImgDrawState.blendParam;
  if (mode == kModeAlpha && p == 255) return kModeCopy;
  if ((mode == kModeAlpha || mode == kModeAdd || mode == kModeSub) && p == 0) return -1;
  return mode;
}

// The clip rectangle kept inside the destination: the public calls take any clip, and no clip
// may send a write outside the image.
RECT DrawClip(const MEMIMG* dest)
{
  RECT c = g_memImgDrawState.clip;
  c.left = std::max<LONG>(c.left, 0);
  c.top = std::max<LONG>(c.top, 0);
  c.right = std::max(std::min<LONG>(c.right, dest->width), c.left);
  c.bottom = std::max(std::min<LONG>(c.bottom, dest->height), c.top);
  return c;
}
