// The Theora decoding thread: it keeps a stock of decoded frames from the current frame
// onward, wrapping past the last frame to frame 0, and serves seeks. Only this thread
// touches the ogg and theora state, the stream and the stock's planes while it runs.
#include "movie/movie_local.h"

namespace {

// The next video or header packet, reading pages and feeding the sync layer as needed;
// 0 at the end of the data.
int TakePacket(TheoraDecoder* d)
{
  for (;;) {
    int got = ogg_stream_packetout(&d->oggStream, &d->packet);
    if (got == 1) return 1;
    if (got < 0) continue;  // a hole in the data: the next packet follows it
    if (ogg_sync_pageout(&d->sync, &d->page) > 0) {
      ogg_stream_pagein(&d->oggStream, &d->page);
      continue;
    }
    if (FeedTheoraSyncBuffer(d, kTheoraFeedBytes) == 0) return 0;
  }
}

// Packets before the last key frame of the range cannot change the picture the range ends
// on, so they are read but not decoded; nothing at or after that key frame is skipped.
int DecodeTheoraPacket(TheoraDecoder* d, int32_t count)
{
  int32_t position = d->decodePosition.load(std::memory_order_relaxed);
  int64_t lastKey = -1;
  for (int64_t frame = (int64_t)position + 1; frame <= (int64_t)position + count && frame < d->frameCount; frame++)
    if (frame >= 0 && d->keyFrames[frame]) lastKey = frame;
  int key = 0;
  for (int32_t i = 0; i < count; i++) {
    int kind;
    do {
      if (!TakePacket(d)) return -1;
      kind = theora_packet_iskeyframe(&d->packet);
    } while (kind < 0);
    position++;
    if (position >= lastKey) theora_decode_packetin(&d->theora, &d->packet);
    d->decodePosition.store(position, std::memory_order_release);
    key = kind == 1;
  }
  return key;
}

// ---- The stock -------------------------------------------------------------------------

int SlotHolding(TheoraDecoder* d, int32_t frame)
{
  for (int32_t i = 0; i < d->stockSize; i++)
    if (d->stock[i].used.load(std::memory_order_acquire) && d->stock[i].frame == frame) return i;
  return -1;
}

int FirstFreeSlot(TheoraDecoder* d)
{
  for (int32_t i = 0; i < d->stockSize; i++)
    if (!d->stock[i].used.load(std::memory_order_acquire)) return i;
  return -1;
}

// Frees the slots outside the window of stock size frames ahead of the current frame, the
// window wrapping past the last frame to frame 0. A slot is judged by its distance ahead
// of the current frame, so a current frame that jumped (forward or round the end) never
// leaves the stock full of frames nobody will show.
void FreeStaleSlots(TheoraDecoder* d)
{
  int64_t current = d->currentFrame.load(std::memory_order_acquire);
  for (int32_t i = 0; i < d->stockSize; i++) {
    TheoraFrameStockEntry* slot = &d->stock[i];
    if (!slot->used.load(std::memory_order_relaxed)) continue;
    int64_t ahead = (slot->frame - current + d->frameCount) % d->frameCount;
    if (ahead >= d->stockSize) slot->used.store(0, std::memory_order_release);
  }
}

void FreePlane(TheoraPlane* plane)
{
  MemFree(plane->data);
  *plane = TheoraPlane{};
}

// Copies one decoded plane top row first, reusing the slot's buffer while the size holds.
int CopyPlane(TheoraPlane* plane, const uint8_t* rows, int32_t width, int32_t height, int32_t stride)
{
  int32_t rowBytes = stride < 0 ? -stride : stride;
  int64_t bytes = (int64_t)rowBytes * height;
  if (width <= 0 || height <= 0 || width > rowBytes || bytes > INT32_MAX) return -1;
  if (plane->width != width || plane->height != height || plane->stride != rowBytes) FreePlane(plane);
  if (!plane->data) plane->data = static_cast<uint8_t*>(MEM_ALLOC(bytes));
  if (!plane->data) return -1;
  plane->width = width;
  plane->height = height;
  plane->stride = rowBytes;
  if (stride > 0) {
    CopyBytes(plane->data, rows, (size_t)bytes);
  } else {
    for (int32_t r = 0; r < height; r++) CopyBytes(plane->data + (intptr_t)r * rowBytes, rows + (intptr_t)r * stride, rowBytes);
  }
  return 0;
}

// The decoder's present picture into a free slot; the slot counts as used only once all
// three planes are in place.
void StockPicture(TheoraDecoder* d, int32_t index)
{
  yuv_buffer yuv;
  if (theora_decode_YUVout(&d->theora, &yuv) != 0) return;
  TheoraFrameStockEntry* slot = &d->stock[index];
  if (CopyPlane(&slot->y, yuv.y, yuv.y_width, yuv.y_height, yuv.y_stride) ||
      CopyPlane(&slot->cb, yuv.u, yuv.uv_width, yuv.uv_height, yuv.uv_stride) ||
      CopyPlane(&slot->cr, yuv.v, yuv.uv_width, yuv.uv_height, yuv.uv_stride)) {
    Sleep(1);  // out of memory: try again later
    return;
  }
  slot->frame = d->decodePosition.load(std::memory_order_relaxed);
  slot->used.store(1, std::memory_order_release);
  d->stockedCount.fetch_add(1, std::memory_order_release);
}

}  // namespace

