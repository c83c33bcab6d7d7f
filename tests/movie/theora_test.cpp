// The Theora decoder on clips of flat frames whose values name each frame: the index against
// an independent packet count, the colours of known frames, seeks, the wrap past the last
// frame, the other chroma samplings, the YUV surface layouts, refused, damaged and truncated
// files, and a converter that gives up when the thread cannot deliver.
#include "tests/movie/movie_fixture.h"
#include "tests/support/engine_test.h"
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFileBytes(const char* name)
{
  std::ifstream file(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A decoder over a file of the test's folder, closed with the test.
struct OpenedClip {
  StreamHandle stream = 0;
  TheoraDecoder* d = nullptr;
  explicit OpenedClip(const char* name)
  {
    stream = OpenFileStream(name, 0, 1, 0);
    if (stream) d = OpenTheoraDecoder(GetStreamFunctions(), stream, kMovieStockFrames, 0);
  }
  ~OpenedClip()
  {
    CloseTheoraDecoder(d);
    if (stream) CloseFileStream(stream);
  }
  const TheoraFrameStockEntry* CurrentSlot() const
  {
    for (int i = 0; i < d->stockSize; i++)
      if (d->stock[i].used && d->stock[i].frame == GetTheoraCurrentFrame(d)) return &d->stock[i];
    return nullptr;
  }
};

// The frame's picture in the image: near the colour the frame was made with (the encoder
// is lossy), and exactly the model's conversion of the planes the decoder produced.
void ExpectPictureOfFrame(const OpenedClip& clip, int frame)
{
  const TheoraFrameStockEntry* slot = clip.CurrentSlot();
  ASSERT_NE(slot, nullptr);
  const PixelImage* image = &clip.d->image;
  YuvValues made = FrameValues(frame);
  Rgb expected = ModelRgb(made.y, made.cb, made.cr);
  for (int x : {0, 21, 63}) {
    Rgb got = PixelAt(image, x, 4);
    EXPECT_NEAR(got.red, expected.red, 4) << "frame " << frame << " x " << x;
    EXPECT_NEAR(got.green, expected.green, 4) << "frame " << frame << " x " << x;
    EXPECT_NEAR(got.blue, expected.blue, 4) << "frame " << frame << " x " << x;
    Rgb model = ModelRgb(slot->y.data[4 * slot->y.stride + x], slot->cb.data[2 * slot->cb.stride + x / 2],
                         slot->cr.data[2 * slot->cr.stride + x / 2]);
    EXPECT_EQ(got.red, model.red);
    EXPECT_EQ(got.green, model.green);
    EXPECT_EQ(got.blue, model.blue);
    EXPECT_EQ(image->pixels[4 * image->pitch + x * 4 + 3], 255);
  }
}

// Counts the clip's video packets and key frames with libogg and libtheora alone.
std::vector<uint8_t> KeyFramesByPlainReading(const char* name)
{
  std::vector<uint8_t> bytes = ReadFileBytes(name), keys;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  memcpy(ogg_sync_buffer(&sync, (long)bytes.size()), bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, (long)bytes.size());
  ogg_page page;
  ogg_stream_state stream;
  bool started = false;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
    started = true;
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1)
      if (theora_packet_iskeyframe(&packet) >= 0) keys.push_back((uint8_t)theora_packet_iskeyframe(&packet));
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return keys;
}

class TheoraDecoderTest : public MovieEngineTest {
 protected:
  void TearDown() override { SetMovieSurfaceCalls(nullptr); }
};

TEST_F(TheoraDecoderTest, IndexHoldsEveryFrameAndPage)
{
  OpenedClip clip("steps.ogv");
  ASSERT_NE(clip.d, nullptr);
  TheoraStreamInfo info;
  GetTheoraInfo(clip.d, &info);
  EXPECT_EQ(info.fps, 10.0);
  EXPECT_EQ(info.frameCount, 30);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  std::vector<uint8_t> keys = KeyFramesByPlainReading("steps.ogv");
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_EQ(std::vector<uint8_t>(clip.d->keyFrames, clip.d->keyFrames + 30), keys);

  std::vector<uint8_t> bytes = ReadFileBytes("steps.ogv");
  ASSERT_GT(clip.d->pageCount, 3) << "the clip should spread over several pages";
  EXPECT_EQ(clip.d->pages[0].offset, 0);  // so that seeking there reads the headers again
  int32_t next = 0;
  for (int i = 0; i < clip.d->pageCount; i++) {
    const TheoraPageIndexEntry& e = clip.d->pages[i];
    EXPECT_EQ(e.firstFrame, next) << "entry " << i;
    next += e.frameCount;
    bool hasKey = false;
    for (int f = e.firstFrame; f < e.firstFrame + e.frameCount; f++) hasKey |= keys[f] != 0;
    EXPECT_EQ(e.hasKeyFrame != 0, hasKey) << "entry " << i;
    if (i > 0) {
      EXPECT_EQ(std::string(bytes.begin() + e.offset, bytes.begin() + e.offset + 4), "OggS") << "entry " << i;
    }
  }
  EXPECT_EQ(next, 30);
}

// Targets in an order that jumps back and forth across pages and key frames, and the ends.
TEST_F(TheoraDecoderTest, SeeksShowTheirFramesInTheirColours)
{
  OpenedClip clip("steps.ogv");
  ASSERT_NE(clip.d, nullptr);
  ExpectPictureOfFrame(clip, 0);  // the open leaves frame 0 converted
  for (int target : {29, 9, 8, 17, 3, 24, 23, 1, 16, 15, 0, 28}) {
    SeekTheoraFrame(clip.d, target);
    EXPECT_EQ(GetTheoraCurrentFrame(clip.d), target);
    EXPECT_EQ(ConvertTheoraFrame(clip.d, 1, 0, 0), 1);
    ExpectPictureOfFrame(clip, target);
  }
  SeekTheoraFrame(clip.d, 500);
  EXPECT_EQ(GetTheoraCurrentFrame(clip.d), 29);
  EXPECT_EQ(ConvertTheoraFrame(clip.d, 1, 0, 0), 1);
  EXPECT_EQ(ConvertTheoraFrame(clip.d, 1, 0, 0), 0) << "nothing left to do";
}

TEST_F(TheoraDecoderTest, AdvancingWrapsPastTheLastFrameWithTheRightPictures)
{
  OpenedClip clip("steps.ogv");
  ASSERT_NE(clip.d, nullptr);
  const struct { int32_t from, step, to; } cases[] = {{25, 10, 5}, {29, 1, 0}, {0, 29, 29}, {7, 0, 7}, {7, -3, 7}};
  for (const auto& c : cases) {
    clip.d->currentFrame = c.from;
    AdvanceTheoraFrames(clip.d, c.step);
    EXPECT_EQ(GetTheoraCurrentFrame(clip.d), c.to) << c.from << " + " << c.step;
  }
  SeekTheoraFrame(clip.d, 0);
  // Twice round in steps of one, then in steps of seven, as a looping movie plays.
  for (int i = 1; i <= 60; i++) {
    AdvanceTheoraFrames(clip.d, 1);
    ASSERT_EQ(ConvertTheoraFrame(clip.d, 1, 0, 0), 1);
    ExpectPictureOfFrame(clip, i % 30);
  }
  for (int i = 1; i <= 12; i++) {
    AdvanceTheoraFrames(clip.d, 7);
    ASSERT_EQ(ConvertTheoraFrame(clip.d, 1, 0, 0), 1);
    ExpectPictureOfFrame(clip, (i * 7) % 30);
  }
}

// ---- The YUV surface, through a fake device in memory ----------------------------------

struct FakeSurfaceDevice {
  uint32_t accepted = 0;  // the one format create succeeds with
  int creates = 0, locks = 0;
  DWORD createThread = 0;
  std::vector<uint8_t> bytes;
  int32_t pitch = 0;
};
FakeSurfaceDevice g_fake;
IDirect3DSurface9* const kFakeSurface = reinterpret_cast<IDirect3DSurface9*>(0x5150);

HRESULT FakeCreate(int32_t width, int32_t height, uint32_t fourcc, IDirect3DSurface9** surface)
{
  if (fourcc != g_fake.accepted) return E_FAIL;
  g_fake.creates++;
  g_fake.createThread = GetCurrentThreadId();
  g_fake.pitch = width * 2 + 16;
  g_fake.bytes.assign((size_t)g_fake.pitch * height * 2, 0xEE);
  *surface = kFakeSurface;
  return S_OK;
}
int FakeLock(IDirect3DSurface9*, D3DLOCKED_RECT* locked, int32_t)
{
  g_fake.locks++;
  locked->pBits = g_fake.bytes.data();
  locked->Pitch = g_fake.pitch;
  return 0;
}
int FakeUnlock(IDirect3DSurface9*, int32_t) { return 0; }
int FakeRelease(IDirect3DSurface9*, int32_t) { return 0; }
const MovieSurfaceCalls kFakeCalls = {FakeCreate, FakeLock, FakeUnlock, FakeRelease};

uint8_t SurfaceByte(int row, int column) { return g_fake.bytes[(size_t)row * g_fake.pitch + column]; }

TEST_F(TheoraDecoderTest, SurfaceTakesTheFirstFormatTheDeviceMakesInItsLayout)
{
  SetMovieSurfaceCalls(&kFakeCalls);
  const uint32_t yv12 = MAKEFOURCC('Y', 'V', '1', '2'), yuy2 = MAKEFOURCC('Y', 'U', 'Y', '2'), uyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
  for (uint32_t format : {yv12, yuy2, uyvy}) {
    g_fake = FakeSurfaceDevice{};
    g_fake.accepted = format;
    OpenedClip clip("steps.ogv");
    ASSERT_NE(clip.d, nullptr);
    ASSERT_EQ(GetTheoraSurface(clip.d), kFakeSurface);
    EXPECT_EQ(clip.d->surfaceFormat, format);
    const TheoraFrameStockEntry* slot = clip.CurrentSlot();
    ASSERT_NE(slot, nullptr);
    uint8_t y0 = slot->y.data[2 * slot->y.stride + 4], y1 = slot->y.data[2 * slot->y.stride + 5];
    uint8_t cb = slot->cb.data[slot->cb.stride + 2], cr = slot->cr.data[slot->cr.stride + 2];
    if (format == yv12) {
      EXPECT_EQ(SurfaceByte(2, 4), y0);
      int chroma = g_fake.pitch * 48;  // Cr rows at half the pitch after the luma, then Cb
      EXPECT_EQ(g_fake.bytes[chroma + g_fake.pitch / 2 + 2], cr);
      EXPECT_EQ(g_fake.bytes[chroma + (g_fake.pitch / 2) * 24 + g_fake.pitch / 2 + 2], cb);
    } else {
      int order[4] = {0, 1, 2, 3};  // Y0 Cb Y1 Cr
      if (format == uyvy) order[0] = 1, order[1] = 0, order[2] = 3, order[3] = 2;
      EXPECT_EQ(SurfaceByte(2, 8 + order[0]), y0);
      EXPECT_EQ(SurfaceByte(2, 8 + order[1]), cb);
      EXPECT_EQ(SurfaceByte(2, 8 + order[2]), y1);
      EXPECT_EQ(SurfaceByte(3, 8 + order[3]), cr) << "both rows of a block share its chroma";
    }
    // A lost surface is made again at the next conversion.
    FlagTheoraSurfaceLost(clip.d);
    AdvanceTheoraFrames(clip.d, 1);
    EXPECT_EQ(ConvertTheoraFrame(clip.d, 0, 1, 0), 1);
    EXPECT_EQ(g_fake.creates, 2);
    EXPECT_EQ(clip.d->surfaceLost, 0);
  }
}

// An open on an asynchronous-load worker makes its surface on the main thread.
std::atomic<TheoraDecoder*> g_workerDecoder{nullptr};
std::atomic<StreamHandle> g_workerStream{0};
std::atomic<int> g_workerDone{0};

void OpenOnWorker(AsyncJob*)
{
  g_workerStream = OpenFileStream("steps.ogv", 0, 1, 0);
  g_workerDecoder = OpenTheoraDecoder(GetStreamFunctions(), g_workerStream, kMovieStockFrames, 1);
  g_workerDone = 1;
}

TEST_F(TheoraDecoderTest, WorkerOpenMakesTheSurfaceOnTheMainThread)
{
  SetMovieSurfaceCalls(&kFakeCalls);
  g_fake = FakeSurfaceDevice{};
  g_fake.accepted = MAKEFOURCC('Y', 'V', '1', '2');
  AsyncJob* job = AllocAsyncJob(0);
  ASSERT_NE(job, nullptr);
  job->function = OpenOnWorker;
  ASSERT_GE(QueueAsyncJob(job), 0);
  while (!g_workerDone) {
    RunMainThreadRequests();
    Sleep(1);
  }
  TheoraDecoder* d = g_workerDecoder;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g_fake.createThread, GetCurrentThreadId());
  EXPECT_EQ(GetTheoraSurface(d), kFakeSurface);
  EXPECT_EQ(d->imageCurrent, 1);
  CloseTheoraDecoder(d);
  CloseFileStream(g_workerStream);
}

