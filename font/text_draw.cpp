// Text drawing calls: text with a font handle or the default font, formatted or plain. Fonts
// with a memory cache draw straight into the software draw target, or through a work image
// blitted with the current blend mode.
#include <cstdarg>
#include <cstring>
#include "font/font_local.h"
#include "graphics/graphics_services.h"
#include "softrender/softrender.h"

namespace {

bool ClipIsEmpty(const RECT& clip) { return clip.right <= clip.left || clip.bottom <= clip.top; }

// The work image's key: its transparent colour, moved off the two pixel values the text is
// written with (the colours passed in may differ from them in the bits black sets), so that no
// text pixel turns transparent.
uint32_t ChooseKeyColour(MEMIMG* work, bool antialiased, uint32_t colour, uint32_t edgeColour)
{
  uint32_t key = 0;
  if (!antialiased) {
    uint32_t text = 0, edge = 0;
    TextPixelColours(colour, edgeColour, &text, &edge);
    key = work->info->transparentColor;
    while (key == text || key == edge || key == colour || key == edgeColour) key++;
  }
  work->info->transparentColor = key;
  return key;
}

// The blit reads the blend graphic at the work image's coordinates: one smaller than the
// text's area is left out rather than read past its end.
const MEMIMG* BlendImageCovering(const RECT& area)
{
  const MEMIMG* blend = SoftwareBlendMemImg();
  return blend && blend->width >= area.right && blend->height >= area.bottom ? blend : nullptr;
}

void DrawThroughWorkImage(HandleId handle, bool antialiased, int32_t x, int32_t y, const char* text, uint32_t colour,
                          uint32_t edgeColour, int32_t vertical, SIZE size)
{
  MEMIMG* target = SoftwareTargetMemImg();
  MEMIMG* work = TextWorkImage(antialiased ? 1 : 0);
  if (!target || !work) return;
  RECT saved = g_memImgDrawState.clip;
  uint32_t bright = g_memImgDrawState.brightColor;
  RECT area = {0, 0, size.cx, size.cy};
  RECT screen = {0, 0, work->width, work->height};
  ClipRect(&area, &screen);
  SetDrawClipRect(area.left, area.top, area.right, area.bottom);
  uint32_t key = ChooseKeyColour(work, antialiased, colour, edgeColour);
  FillMemImgRaw(work, &area, key);
  RenderText(1, 0, 0, 0, 1.0, 1.0, text, colour, work, &area, 1, handle, edgeColour, -1, vertical, nullptr);
  RECT shown = {x, y, x + area.right, y + area.bottom};
  ClipRect(&shown, &saved);
  SetDrawClipRect(shown.left, shown.top, shown.right, shown.bottom);
  SetBrightnessRGB(255, 255, 255);  // the text colours already carry the brightness
  if (shown.right > shown.left && shown.bottom > shown.top) BlitMemImg(target, work, x, y, 1, BlendImageCovering(area));
  SetDrawClipRect(saved.left, saved.top, saved.right, saved.bottom);
  SetBrightnessRGB((int32_t)(bright >> 16) & 255, (int32_t)(bright >> 8) & 255, (int32_t)bright & 255);
}

}  // namespace

int RenderTextThroughMemoryImage(int32_t handle, int32_t x, int32_t y, const char* text, uint32_t colour,
                                 uint32_t edgeColour, int32_t vertical)
{
  FontRecord* font = GetFontRecord(handle);
  if (!font) return 0;
  SIZE size = {0, 0};
  RenderText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 0, handle, 0, -1, vertical, &size);
  bool antialiased = (font->fontType & kFontAntialiasBit) != 0;
  uint32_t mode = g_memImgDrawState.blendMode;
  bool direct = !antialiased && (mode == 0 || (mode == 1 && g_memImgDrawState.blendParam == 255));
  if (direct) {
    RenderText(1, x, y, 0, 1.0, 1.0, text, colour, SoftwareTargetMemImg(), &g_memImgDrawState.clip, 1, handle,
               edgeColour, -1, vertical, nullptr);
    return 0;
  }
  DrawThroughWorkImage(handle, antialiased, x, y, text, colour, edgeColour, vertical, size);
  return 0;
}

