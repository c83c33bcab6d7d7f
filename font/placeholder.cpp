// Stands in for fonts until they are built: no font can be made.
#include "font/font.h"

int InitializeFontSystem() { return 0; }
int TerminateFontSystem() { return -1; }
void ReadFontCreateParams(FontCreateParams* out) { *out = {0, 0, 0}; }
int32_t NewFontHandle(const FontCreateParams*, const char*, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t, int32_t)
{
  return -1;
}
int WatchFontRelease(int32_t, int32_t*) { return -1; }
int RemoveFontHandle(int32_t) { return -1; }