TEST_F(TheoraDecoderTest, OtherChromaSamplingConvertsPerPixelAndLeavesTheSurface)
{
  SetMovieSurfaceCalls(&kFakeCalls);
  g_fake = FakeSurfaceDevice{};
  g_fake.accepted = MAKEFOURCC('Y', 'V', '1', '2');
  OpenedClip clip("s444.ogv");
  ASSERT_NE(clip.d, nullptr);
  const TheoraFrameStockEntry* slot = clip.CurrentSlot();
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->cb.width, slot->y.width) << "the clip should be 4:4:4";
  EXPECT_EQ(std::count(g_fake.bytes.begin(), g_fake.bytes.end(), 0xEE), (long)g_fake.bytes.size());
  for (int x : {0, 9, 31}) {
    float l = 1.164f * (float)(slot->y.data[3 * slot->y.stride + x] - 16);
    float u = (float)(slot->cb.data[1 * slot->cb.stride + x / 2] - 128), v = (float)(slot->cr.data[1 * slot->cr.stride + x / 2] - 128);
    auto clamp = [](float f) { int i = (int)f; return i < 0 ? 0 : i > 255 ? 255 : i; };
    Rgb got = PixelAt(&clip.d->image, x, 3);
    EXPECT_EQ(got.red, clamp(l + 1.596f * v));
    EXPECT_EQ(got.green, clamp(l - 0.391f * u - 0.813f * v));
    EXPECT_EQ(got.blue, clamp(l + 2.018f * u));
  }
}

