// The main thread's side of Theora frames: the YUV-to-RGB tables, the conversion of the
// current frame into the XRGB32 image, and the YUV surface graphics may draw instead.
#include "movie/movie_local.h"
#include "movie/yuv420_rows.h"
#include <initializer_list>

// BT.601 limited range in 2.14 fixed point: 1.164, 1.596, 0.391, 0.813 and 2.018 x 16384.
struct YuvTables {
  uint8_t clamp[1280];  // index v + 512 for v in -512..767
  int32_t luma[256], vToRed[256], uToGreen[256], vToGreen[256], uToBlue[256];
};
static YuvTables g_yuv;

void BuildYuvTables()
{
  for (int v = -512; v < 768; v++) g_yuv.clamp[v + 512] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
  for (int i = 0; i < 256; i++) {
    g_yuv.luma[i] = 19070 * (i - 16);
    g_yuv.vToRed[i] = 26148 * (i - 128);
    g_yuv.uToGreen[i] = -6406 * (i - 128);
    g_yuv.vToGreen[i] = -13320 * (i - 128);
    g_yuv.uToBlue[i] = 33062 * (i - 128);
  }
}

namespace {

// Sums reach -512..767 after the division for every byte input, so the clamp table holds them.
uint8_t Clamp(int32_t sum) { return g_yuv.clamp[sum / 16384 + 512]; }

void PutPixel(uint8_t* out, uint8_t red, uint8_t green, uint8_t blue)
{
  out[0] = blue;
  out[1] = green;
  out[2] = red;
  out[3] = 255;
}

int IsPlanes420(const TheoraFrameStockEntry* slot)
{
  return slot->y.width == 2 * slot->cb.width && slot->y.height == 2 * slot->cb.height &&
         slot->cb.width == slot->cr.width && slot->cb.height == slot->cr.height;
}

// One chroma lookup per 2 x 2 block, from pixel `from` (even) on: the reference the SSE2 form
// matches byte for byte.
void ConvertYuv420Rows(const Yuv420Rows& rows, int32_t from, int32_t width)
{
  for (int32_t x = from; x + 1 < width; x += 2) {
    int32_t u = rows.u[x / 2], v = rows.v[x / 2];
    int32_t red = g_yuv.vToRed[v], green = g_yuv.uToGreen[u] + g_yuv.vToGreen[v], blue = g_yuv.uToBlue[u];
    for (int i = 0; i < 4; i++) {
      int32_t l = g_yuv.luma[rows.luma[i >> 1][x + (i & 1)]];
      PutPixel(rows.out[i >> 1] + (x + (i & 1)) * 4, Clamp(l + red), Clamp(l + green), Clamp(l + blue));
    }
  }
}

// Coded sizes are multiples of 16, so blocks are whole; the vector form takes what it can of
// each row pair and the scalar loop the rest.
void Convert420(const TheoraPlane& y, const TheoraPlane& cb, const TheoraPlane& cr, PixelImage* image, int32_t width,
                int32_t height)
{
  bool vector = !g_movie.scalarConversion && IsSse2Usable();
  for (int32_t row = 0; row + 1 < height; row += 2) {
    Yuv420Rows rows = {{y.data + (intptr_t)row * y.stride, y.data + (intptr_t)(row + 1) * y.stride},
                       cb.data + (intptr_t)(row / 2) * cb.stride,
                       cr.data + (intptr_t)(row / 2) * cr.stride,
                       {image->pixels + (intptr_t)row * image->pitch, image->pixels + (intptr_t)(row + 1) * image->pitch}};
    ConvertYuv420Rows(rows, vector ? ConvertYuv420RowsSse2(rows, width) : 0, width);
  }
}

uint8_t ClampFloat(float value)
{
  int32_t v = TruncFloat(value);
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Any other sampling: the chroma sample at (x / 2, y / 2), the formula in single precision.
void ConvertPerPixel(const TheoraPlane& y, const TheoraPlane& cb, const TheoraPlane& cr, PixelImage* image, int32_t width,
                            int32_t height)
{
  for (int32_t row = 0; row < height; row++) {
    int32_t chromaRow = row / 2 < cb.height ? row / 2 : cb.height - 1;
    uint8_t* out = image->pixels + (intptr_t)row * image->pitch;
    for (int32_t x = 0; x < width; x++) {
      int32_t chromaX = x / 2 < cb.width ? x / 2 : cb.width - 1;
      float l = 1.164f * (float)(y.data[(intptr_t)row * y.stride + x] - 16);
      float u = (float)(cb.data[(intptr_t)chromaRow * cb.stride + chromaX] - 128);
      float v = (float)(cr.data[(intptr_t)chromaRow * cr.stride + chromaX] - 128);
      PutPixel(out + x * 4, ClampFloat(l + 1.596f * v), ClampFloat(l - 0.391f * u - 0.813f * v), ClampFloat(l + 2.018f * u));
    }
  }
}

}  // namespace

void ConvertTheoraPlanes(const TheoraPlane& y, const TheoraPlane& cb, const TheoraPlane& cr, PixelImage* image)
{
  int32_t width = y.width < image->width ? y.width : image->width;
  int32_t height = y.height < image->height ? y.height : image->height;
  bool is420 = y.width == 2 * cb.width && y.height == 2 * cb.height;
  if (is420) Convert420(y, cb, cr, image, width, height);
  else ConvertPerPixel(y, cb, cr, image, width, height);
}

void SetMovieScalarConversion(int32_t on) { g_movie.scalarConversion = on; }

namespace {

// ---- The YUV surface -----------------------------------------------------------------------

void WriteYv12(const TheoraFrameStockEntry* s, const D3DLOCKED_RECT& locked)
{
  uint8_t* out = static_cast<uint8_t*>(locked.pBits);
  int32_t pitch = locked.Pitch;
  for (int32_t r = 0; r < s->y.height; r++) CopyBytes(out + (intptr_t)r * pitch, s->y.data + (intptr_t)r * s->y.stride, s->y.width);
  out += (intptr_t)pitch * s->y.height;
  for (const TheoraPlane* plane : {&s->cr, &s->cb}) {
    for (int32_t r = 0; r < plane->height; r++)
      CopyBytes(out + (intptr_t)r * (pitch / 2), plane->data + (intptr_t)r * plane->stride, plane->width);
    out += (intptr_t)(pitch / 2) * plane->height;
  }
}

// Packed 4:2:2 from 4:2:0: each chroma sample serves both rows of its block; the offsets
// place Y0, Cb, Y1 and Cr in the four bytes of a pixel pair.
void WritePacked(const TheoraFrameStockEntry* s, const D3DLOCKED_RECT& locked, int y0, int u, int y1, int v)
{
  for (int32_t r = 0; r < s->y.height; r++) {
    const uint8_t* luma = s->y.data + (intptr_t)r * s->y.stride;
    const uint8_t* cb = s->cb.data + (intptr_t)(r / 2) * s->cb.stride;
    const uint8_t* cr = s->cr.data + (intptr_t)(r / 2) * s->cr.stride;
    uint8_t* out = static_cast<uint8_t*>(locked.pBits) + (intptr_t)r * locked.Pitch;
    for (int32_t pair = 0; pair < s->y.width / 2; pair++) {
      uint8_t* p = out + pair * 4;
      p[y0] = luma[pair * 2];
      p[y1] = luma[pair * 2 + 1];
      p[u] = cb[pair];
      p[v] = cr[pair];
    }
  }
}

void WritePlanesToSurface(const TheoraFrameStockEntry* slot, uint32_t format, const D3DLOCKED_RECT& locked)
{
  if (format == MAKEFOURCC('Y', 'V', '1', '2')) WriteYv12(slot, locked);
  else if (format == MAKEFOURCC('Y', 'U', 'Y', '2')) WritePacked(slot, locked, 0, 1, 2, 3);
  else if (format == MAKEFOURCC('U', 'Y', 'V', 'Y')) WritePacked(slot, locked, 1, 0, 3, 2);
}

int CreateTheoraSurfaceTask(MainThreadRequest* request)
{
  return CreateTheoraSurface(reinterpret_cast<TheoraDecoder*>(request->arguments[0]), 0);
}

int ReleaseTheoraSurfaceTask(MainThreadRequest* request)
{
  return ReleaseTheoraSurface(reinterpret_cast<TheoraDecoder*>(request->arguments[0]), 0);
}

int CallSurfaceTask(MainThreadFunction task, TheoraDecoder* d)
{
  MainThreadRequest request = {};
  request.function = task;
  request.arguments[0] = reinterpret_cast<intptr_t>(d);
  return CallOnMainThread(&request);
}

}  // namespace

int CreateTheoraSurface(TheoraDecoder* d, int32_t worker)
{
  if (worker) return CallSurfaceTask(CreateTheoraSurfaceTask, d);
  ReleaseTheoraSurface(d, 0);
  if (!g_movie.surfaceCalls.create) return 0;
  static const uint32_t formats[] = {MAKEFOURCC('Y', 'V', '1', '2'), MAKEFOURCC('Y', 'U', 'Y', '2'), MAKEFOURCC('U', 'Y', 'V', 'Y')};
  for (uint32_t format : formats) {
    if (SUCCEEDED(g_movie.surfaceCalls.create((int32_t)d->info.width, (int32_t)d->info.height, format, &d->surface)) && d->surface) {
      d->surfaceFormat = format;
      return 0;
    }
    d->surface = nullptr;
  }
  d->surfaceFormat = 0;
  return 0;
}

int ReleaseTheoraSurface(TheoraDecoder* d, int32_t worker)
{
  if (worker) return CallSurfaceTask(ReleaseTheoraSurfaceTask, d);
  d->surfaceLost = 0;
  if (d->surface && g_movie.surfaceCalls.release) g_movie.surfaceCalls.release(d->surface, 0);
  d->surface = nullptr;
  return 0;
}

namespace {

// Up to three tries, making the surface again when it is missing, lost or will not lock.
void FillSurface(TheoraDecoder* d, const TheoraFrameStockEntry* slot, int32_t worker)
{
  D3DLOCKED_RECT locked = {};
  int tries = 0;
  while (!d->surface || d->surfaceLost || g_movie.surfaceCalls.lock(d->surface, &locked, worker) != 0) {
    if (++tries > 3) return;
    CreateTheoraSurface(d, worker);
    if (!g_movie.surfaceCalls.lock) return;
  }
  if (IsPlanes420(slot)) WritePlanesToSurface(slot, d->surfaceFormat, locked);
  g_movie.surfaceCalls.unlock(d->surface, worker);
  d->surfaceCurrent = 1;
}

// Waits for the thread to stock the current frame. It gives up when the thread has ended,
// the data ended, or the frame has not come within a generous time (a thread that cannot
// allocate its planes, or a stock that holds only other frames, never delivers it). After a
// timed-out wait the stock is only looked at, not waited for, until the thread has stocked a
// picture again: a damaged stream would otherwise hold every draw for the whole time.
const TheoraFrameStockEntry* WaitForCurrentSlot(TheoraDecoder* d)
{
  const uint64_t kGiveUpUs = 3000000;
  uint64_t start = GetTickUs();
  int32_t current = d->currentFrame.load(std::memory_order_acquire);
  int32_t stocked = d->stockedCount.load(std::memory_order_acquire);
  bool wait = !d->gaveUp || stocked != d->stockedAtGiveUp;
  for (;;) {
    int32_t state = d->state.load(std::memory_order_acquire);
    if (state == kTheoraEnded) return nullptr;
    // Until the thread has taken a seek, its old stock is about to be emptied and refilled:
    // a slot taken from it now could be overwritten while it is read.
    bool seeking = state == kTheoraSeeking || d->seekRequest.load(std::memory_order_acquire);
    if (!seeking) {
      for (int32_t i = 0; i < d->stockSize; i++)
        if (d->stock[i].used.load(std::memory_order_acquire) && d->stock[i].frame == current) {
          d->gaveUp = 0;
          return &d->stock[i];
        }
      if (d->endOfData.load(std::memory_order_acquire)) return nullptr;
    }
    if (!wait) return nullptr;
    if (GetTickUs() - start > kGiveUpUs) {
      d->gaveUp = 1;
      d->stockedAtGiveUp = d->stockedCount.load(std::memory_order_acquire);
      return nullptr;
    }
    Sleep(seeking ? 1 : 0);
  }
}

}  // namespace

int ConvertTheoraFrame(TheoraDecoder* d, int32_t wantImage, int32_t wantSurface, int32_t worker)
{
  bool surfaceWork = wantSurface && !d->surfaceCurrent && (d->surface || d->surfaceLost);
  bool imageWork = wantImage && !d->imageCurrent;
  if (!surfaceWork && !imageWork) return 0;
  const TheoraFrameStockEntry* slot = WaitForCurrentSlot(d);
  if (!slot) return 0;
  if (surfaceWork) FillSurface(d, slot, worker);
  if (imageWork) {
    ConvertTheoraPlanes(slot->y, slot->cb, slot->cr, &d->image);
    d->imageCurrent = 1;
  }
  return 1;
}
