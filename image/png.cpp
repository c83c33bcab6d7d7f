// PNG loader: libpng reads through the engine's stream; 16-bit samples are cut to 8 bits,
// small depths packed to a byte, grey and transparency expanded, colour stored as BGR.
#include "image/image_local.h"
#include <png.h>

struct PngReadState {
  StreamSource* source;
  int32_t end;  // stream position of the end of the data
};

namespace {

void ReadPngStream(png_structp png, png_bytep buffer, size_t length)
{
  PngReadState* state = (PngReadState*)png_get_io_ptr(png);
  int32_t here = state->source->ops.tell(state->source->stream);
  if (here < 0 || (uint64_t)(state->end - here) < length || !ReadExact(state->source, buffer, (int32_t)length))
    png_error(png, "Read Error");
}

int AttachPngStream(png_structp png, PngReadState* state, StreamSource* source)
{
  state->source = source;
  state->end = source->ops.tell(source->stream) + MeasureStreamRemaining(source);
  png_set_read_fn(png, state, ReadPngStream);
  return 0;
}

// libpng's messages go to the engine's log, not to standard error; an error still ends the
// decode through the jump buffer, as libpng's own handler does.
void LogPngError(png_structp png, png_const_charp message)
{
  WriteLogLine("libpng error: %s", message);
  png_longjmp(png, 1);
}

void LogPngWarning(png_structp, png_const_charp message) { WriteLogLine("libpng warning: %s", message); }

// The loaders probe every file in turn: a stream without the PNG signature is another
// loader's and is refused without a word.
bool ReadPngSignature(StreamSource* source)
{
  png_byte signature[8];
  return ReadExact(source, signature, sizeof signature) && png_sig_cmp(signature, 0, sizeof signature) == 0;
}

// The 2-byte grey-with-alpha layout: colour from the low byte, the alpha byte unused.
void InitGrayAlphaFormat(ColorFormat* f)
{
  DeriveMaskFormat(f, 16, 0xFF, 0xFF, 0xFF, 0);
  f->noChannelMask = 0xFF00;
  f->noChannelShift = f->noChannelWidth = 0;
}

void SetPngFormat(png_structp png, png_infop info, int colourType, bool expanded, int32_t width,
                         size_t rowBytes, ColorFormat* f)
{
  if (colourType == PNG_COLOR_TYPE_PALETTE && !expanded) {
    InitPaletteColorFormat(f);
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    for (int i = 0; i < count && i < 256; i++) f->palette[i] = PaletteEntry{entries[i].blue, entries[i].green, entries[i].red, 0};
  } else if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (rowBytes / 2 < (size_t)width) InitGrayColorFormat(f);
    else InitGrayAlphaFormat(f);
  } else if (png_get_channels(png, info) == 4) {
    InitBgraArgb32Format(f);
  } else {
    InitRgb24ColorFormat(f);
  }
}

// libpng's part of a load; every error comes back through the jump buffer.
int DecodePng(png_structp png, png_infop info, StreamSource* source, PixelImage* image, uint8_t* volatile* pixels,
                     png_bytep* volatile* rows)
{
  if (setjmp(png_jmpbuf(png))) return -1;
  PngReadState state;
  AttachPngStream(png, &state, source);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width, height;
  int depth, colourType, interlace;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_packswap(png);
  bool expanded = (colourType == PNG_COLOR_TYPE_GRAY && depth <= 8) || png_get_valid(png, info, PNG_INFO_tRNS);
  if (expanded) png_set_expand(png);
  png_set_bgr(png);
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  size_t rowBytes = png_get_rowbytes(png, info);
  int32_t size = rowBytes > (size_t)kMaxImageBytes || width > (png_uint_32)kMaxImageBytes ? -1 : CheckedSize({(int64_t)rowBytes, height});
  int32_t pointerBytes = CheckedSize({height, (int64_t)sizeof(png_bytep)});
  if (size < 0 || pointerBytes < 0) return -1;
  *pixels = (uint8_t*)MEM_ALLOC(size > 0 ? size : 1);
  *rows = (png_bytep*)MEM_ALLOC(pointerBytes > 0 ? pointerBytes : 1);
  if (!*pixels || !*rows) return -1;
  for (png_uint_32 y = 0; y < height; y++) (*rows)[y] = *pixels + (size_t)y * rowBytes;
  png_read_image(png, *rows);
  png_read_end(png, nullptr);
  SetPngFormat(png, info, colourType, expanded, (int32_t)width, rowBytes, &image->format);
  image->width = (int32_t)width;
  image->height = (int32_t)height;
  image->pitch = (int32_t)rowBytes;
  return 0;
}

}  // namespace

int LoadPngImage(StreamSource* source, PixelImage* image)
{
  if (!ReadPngSignature(source)) return -1;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, LogPngError, LogPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return -1;
  }
  uint8_t* volatile pixels = nullptr;
  png_bytep* volatile rows = nullptr;
  int result = DecodePng(png, info, source, image, &pixels, &rows);
  png_destroy_read_struct(&png, &info, nullptr);
  MemFree(rows);
  return FinishDecode(result, pixels, image);
}