// ---- Refused, damaged and truncated files -----------------------------------------------

TEST_F(TheoraDecoderTest, FilesWithoutATheoraStreamAreRefused)
{
  const std::string headersLine = "End of file while searching for codec headers.";
  const struct { const char* name; bool logs; } cases[] = {{"garbage.bin", false}, {"vorbis_only.ogg", true}};
  for (const auto& c : cases) {
    size_t before = ReadLogBytes().size();
    OpenedClip clip(c.name);
    ASSERT_NE(clip.stream, 0) << c.name;
    EXPECT_EQ(clip.d, nullptr) << c.name;
    std::string added = ReadLogBytes().substr(before);
    EXPECT_EQ(added.find(headersLine) != std::string::npos, c.logs) << c.name << ": " << added;
  }
}

TEST_F(TheoraDecoderTest, DamagedAndTruncatedClipsPlayThroughWithoutHanging)
{
  for (const char* name : {"truncated.ogv", "damaged.ogv"}) {
    OpenedClip clip(name);
    if (!clip.d) continue;  // refused is as good as played
    TheoraStreamInfo info;
    GetTheoraInfo(clip.d, &info);
    EXPECT_GT(info.frameCount, 0) << name;
    EXPECT_LE(info.frameCount, 30) << name;
    for (int i = 0; i < 2 * info.frameCount; i++) {
      AdvanceTheoraFrames(clip.d, 1);
      ConvertTheoraFrame(clip.d, 1, 0, 0);
    }
    SeekTheoraFrame(clip.d, info.frameCount - 1);
    ConvertTheoraFrame(clip.d, 1, 0, 0);
  }
  OpenedClip truncated("truncated.ogv");
  ASSERT_NE(truncated.d, nullptr);
  TheoraStreamInfo info;
  GetTheoraInfo(truncated.d, &info);
  EXPECT_LT(info.frameCount, 30) << "the index counts only the frames that are there";
}