void FreeTheoraStock(TheoraDecoder* d)
{
  if (!d->stock) return;
  for (int32_t i = 0; i < d->stockSize; i++) {
    FreePlane(&d->stock[i].y);
    FreePlane(&d->stock[i].cb);
    FreePlane(&d->stock[i].cr);
  }
  MemFree(d->stock);
  d->stock = nullptr;
}

namespace {

void EmptyStock(TheoraDecoder* d)
{
  for (int32_t i = 0; i < d->stockSize; i++) d->stock[i].used.store(0, std::memory_order_release);
}

// ---- Seeking ---------------------------------------------------------------------------

// The entry to read from for a target in entry t: the nearest entry before t with a key
// frame, and one further back, since that key frame's packet may begin on the page before.
int32_t SeekStartEntry(const TheoraDecoder* d, int32_t t)
{
  if (t == 0) return 0;
  int32_t s = t - 1;
  while (s > 1 && !d->pages[s].hasKeyFrame) s--;
  return s > 0 ? s - 1 : 0;
}

// Leaves the decoder holding the target frame; -1 when no entry holds it.
int SeekInThread(TheoraDecoder* d)
{
  d->state.store(kTheoraSeeking, std::memory_order_release);
  int32_t target = d->seekTarget;
  int32_t t = 0;
  while (t < d->pageCount && (int64_t)d->pages[t].firstFrame + d->pages[t].frameCount <= target) t++;
  if (t == d->pageCount) return -1;
  int32_t s = SeekStartEntry(d, t);
  ResetTheoraReading(d, d->pages[s].offset);
  int32_t first = d->pages[s].firstFrame;
  if (s != 0) {
    while (ogg_sync_pageout(&d->sync, &d->page) <= 0)
      if (FeedTheoraSyncBuffer(d, kTheoraFeedBytes) == 0) break;
    if (ogg_page_continued(&d->page)) first++;  // that packet's start is on an earlier page
    ogg_stream_pagein(&d->oggStream, &d->page);
  }
  d->decodePosition.store(first - 1, std::memory_order_relaxed);
  int ended = DecodeTheoraPacket(d, target - (first - 1)) < 0;
  EmptyStock(d);
  d->decodePosition.store(target, std::memory_order_release);
  d->endOfData.store(ended, std::memory_order_release);
  d->seekRequest.store(0, std::memory_order_release);
  return 0;
}

// ---- Filling the stock -----------------------------------------------------------------

// Decodes from the start of the file up to frame `frame`, for a stock that runs past the end.
int DecodeFromStart(TheoraDecoder* d, int32_t frame)
{
  ResetTheoraReading(d, d->pages[0].offset);
  d->decodePosition.store(-1, std::memory_order_relaxed);
  return DecodeTheoraPacket(d, frame + 1);
}

// The first frame of the window, in showing order from the current frame, that no slot
// holds; -1 when the window is complete.
int32_t FirstMissingFrame(TheoraDecoder* d)
{
  int64_t current = d->currentFrame.load(std::memory_order_acquire);
  for (int32_t k = 0; k < d->stockSize; k++) {
    int32_t frame = (int32_t)((current + k) % d->frameCount);
    if (SlotHolding(d, frame) < 0) return frame;
  }
  return -1;
}

// Decodes forward (through the end and round to frame 0 when need be) to the first missing
// frame of the window and stocks it. Right after a seek the decoder already holds it.
void FillStock(TheoraDecoder* d)
{
  if (!d->endOfData.load(std::memory_order_acquire)) FreeStaleSlots(d);
  int32_t slot = FirstFreeSlot(d);
  int32_t target = slot < 0 ? -1 : FirstMissingFrame(d);
  if (target < 0) {
    d->state.store(kTheoraIdle, std::memory_order_release);
    Sleep(1);
    return;
  }
  d->state.store(kTheoraDecoding, std::memory_order_release);
  int32_t position = d->decodePosition.load(std::memory_order_relaxed);
  int64_t step = (target - (int64_t)position + d->frameCount) % d->frameCount;
  int result = 0;
  if (step > 0) result = position + step < d->frameCount ? DecodeTheoraPacket(d, (int32_t)step) : DecodeFromStart(d, target);
  if (result < 0) {
    d->endOfData.store(1, std::memory_order_release);
    Sleep(1);
    return;
  }
  StockPicture(d, slot);
  Sleep(0);
}

}  // namespace

DWORD WINAPI TheoraDecodeThread(void* argument)
{
  TheoraDecoder* d = static_cast<TheoraDecoder*>(argument);
  for (;;) {
    if (d->exitRequest.load(std::memory_order_acquire)) break;
    if (d->pauseRequest.load(std::memory_order_acquire)) {
      d->state.store(kTheoraParked, std::memory_order_release);
      Sleep(1);
      continue;
    }
    if (d->seekRequest.load(std::memory_order_acquire)) {
      if (SeekInThread(d) < 0) break;
      continue;
    }
    FillStock(d);
  }
  d->state.store(kTheoraEnded, std::memory_order_release);
  return 0;
}