int RenderTextFromTexture(int32_t handle, const char* text, int32_t x, int32_t y, uint32_t colour, uint32_t edgeColour,
                          int32_t vertical)
{
  FontRecord* font = GetFontRecord(handle);
  if (!font || !font->useTexture) return 0;
  if (RebuildGlyphCacheTexture(handle, 0) != 0) return 0;
  RECT clip = g_memImgDrawState.clip;
  RenderText(1, x, y, 0, 1.0, 1.0, text, colour, nullptr, &clip, 1, handle, edgeColour, (int32_t)strlen(text), vertical,
             nullptr);
  return 0;
}

namespace {

int DrawThroughFontPath(const FontRecord* font, int32_t handle, int32_t x, int32_t y, const char* text,
                        uint32_t colour, uint32_t edgeColour, int32_t vertical)
{
  if (font->useTexture) return RenderTextFromTexture(handle, text, x, y, colour, edgeColour, vertical);
  return RenderTextThroughMemoryImage(handle, x, y, text, colour, edgeColour, vertical);
}

// The area a text may cover, from its start to the clip rectangle's far edge, a line of the
// font's size high (or wide); false when it starts at or right of the clip. The line also
// covers the font's cell, which edged fonts make taller than the size: a glyph row outside
// the area would be added where it should be subtracted.
bool TextArea(const FontRecord* font, int32_t x, int32_t y, int32_t vertical, const RECT& clip, RECT* area)
{
  int32_t g = font->leadingOffset / 2;
  int32_t line = font->size + 3 > font->cellHeight ? font->size + 3 : font->cellHeight;
  if (vertical) {
    *area = {x - g, y, x - g + line, clip.bottom};
    return x - g < clip.right;
  }
  *area = {x, y - g, clip.right, y - g + line};
  return x < clip.right;
}

}  // namespace

int DrawTextWithFont(int32_t x, int32_t y, const char* text, uint32_t colour, int32_t handle, uint32_t edgeColour,
                     int32_t vertical)
{
  const RECT clip = g_memImgDrawState.clip;
  if (!text || !text[0] || ClipIsEmpty(clip)) return 0;
  FontRecord* font = GetFontRecord(handle);
  if (!font) return WriteLog("フォントハンドル値が異常です\n");
  if (!IsAppActive()) WaitWhileInactive();
  bool emulate = font->useTexture && g_memImgDrawState.blendMode == BlendSubtract && !DeviceBlendsSubtractively();
  bool masked = IsMaskedDrawingOn() != 0;
  if (!emulate && !masked) return DrawThroughFontPath(font, handle, x, y, text, colour, edgeColour, vertical);
  RECT area;
  if (!TextArea(font, x, y, vertical, clip, &area)) return 0;
  if (masked) BeginMaskedDraw(area.left, area.top, area.right, area.bottom);
  int result = 0;
  if (emulate) {
    BeginSubtractEmulation(&area);
    result = RenderTextFromTexture(handle, text, x, y, colour, edgeColour, vertical);
    EndSubtractEmulation(&area);
  } else {
    result = DrawThroughFontPath(font, handle, x, y, text, colour, edgeColour, vertical);
  }
  if (masked) EndMaskedDraw(area.left, area.top, area.right, area.bottom);
  return result;
}

int DrawPlainText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour)
{
  UpdateDefaultFont();
  return DrawTextWithFont(x, y, text, colour, CurrentDefaultFont(), edgeColour, 0);
}

int DrawFormattedText(int32_t x, int32_t y, uint32_t colour, const char* format, ...)
{
  char buffer[2048];
  va_list args;
  va_start(args, format);
  FormatTextV(buffer, sizeof(buffer), format, args);  // bounded and terminated
  va_end(args);
  UpdateDefaultFont();
  return DrawTextWithFont(x, y, buffer, colour, CurrentDefaultFont(), 0, 0);
}