DWORD WINAPI TimeStandingStill() { return 1000; }

struct StillConversion {
  TheoraDecoder* d;
  int result;
};

DWORD WINAPI RunStillConversion(void* data)
{
  auto* call = static_cast<StillConversion*>(data);
  call->result = ConvertTheoraFrame(call->d, 1, 0, 0);
  return 0;
}

// Converts the current frame while the engine's clock stands still, where a conversion that
// waited for its frame could never give up: so one that returns did not wait. Its result, or
// -1 when it was still waiting a minute later (it gives up once the clock goes on again).
int ConvertWithoutWaiting(TheoraDecoder* d)
{
  int32_t perfCounter = g_window.perfCounter;
  DWORD(WINAPI * time)() = g_systemApis.winmm.timeGetTime;
  g_window.perfCounter = 0;
  g_systemApis.winmm.timeGetTime = TimeStandingStill;
  StillConversion call = {d, -1};
  HANDLE thread = CreateThread(nullptr, 0, RunStillConversion, &call, 0, nullptr);
  bool returned = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  g_systemApis.winmm.timeGetTime = time;
  g_window.perfCounter = perfCounter;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return returned ? call.result : -1;
}

// A thread that is parked (and so never stocks the frame) or has ended must not hold the
// main thread: the conversion gives up and reports that it did nothing.
TEST_F(TheoraDecoderTest, ConversionGivesUpWhenTheThreadCannotDeliver)
{
  OpenedClip clip("steps.ogv");
  ASSERT_NE(clip.d, nullptr);
  clip.d->pauseRequest = 1;
  while (clip.d->state != kTheoraParked) Sleep(1);
  AdvanceTheoraFrames(clip.d, 12);
  EXPECT_EQ(ConvertTheoraFrame(clip.d, 1, 0, 0), 0);
  // Given up once, later draws show the last frame without waiting while the thread stocks
  // nothing (each waited the whole give-up time before), and wait again once it stocks pictures.
  for (int draw = 0; draw < 3; draw++) {
    AdvanceTheoraFrames(clip.d, 1);
    EXPECT_EQ(ConvertWithoutWaiting(clip.d), 0) << "draw " << draw;
  }
  clip.d->pauseRequest = 0;
  while (!ConvertTheoraFrame(clip.d, 1, 0, 0)) Sleep(1);
  clip.d->pauseRequest = 1;
  while (clip.d->state != kTheoraParked) Sleep(1);
  clip.d->exitRequest = 1;
  while (clip.d->state != kTheoraEnded) Sleep(1);
  AdvanceTheoraFrames(clip.d, 1);
  EXPECT_EQ(ConvertWithoutWaiting(clip.d), 0) << "an ended thread is not waited for";
  SeekTheoraFrame(clip.d, 3);  // an ended thread is not waited for
}

}  // namespace
