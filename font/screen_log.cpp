// The on-screen log: the log's latest lines drawn over the frame with a font of its own in the
// default face. The present draws it only while it is shown, which nothing in this engine
// switches on; its font is kept so a lost device or font can be made good again.
#include "core/core.h"
#include "font/font.h"
#include "graphics/graphics_services.h"

namespace {

struct ScreenLog {
  int32_t started;
  int32_t font;
  int32_t fontLost;
  int32_t lineHeight;
  int32_t shown;
};
ScreenLog s_screenLog = {0, -1, 1, 16, 0};

bool CanShowScreenLog() { return GetDirectDrawObject() && GetMainWindow(); }

}  // namespace

int StartScreenLog()
{
  if (!CanShowScreenLog()) return -1;
  if (s_screenLog.started) return 0;
  s_screenLog.started = 1;
  s_screenLog.lineHeight = 16;
  s_screenLog.font = -1;
  s_screenLog.fontLost = 1;
  EnsureScreenLogFont();
  s_screenLog.shown = 0;
  return 0;
}

int EnsureScreenLogFont()
{
  if (!s_screenLog.started && StartScreenLog() != 0) return 0;
  if (!s_screenLog.fontLost) return 0;
  FontCreateParams options;
  ReadFontCreateParams(&options);
  s_screenLog.font = NewFontHandle(&options, nullptr, s_screenLog.lineHeight, 4, 1, -1, -1, 0, -1, 0);
  s_screenLog.fontLost = 0;
  WatchFontRelease(s_screenLog.font, &s_screenLog.fontLost);
  return 0;
}

int EndScreenLog()
{
  if (!s_screenLog.started) return 0;
  if (!s_screenLog.fontLost) RemoveFontHandle(s_screenLog.font);
  s_screenLog.fontLost = 1;
  s_screenLog.font = -1;
  s_screenLog.started = 0;
  return 0;
}

int IsScreenLogShown() { return s_screenLog.shown; }

int DrawScreenLogIfShown() { return s_screenLog.shown ? DrawScreenLog() : 0; }

// The latest lines the screen holds, oldest at the top, one line height apart from the top-left
// corner, white edged with black.
int DrawScreenLog()
{
  if (!s_screenLog.started) return -1;
  EnsureScreenLogFont();
  if (s_screenLog.fontLost || s_screenLog.font < 0) return -1;
  int32_t width = 0, height = 0;
  GetEffectiveScreenSize(&width, &height);
  int32_t rows = 0;
  char line[128];
  while (rows < height / s_screenLog.lineHeight && ReadRecentLogLine(rows, line, sizeof line) == 0) rows++;
  const uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
  for (int32_t row = 0; row < rows; row++) {
    if (ReadRecentLogLine(rows - 1 - row, line, sizeof line) != 0) break;
    DrawTextWithFont(0, row * s_screenLog.lineHeight, line, white, s_screenLog.font, black, 0);
  }
  return 0;
}
