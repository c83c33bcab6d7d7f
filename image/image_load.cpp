// Image loading: the load parameters, the ordered loader table tried against a stream by
// content, the load entries for files and memory blocks, and the companion alpha image.
#include "image/image_local.h"

// Turns a named file or a memory block into a decoded PixelImage or a DIB, choosing the format by
// content, not by file extension. The source is opened as a stream, the loaders in this table are
// tried in turn from the start of the data, and the first to return 0 wins, so table order decides
// when two would accept the same bytes. The null entry ends the scan. The result may then be
// mirrored or converted before the caller takes ownership. The pair functions can run this path a
// second time for an alpha image.
static const ImageLoaderFn ImageLoaderTable[] = {
    LoadBmpImage, LoadJpegImage, LoadPngImage, LoadBgraImage, LoadTgaImage, LoadDdsImage, nullptr,
};

bool ReadExact(StreamSource* source, void* buffer, int32_t size)
{
  // A negative size, perhaps from a damaged header, would become a huge size_t in the cast below.
  if (size < 0) return false;
  if (size == 0) return true;
  return source->ops.read(buffer, 1, (size_t)size, source->stream) == (size_t)size;
}

int32_t MeasureStreamRemaining(StreamSource* source)
{
  // Position 18 in a 100-byte stream gives 82 and is restored; a position at or past the end gives
  // 0.
  int32_t here = source->ops.tell(source->stream);
  source->ops.seek(source->stream, 0, SEEK_END);
  int32_t end = source->ops.tell(source->stream);
  source->ops.seek(source->stream, here, SEEK_SET);
  return end > here ? end - here : 0;
}

int32_t MeasureStreamLength(StreamSource* source)
{
  source->ops.seek(source->stream, 0, SEEK_SET);
  return MeasureStreamRemaining(source);
}

uint8_t* ReadNewBuffer(StreamSource* source, int32_t size)
{
  if (size < 0) return nullptr;
  // A zero size still allocates one byte, so a null return means failure and not an empty read.
  // The caller frees the buffer with MemFree.
  uint8_t* buffer = (uint8_t*)MEM_ALLOC(size > 0 ? size : 1);
  if (buffer && !ReadExact(source, buffer, size)) {
    MemFree(buffer);
    return nullptr;
  }
  return buffer;
}

int InitImageLoadParams(ImageLoadParams* params)
{
  // The tables are copied by value, so a caller can replace entries in its own params without
  // changing the shared tables.
  params->streams = *GetStreamFunctions();
  params->fileOps = *GetFileStreamOps();
  params->memoryOps = *GetMemoryStreamOps();
  return 0;
}

int RunImageLoaders(const ImageLoadParams*, StreamSource* source, PixelImage* image)
{
  for (const ImageLoaderFn* loader = ImageLoaderTable; *loader; loader++) {
    // A loader that refused the data may have left the stream anywhere.
    source->ops.seek(source->stream, 0, SEEK_SET);
    // Loaders may rely on a zeroed record: the JPEG one does not set mipCount. A loader that fails
    // must free its own pixels, because this clear would lose the pointer.
    memset(image, 0, sizeof *image);
    if ((*loader)(source, image) == 0) return 0;
  }
  return -1;
}

namespace {

int OpenImageSource(const ImageLoadParams* params, const char* fileName, const void* data,
                           int32_t dataSize, int fromMemory, StreamSource* source)
{
  if (fromMemory) {
    source->ops = params->memoryOps;
    source->stream = (StreamHandle)OpenMemoryStream(data, dataSize);
  } else {
    source->ops = params->fileOps;
    source->stream = fileName ? params->streams.open(fileName, 0, 1, 0) : 0;
  }
  return source->stream ? 0 : -1;
}

void CloseImageSource(const ImageLoadParams* params, int fromMemory, StreamSource* source)
{
  // The handle is zeroed after closing, so a second call does nothing; LoadImageOrDibWithParams
  // depends on that.
  if (!source->stream) return;
  if (fromMemory) source->ops.close(source->stream);
  else params->streams.close(source->stream);
  source->stream = 0;
}

// Hands the decoded image over as a DIB; the image's buffer is freed or passed on.
int DeliverDib(PixelImage* image, BITMAPINFO** bitmapInfo, void** bits)
{
  BITMAPINFO* info = DecompressImage(image) < 0 ? nullptr : (BITMAPINFO*)MEM_ALLOC(1068);
  // Zero leaves the pixel buffer alive for the DIB. Any other result frees it here, and a negative
  // one frees the header as well.
  int result = info ? ImageToDib(image, info, bits, 0, 0) : -1;
  if (result != 0) MemFree(image->pixels);
  memset(image, 0, sizeof *image);
  if (result < 0) {
    MemFree(info);
    return -1;
  }
  *bitmapInfo = info;
  return 0;
}

}  // namespace

