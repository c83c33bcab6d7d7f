// Fonts: font handles, the default font and the font caches.
#pragma once
#include <cstdint>

// The three engine-wide font creation options.
struct FontCreateParams {
  int32_t noTextureCache;
  int32_t noAntialias32Cache;
  int32_t cacheCharCount;  // 0 = automatic
};

int InitializeFontSystem();
int TerminateFontSystem();
void ReadFontCreateParams(FontCreateParams* out);
int32_t NewFontHandle(const FontCreateParams* options, const char* faceName, int32_t size,
                      int32_t thickness, int32_t fontType, int32_t charSet, int32_t edgeSize,
                      int32_t italic, int32_t reuseHandle, int32_t async);  // -1 on failure
// (with async 1 the font is made by a loading job; its handle is loading until the job ends)
int WatchFontRelease(int32_t fontHandle, int32_t* releasedFlag);  // flag becomes 1 on delete
int RemoveFontHandle(int32_t handle);
int FontHandleIsValid(int32_t handle);     // 1 for a ready font handle, else 0
int32_t QueryFontSize(int32_t handle);     // -1 for a bad handle
int QueryFontState(char* faceOut, int32_t* sizeOut, int32_t* thicknessOut, int32_t handle);  // 0 or -1
int SetFontCharSpacing(int32_t spacing, int32_t handle);  // extra pixels after every character
int ListFontFaces(char* names, int32_t maxCount, const char* face, int32_t charSet);  // 64 chars a name
int RecreateAllFonts();                   // after a device reset: every font again under its id

// The default font that the plain and formatted text calls draw with.
int32_t CurrentDefaultFont();             // its handle; -1 after its deletion
int UpdateDefaultFont();                  // re-creates it when its settings changed or it was deleted
int ConfigureDefaultFont(const char* face, int32_t size, int32_t thickness);  // -1 before graphics
int RestartFonts(int32_t ending);         // deletes every font; a new default one unless ending

// Text drawing: colours are screen pixel values (MakeScreenColor); vertical 1 draws a column.
int DrawTextWithFont(int32_t x, int32_t y, const char* text, uint32_t colour, int32_t handle, uint32_t edgeColour,
                     int32_t vertical);  // 0, or -1 for a bad handle
int DrawPlainText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour);
int DrawFormattedText(int32_t x, int32_t y, uint32_t colour, const char* format, ...);  // default font

// The on-screen log: started after graphics, ended early in shutdown so its font goes first.
int StartScreenLog();                    // -1 until graphics and the main window exist
int EndScreenLog();
int EnsureScreenLogFont();               // re-creates the on-screen log's font when lost
int IsScreenLogShown();                  // 1 when the present draws the on-screen log
int DrawScreenLog();                     // the log's latest lines over the frame; -1 before it started
