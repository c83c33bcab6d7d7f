// Font faces: the names of the installed faces, for a character set or all of them.
#include "font/font_local.h"

namespace {

// Collects the distinct names of installed faces through a GDI enumeration. ListFontFaces passes
// the address of a FaceList on its stack through the LPARAM, and the callback appends to it until
// a limit makes it return 0. Without a caller's buffer the names go to a scratch list and just the
// count comes back.
struct FaceList {
  char* names;       // 64 chars per name
  int32_t count;
  int32_t maxCount;
};

int CALLBACK CollectFontFaceName(const LOGFONTA* logFont, const TEXTMETRICA*, DWORD, LPARAM context)
{
  FaceList* list = reinterpret_cast<FaceList*>(context);
  const char* name = (const char*)reinterpret_cast<const ENUMLOGFONTEXA*>(logFont)->elfFullName;
  if (name[0] == '@') return 1;
  // GDI can report one face several times, such as once per character set. The stored names are
  // what exposes repeats, so even a plain count needs storage.
  for (int32_t i = 0; i < list->count; i++)
    if (strcmp(list->names + i * 64, name) == 0) return 1;
  lstrcpynA(list->names + list->count * 64, name, 64);
  list->count++;
  return list->maxCount == 0 || list->count < list->maxCount;
}

}  // namespace

int ListFontFaces(char* names, int32_t maxCount, const char* face, int32_t charSet)
{
  enum { kScratchNames = 4096 };
  FaceList list = {names, 0, maxCount};
  if (!names) {
    list.names = (char*)MEM_ALLOC(kScratchNames * 64);
    if (!list.names) return 0;
    if (maxCount == 0 || maxCount > kScratchNames) list.maxCount = kScratchNames;  // the scratch list's end
  }
  LOGFONTA logFont;
  memset(&logFont, 0, sizeof(logFont));
  // 1 is DEFAULT_CHARSET, which lets GDI report faces of any character set.
  logFont.lfCharSet = (BYTE)(charSet < 0 ? 1 : GdiCharSet(charSet));
  if (face) lstrcpynA(logFont.lfFaceName, face, 32);
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExA(screen, &logFont, (FONTENUMPROCA)CollectFontFaceName, (LPARAM)&list, 0);
  ReleaseDC(nullptr, screen);
  if (!names) MemFree(list.names);
  return list.count;
}
