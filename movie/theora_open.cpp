// The Theora decoder's open and close: header reading, one index pass over the whole file
// (so seeks and the wrap to frame 0 go straight to a page), and the main thread's side of
// the decoding thread's handshakes.
#include "movie/movie_local.h"
#include <cstring>
#include <new>

namespace {

TheoraDecoder* FailOpen(TheoraDecoder* decoder, const char* line)
{
  if (line) WriteLog(line);
  CloseTheoraDecoder(decoder);
  return nullptr;
}

}  // namespace

int FeedTheoraSyncBuffer(TheoraDecoder* d, int32_t bytes)
{
  char* buffer = ogg_sync_buffer(&d->sync, bytes);
  if (!buffer) return 0;
  size_t got = d->streams.read(buffer, 1, (size_t)bytes, d->stream);
  ogg_sync_wrote(&d->sync, (long)got);
  return (int32_t)got;
}

namespace {

// The next complete page, feeding the sync layer as needed; 0 at the end of the data.
int TakePage(TheoraDecoder* d)
{
  while (ogg_sync_pageout(&d->sync, &d->page) <= 0)
    if (FeedTheoraSyncBuffer(d, kTheoraFeedBytes) == 0) return 0;
  return 1;
}

// Coded sizes come from the file: refuse any a texture could not hold, before the image and
// the plane buffers are sized from them.
int HasUsableFrameSize(const theora_info* info)
{
  int64_t width = info->width, height = info->height;
  return width > 0 && height > 0 && width <= kTheoraMaxSide && height <= kTheoraMaxSide &&
         info->fps_numerator != 0 && info->fps_denominator != 0;
}

// The first beginning-of-stream page whose first packet is a Theora header becomes the
// decoder's stream, and the first page after the beginning pages goes into it; 1 when found.
int FindTheoraStream(TheoraDecoder* d)
{
  int havePage = TakePage(d);
  while (havePage && ogg_page_bos(&d->page)) {
    if (!d->oggStreamInUse) {
      ogg_stream_state trial;
      ogg_stream_init(&trial, ogg_page_serialno(&d->page));
      ogg_stream_pagein(&trial, &d->page);
      if (ogg_stream_packetout(&trial, &d->packet) == 1 && theora_decode_header(&d->info, &d->comment, &d->packet) >= 0) {
        d->oggStream = trial;
        d->oggStreamInUse = 1;
        d->headerCount = 1;
      } else {
        ogg_stream_clear(&trial);
      }
    }
    havePage = TakePage(d);
  }
  if (havePage && d->oggStreamInUse) ogg_stream_pagein(&d->oggStream, &d->page);
  return d->oggStreamInUse;
}

int ReadTheoraHeaders(TheoraDecoder* d)
{
  int found = FindTheoraStream(d);
  while (found && d->headerCount < 3) {
    int got = ogg_stream_packetout(&d->oggStream, &d->packet);
    if (got < 0) return -1;
    if (got == 1) {
      if (theora_decode_header(&d->info, &d->comment, &d->packet) < 0) return -1;
      d->headerCount++;
      continue;
    }
    if (!TakePage(d)) break;
    ogg_stream_pagein(&d->oggStream, &d->page);
  }
  if (d->headerCount < 3) return WriteLog("End of file while searching for codec headers.");
  return HasUsableFrameSize(&d->info) ? 1 : -1;
}

// Grows the page index or the key-frame flags by one step; -1 when the table cannot grow.
int GrowTable(void** table, int32_t* capacity, int32_t entrySize)
{
  int64_t grown = (int64_t)*capacity + kTheoraIndexStep;
  if (grown * entrySize > INT32_MAX) return -1;
  void* bigger = MemRealloc(*table, (int32_t)(grown * entrySize), __FILE__, __LINE__);
  if (!bigger) return -1;
  *table = bigger;
  *capacity = (int32_t)grown;
  return 0;
}

int NoteVideoPacket(TheoraDecoder* d, int32_t pageStart, int* newPage, int key)
{
  if (d->frameCount >= INT32_MAX - kTheoraIndexStep) return -1;
  if (*newPage) {
    if (d->pageCount == d->pageCapacity &&
        GrowTable(reinterpret_cast<void**>(&d->pages), &d->pageCapacity, sizeof(TheoraPageIndexEntry)))
      return -1;
    d->pages[d->pageCount++] = TheoraPageIndexEntry{pageStart, (int32_t)d->frameCount, 0, 0};
    *newPage = 0;
  }
  if (d->frameCount == d->keyFrameCapacity && GrowTable(reinterpret_cast<void**>(&d->keyFrames), &d->keyFrameCapacity, 1))
    return -1;
  d->keyFrames[d->frameCount] = (uint8_t)(key == 1);
  TheoraPageIndexEntry* last = &d->pages[d->pageCount - 1];
  if (key == 1) last->hasKeyFrame = 1;
  last->frameCount++;
  d->frameCount++;
  return 0;
}

// One read of the whole file: an index entry per page that delivered frames and a key-frame
// flag per frame. Bytes the sync layer skips still count, so offsets stay file offsets.
int IndexTheoraPages(TheoraDecoder* d)
{
  int64_t offset = 0;
  int32_t pageStart = 0;
  int newPage = 0;
  for (;;) {
    if (ogg_stream_packetout(&d->oggStream, &d->packet) == 1) {
      int key = theora_packet_iskeyframe(&d->packet);
      if (key >= 0 && NoteVideoPacket(d, pageStart, &newPage, key)) return -1;
      continue;
    }
    long seek = ogg_sync_pageseek(&d->sync, &d->page);
    if (seek > 0) {
      if (offset > INT32_MAX) break;  // offsets are 32-bit: a longer file ends here
      pageStart = (int32_t)offset;
      newPage = 1;
      ogg_stream_pagein(&d->oggStream, &d->page);
    }
    offset += seek < 0 ? -seek : seek;
    if (seek == 0 && FeedTheoraSyncBuffer(d, kTheoraFeedBytes) == 0) break;
  }
  return 0;
}

int StartDecodeThread(TheoraDecoder* d)
{
  d->state.store(kTheoraIdle, std::memory_order_release);
  d->pauseRequest.store(1, std::memory_order_release);
  d->thread = CreateThread(nullptr, 0, TheoraDecodeThread, d, 0, &d->threadId);
  return d->thread ? 0 : -1;
}

int MakeIndexTables(TheoraDecoder* d)
{
  d->pages = static_cast<TheoraPageIndexEntry*>(MEM_ALLOC(sizeof(TheoraPageIndexEntry) * kTheoraIndexStep));
  if (!d->pages) return WriteLog("Theora ページ情報格納用メモリの確保に失敗しました\n");
  d->pageCapacity = kTheoraIndexStep;
  d->keyFrames = static_cast<uint8_t*>(MEM_ALLOC(kTheoraIndexStep));
  if (!d->keyFrames) return WriteLog("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
  d->keyFrameCapacity = kTheoraIndexStep;
  return 0;
}

int MakeFrameStock(TheoraDecoder* d, int32_t stockSize)
{
  if (CreateXrgb32Image((int32_t)d->info.width, (int32_t)d->info.height, &d->image) != 0)
    return WriteLog("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
  d->stock = static_cast<TheoraFrameStockEntry*>(MEM_ALLOC_ZEROED(sizeof(TheoraFrameStockEntry) * stockSize));
  if (!d->stock) return WriteLog("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
  d->stockSize = stockSize;
  return 0;
}

int StartsWithOggMagic(const StreamFunctionTable* streams, StreamHandle stream)
{
  char magic[4] = {};
  size_t got = streams->read(magic, 1, 4, stream);
  streams->seek(stream, 0, SEEK_SET);
  return got == 4 && memcmp(magic, "OggS", 4) == 0;
}

}  // namespace

TheoraDecoder* OpenTheoraDecoder(const StreamFunctionTable* streams, StreamHandle stream, int32_t stockSize, int32_t worker)
{
  if (!stream || stockSize <= 0 || !StartsWithOggMagic(streams, stream)) return nullptr;
  TheoraDecoder* d = static_cast<TheoraDecoder*>(MEM_ALLOC_ZEROED(sizeof(TheoraDecoder)));
  if (!d) {
    WriteLog("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
    return nullptr;
  }
  d->currentFrame.store(-1, std::memory_order_relaxed);
  d->decodePosition.store(-1, std::memory_order_relaxed);
  ogg_sync_init(&d->sync);
  theora_info_init(&d->info);
  theora_comment_init(&d->comment);
  d->streams = *streams;
  d->stream = stream;
  if (ReadTheoraHeaders(d) < 0) return FailOpen(d, nullptr);
  if (StartDecodeThread(d)) return FailOpen(d, "Theora ムービーデコード用スレッドの作成に失敗しました\n");
  if (theora_decode_init(&d->theora, &d->info) != 0) return FailOpen(d, nullptr);
  d->theoraInUse = 1;
  ResetTheoraReading(d, 0);
  if (MakeIndexTables(d)) return FailOpen(d, nullptr);
  if (IndexTheoraPages(d)) return FailOpen(d, "Theora ページ情報格納用メモリの確保に失敗しました\n");
  if (d->frameCount == 0) return FailOpen(d, nullptr);  // nothing to show, and no frame count to wrap by
  d->pages[0].offset = 0;
  CreateTheoraSurface(d, worker);
  if (MakeFrameStock(d, stockSize)) return FailOpen(d, nullptr);
  SeekTheoraFrame(d, 0);
  ConvertTheoraFrame(d, 1, 1, worker);
  return d;
}

void ResetTheoraReading(TheoraDecoder* d, int32_t offset)
{
  ogg_sync_reset(&d->sync);
  if (d->oggStreamInUse) ogg_stream_reset(&d->oggStream);
  d->streams.seek(d->stream, offset, SEEK_SET);
}

namespace {

// The thread ends when asked; one that never started needs no asking.
void EndDecodeThread(TheoraDecoder* d)
{
  if (!d->thread) return;
  d->exitRequest.store(1, std::memory_order_release);
  while (d->state.load(std::memory_order_acquire) != kTheoraEnded) Sleep(1);
  WaitForSingleObject(d->thread, INFINITE);
  CloseHandle(d->thread);
  d->thread = nullptr;
}

}  // namespace

int CloseTheoraDecoder(TheoraDecoder* d)
{
  if (!d) return 0;
  EndDecodeThread(d);
  FreeTheoraStock(d);
  ReleaseTheoraSurface(d, 0);
  MemFree(d->pages);
  MemFree(d->keyFrames);
  ReleaseImage(&d->image);
  if (d->oggStreamInUse) ogg_stream_clear(&d->oggStream);
  if (d->theoraInUse) theora_clear(&d->theora);
  theora_comment_clear(&d->comment);
  theora_info_clear(&d->info);
  ogg_sync_clear(&d->sync);
  MemFree(d);
  return 0;
}

int GetTheoraInfo(TheoraDecoder* d, TheoraStreamInfo* info)
{
  info->fps = (double)(uint32_t)d->info.fps_numerator / (double)(uint32_t)d->info.fps_denominator;
  info->frameCount = (int32_t)d->frameCount;
  info->width = (int32_t)d->info.width;
  info->height = (int32_t)d->info.height;
  return 0;
}

PixelImage* GetTheoraImage(TheoraDecoder* d) { return &d->image; }
// A surface released at a device loss is made again when it is next asked for.
IDirect3DSurface9* GetTheoraSurface(TheoraDecoder* d)
{
  if (!d->surface && d->surfaceLost) CreateTheoraSurface(d, 0);
  return d->surface;
}
int32_t GetTheoraCurrentFrame(TheoraDecoder* d) { return d->currentFrame.load(std::memory_order_acquire); }

// The surface goes at once, so that nothing of the old device outlives it; the next
// conversion makes a new one.
int FlagTheoraSurfaceLost(TheoraDecoder* d)
{
  ReleaseTheoraSurface(d, 0);
  d->surfaceLost = 1;
  d->surfaceCurrent = 0;
  return 0;
}

// The thread parks before the current frame and the target change, so it never decodes
// towards a half-set request.
int SeekTheoraFrame(TheoraDecoder* d, int32_t frame)
{
  if (frame == d->currentFrame.load(std::memory_order_acquire)) return 0;
  d->imageCurrent = d->surfaceCurrent = 0;
  d->pauseRequest.store(1, std::memory_order_release);
  for (;;) {
    int32_t state = d->state.load(std::memory_order_acquire);
    if (state == kTheoraEnded) return 0;
    if (state == kTheoraParked) break;
    Sleep(0);
  }
  if (frame >= d->frameCount) frame = (int32_t)d->frameCount - 1;
  if (frame < 0) frame = 0;
  d->currentFrame.store(frame, std::memory_order_release);
  d->seekTarget = frame;
  d->seekRequest.store(1, std::memory_order_release);
  d->pauseRequest.store(0, std::memory_order_release);
  return 0;
}

int AdvanceTheoraFrames(TheoraDecoder* d, int32_t count)
{
  if (count <= 0) return 0;
  int64_t frame = (int64_t)d->currentFrame.load(std::memory_order_acquire) + count;
  if (frame >= d->frameCount) frame -= d->frameCount;
  d->currentFrame.store((int32_t)frame, std::memory_order_release);
  d->imageCurrent = d->surfaceCurrent = 0;
  return 0;
}
