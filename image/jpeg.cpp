// JPEG loader: libjpeg decodes through a source manager that reads the engine's stream in
// 4096-byte pieces; errors jump back to the loader, which then refuses.
#include "image/image_local.h"
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

enum { kJpegBufferBytes = 4096 };

struct JpegSource {
  jpeg_source_mgr pub;
  JOCTET* buffer;
  boolean startOfFile;
  StreamSource* source;
  int32_t length;  // stream position of the end of the data
};

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

namespace {

void StartJpegSource(j_decompress_ptr cinfo) { ((JpegSource*)cinfo->src)->startOfFile = TRUE; }

boolean FillJpegBuffer(j_decompress_ptr cinfo)
{
  JpegSource* src = (JpegSource*)cinfo->src;
  int32_t remaining = src->length - src->source->ops.tell(src->source->stream);
  size_t wanted = remaining < kJpegBufferBytes ? (remaining > 0 ? remaining : 0) : kJpegBufferBytes;
  size_t got = wanted ? src->source->ops.read(src->buffer, 1, wanted, src->source->stream) : 0;
  if (got > wanted) got = wanted;
  if (got == 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // An end-of-image code lets a cut-short file decode to its end.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = got;
  src->startOfFile = FALSE;
  return TRUE;
}

void SkipJpegData(j_decompress_ptr cinfo, long count)
{
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (count > (long)src->bytes_in_buffer) {
    count -= (long)src->bytes_in_buffer;
    FillJpegBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= count;
}

void EndJpegSource(j_decompress_ptr) {}

int AttachJpegStream(j_decompress_ptr cinfo, StreamSource* source)
{
  if (!cinfo->src) {
    JpegSource* src = (JpegSource*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT, sizeof(JpegSource));
    src->buffer = (JOCTET*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT, kJpegBufferBytes);
    cinfo->src = &src->pub;
  }
  JpegSource* src = (JpegSource*)cinfo->src;
  src->pub.init_source = StartJpegSource;
  src->pub.fill_input_buffer = FillJpegBuffer;
  src->pub.skip_input_data = SkipJpegData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = EndJpegSource;
  src->source = source;
  src->length = source->ops.tell(source->stream) + MeasureStreamRemaining(source);
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  return 0;
}

void OnJpegError(j_common_ptr cinfo)
{
  (*cinfo->err->output_message)(cinfo);
  longjmp(((JpegErrorManager*)cinfo->err)->jump, 1);
}

int DecodeJpeg(jpeg_decompress_struct* cinfo, JpegErrorManager* err, StreamSource* source, PixelImage* image,
                      uint8_t* volatile* pixels)
{
  if (setjmp(err->jump)) return -1;
  jpeg_CreateDecompress(cinfo, 80, sizeof *cinfo);
  AttachJpegStream(cinfo, source);
  jpeg_read_header(cinfo, TRUE);
  // Images keep blue, green, red: the decoder writes colour in that order itself.
  if (cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(cinfo);
  int components = cinfo->output_components;
  // Only grey and colour output fit the image formats; CMYK and the like are refused.
  if (components != 1 && components != 3) return -1;
  int32_t rowSize = CheckedSize({cinfo->output_width, components});
  int32_t size = rowSize < 0 ? -1 : CheckedSize({rowSize, cinfo->output_height});
  if (size < 0) return -1;
  *pixels = (uint8_t*)MEM_ALLOC(size > 0 ? size : 1);
  if (!*pixels) return -1;
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* row = *pixels + (intptr_t)cinfo->output_scanline * rowSize;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  if (components == 1) InitGrayColorFormat(&image->format);
  else InitRgb24ColorFormat(&image->format);
  image->width = (int32_t)cinfo->output_width;
  image->height = (int32_t)cinfo->output_height;
  image->pitch = rowSize;
  return 0;
}

// Data that starts with two bytes other than the start-of-image code is not JPEG. The
// library would refuse it too, but only after writing its message to standard error, which
// costs more than decoding a small image; every PNG, TGA and DDS load passes this way.
bool StartsAsOtherFormat(StreamSource* source)
{
  uint8_t start[2];
  int32_t here = source->ops.tell(source->stream);
  bool other = ReadExact(source, start, 2) && (start[0] != 0xFF || start[1] != 0xD8);
  source->ops.seek(source->stream, here, SEEK_SET);
  return other;
}

}  // namespace

int LoadJpegImage(StreamSource* source, PixelImage* image)
{
  if (StartsAsOtherFormat(source)) return -1;
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  uint8_t* volatile pixels = nullptr;
  int result = DecodeJpeg(&cinfo, &err, source, image, &pixels);
  jpeg_destroy_decompress(&cinfo);
  return FinishDecode(result, pixels, image);
}