int LoadImageOrDibWithParams(const ImageLoadParams* params, const char* fileName, const void* data,
                             int32_t dataSize, int fromMemory, int wantDib, int mirror,
                             PixelImage* image, BITMAPINFO** bitmapInfo, void** bits)
{
  StreamSource source;
  if (OpenImageSource(params, fileName, data, dataSize, fromMemory, &source) < 0) return -1;
  // Decoding into a local keeps the caller's image untouched when loading or mirroring fails.
  PixelImage decoded;
  int loaded = RunImageLoaders(params, &source, &decoded);
  // A memory stream is finished with once the loaders have run, while a file stream stays open
  // until the end on success. The later close is then a no-op for memory.
  if (fromMemory || loaded < 0) CloseImageSource(params, fromMemory, &source);
  if (loaded < 0) return -1;
  int result = 0;
  // Mirroring moves whole pixels, so block-compressed data has to be expanded first.
  if (mirror && DecompressImage(&decoded) < 0) result = -1;
  if (mirror && result == 0) MirrorImageX(&decoded);
  if (result == 0 && wantDib) result = DeliverDib(&decoded, bitmapInfo, bits);
  else if (result == 0) *image = decoded;
  else ReleaseImage(&decoded);
  CloseImageSource(params, fromMemory, &source);
  return result;
}

int LoadImageOrDib(const char* fileName, const void* data, int32_t dataSize, int fromMemory,
                   int wantDib, int mirror, PixelImage* image, BITMAPINFO** bitmapInfo, void** bits)
{
  ImageLoadParams params;
  InitImageLoadParams(&params);
  return LoadImageOrDibWithParams(&params, fileName, data, dataSize, fromMemory, wantDib, mirror,
                                  image, bitmapInfo, bits);
}

int LoadPixelImage(const char* fileName, const void* data, int32_t dataSize, int fromMemory,
                   PixelImage* image, int mirror)
{
  return LoadImageOrDib(fileName, data, dataSize, fromMemory, 0, mirror, image, nullptr, nullptr);
}

// Returns -1 when the main image fails, 0 when both load and 1 when just the main one does. On 1
// the caller still owns the main image, and alphaImage has not been written. Mode 0 looks for a
// companion file, mode 1 reads alphaData, and other modes load no alpha.
int LoadImagePairWithParams(const ImageLoadParams* params, const char* fileName, const void* data,
                            int32_t dataSize, int fromMemory, const void* alphaData,
                            int32_t alphaSize, int alphaMode, PixelImage* image,
                            PixelImage* alphaImage, int mirror)
{
  if (LoadImageOrDibWithParams(params, fileName, data, dataSize, fromMemory, 0, mirror, image,
                               nullptr, nullptr) < 0)
    return -1;
  int alphaLoaded = -1;
  if (alphaMode == 0) {
    char alphaName[MAX_PATH];
    // A missing name or one too long for the buffer counts as no alpha image, not as an error.
    if (fileName && MakeAlphaFileName(alphaName, sizeof alphaName, fileName) == 0)
      alphaLoaded = LoadImageOrDibWithParams(params, alphaName, nullptr, 0, 0, 0, mirror, alphaImage,
                                             nullptr, nullptr);
  } else if (alphaMode == 1) {
    alphaLoaded = LoadImageOrDibWithParams(params, nullptr, alphaData, alphaSize, 1, 0, mirror,
                                           alphaImage, nullptr, nullptr);
  }
  return alphaLoaded == 0 ? 0 : 1;
}

int LoadImagePair(const char* fileName, const void* data, int32_t dataSize, int fromMemory,
                  const void* alphaData, int32_t alphaSize, int alphaMode, PixelImage* image,
                  PixelImage* alphaImage, int mirror)
{
  ImageLoadParams params;
  InitImageLoadParams(&params);
  return LoadImagePairWithParams(&params, fileName, data, dataSize, fromMemory, alphaData, alphaSize,
                                 alphaMode, image, alphaImage, mirror);
}

// Inserts "_a" before the last dot: "face.png" becomes "face_a.png", and "face" without a dot
// becomes "face_a".
int MakeAlphaFileName(char* out, size_t outSize, const char* name)
{
  if (!out || outSize == 0) return -1;
  size_t length = strlen(name);
  const char* dot = strrchr(name, '.');
  size_t dotAt = dot ? (size_t)(dot - name) : length;
  // The 3 covers "_a" and the terminator: "face.png" has 8 characters and needs 11 bytes.
  if (length + 3 > outSize) {
    out[0] = 0;
    return -1;
  }
  size_t i = 0;
  // A double-byte character that straddles the dot is copied whole.
  while (i < dotAt) {
    // The test of the next byte keeps a lead byte at the very end from pulling the terminator into
    // the loop.
    if (IsLeadByte((uint8_t)name[i], GetCharSet()) && name[i + 1]) {
      out[i] = name[i];
      i++;
    }
    out[i] = name[i];
    i++;
  }
  memcpy(out + i, "_a", 2);
  // Copies from i, not dotAt, since a double-byte character may have carried i one past the dot.
  // The extra byte is the terminator.
  memcpy(out + i + 2, name + i, length - i + 1);
  return 0;
}
