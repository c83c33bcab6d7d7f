// Movies loaded as graphics on the real device and on the software screen, read back from
// the screen: the flat frames of the fixtures show in their own colours, frames advance with
// the movie's clock, a pause holds the picture, a seek goes to its frame, a device rebuild and
// a real full-screen device loss bring the picture back, loads on a worker make the same
// graphics, and a deleted graphic leaves no movie, no temporary copy and no memory behind.
#include "tests/movie/movie_fixture.h"
#include "core/core_local.h"
#include "core/engine.h"
#include "core/handles_local.h"
#include "graphics/graphics_local.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "movie/movie_local.h"
#include "softrender/softrender.h"
#include "sound/sound.h"
#include "tests/graphics/pixel_fixtures.h"
#include "tests/support/engine_test.h"
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

Rgb ReadRgb(int x, int y)
{
  std::vector<uint32_t> pixel = ReadScreenArea(RECT{x, y, x + 1, y + 1});
  uint32_t c = pixel.empty() ? 0 : pixel[0];
  return Rgb{(int)(c >> 16 & 0xFF), (int)(c >> 8 & 0xFF), (int)(c & 0xFF)};
}

int Distance(Rgb a, Rgb b) { return abs(a.red - b.red) + abs(a.green - b.green) + abs(a.blue - b.blue); }

// The fixture frame whose colour is nearest to the pixel; -1 when none is near (nothing drawn).
// The device converts YUV with its own coefficients and a 16-bit screen drops low bits: seen
// colours stray up to about 30 from the model, and frames 0, 5 and 8 lie 31 to 37 apart, so
// the tests read frame 0 but neither 5 nor 8.
int FrameOnScreen(int x, int y)
{
  Rgb seen = ReadRgb(x, y);
  int best = -1, bestDistance = 1 << 30;
  for (int frame = 0; frame < 30; frame++) {
    YuvValues v = FrameValues(frame);
    int d = Distance(seen, ModelRgb(v.y, v.cb, v.cr));
    if (d < bestDistance) best = frame, bestDistance = d;
  }
  return bestDistance <= 60 ? best : -1;
}

// Clears the screen, draws the graphic at (16, 16) and says which frame its centre shows.
int DrawAndRead(int32_t graphic)
{
  SetDrawTarget(DrawTargetBack);
  ClearDrawTarget();
  EXPECT_EQ(DrawGraphic(16, 16, graphic, 0), 0);
  return FrameOnScreen(16 + 32, 16 + 24);
}

MovieHandleRecord* MovieOf(int32_t graphic)
{
  GraphicHandleRecord* g = GetGraphicRecord(graphic, 0);
  return g ? GetMovieRecord(g->movieHandle) : nullptr;
}

// Puts a silent Theora movie's clock `seconds` after its frame 0.
void SetClock(int32_t graphic, double seconds)
{
  MovieOf(graphic)->playStartUs = GetTickUs() - (uint64_t)(seconds * 1000000);
}

// The allocator's totals line, as the leak report at shutdown writes it.
std::string MemTotals()
{
  LogMemTotals();
  std::string log = ReadLogBytes();
  size_t at = log.rfind("Total size:");
  return at == std::string::npos ? "" : log.substr(at, log.find('\r', at) - at);
}

// Draws the graphic on a cleared screen until done() says so; frames reach a movie graphic only
// as it is drawn.
template <class Done>
void DrawUntil(int32_t graphic, Done done)
{
  for (;;) {
    SetDrawTarget(DrawTargetBack);
    ClearDrawTarget();
    DrawGraphic(16, 16, graphic, 0);
    if (done()) return;
    Sleep(5);
  }
}

// Draws a playing DirectShow movie until its centre shows the clips' red (the graph delivers
// its first picture when it gets to it); the colour seen.
Rgb AwaitRedFrame(int32_t graphic)
{
  Rgb seen = {};
  DrawUntil(graphic, [&] { return (seen = ReadRgb(48, 40)).red > 200; });
  return seen;
}

// Loads the file as a graphic and checks it has the fixtures' frame size.
int32_t LoadMovieGraphic(const char* name)
{
  int32_t g = LoadGraphicFile(name, 0);
  int32_t width = 0, height = 0;
  EXPECT_EQ(QueryGraphicSize(g, &width, &height), 0) << name;
  EXPECT_EQ(width, 64) << name;
  EXPECT_EQ(height, 48) << name;
  return g;
}

class MovieGraphicTest : public MovieEngineTest {
 protected:
  void TearDown() override
  {
    DeleteHandlesOfType(kHandleTypeGraphic, nullptr);
    MovieEngineTest::TearDown();
  }
};

TEST_F(MovieGraphicTest, TheoraGraphicShowsItsFramesAsItPlays)
{
  int32_t g = LoadMovieGraphic("steps.ogv");
  ASSERT_NE(g, -1);
  EXPECT_EQ(IsMovieGraphicPlaying(g), 0) << "a movie graphic opens paused";
  EXPECT_EQ(DrawAndRead(g), 0);
  SetClock(g, 2.85);  // the clock of a movie nobody played is not read
  EXPECT_EQ(DrawAndRead(g), 0) << "nothing advances before it is played";

  ASSERT_EQ(PlayMovieGraphic(g, 1), 0);
  EXPECT_EQ(IsMovieGraphicPlaying(g), 1);
  int last = 0;
  for (double seconds : {0.45, 1.25, 2.05}) {
    SetClock(g, seconds);
    int shown = DrawAndRead(g);
    EXPECT_EQ(shown, (int)(seconds * 10)) << seconds;
    EXPECT_GT(shown, last);
    last = shown;
  }

  ASSERT_EQ(PauseMovieGraphic(g), 0);
  EXPECT_EQ(IsMovieGraphicPlaying(g), 0);
  int held = DrawAndRead(g);
  SetClock(g, 2.85);  // the clock of a paused movie is not read
  EXPECT_EQ(DrawAndRead(g), held) << "a pause holds the picture";

  EXPECT_EQ(SeekMovieGraphic(g, 7), 0);
  EXPECT_EQ(DrawAndRead(g), 7);
  EXPECT_EQ(SeekMovieGraphic(g, 30), -1) << "past the last frame";
  EXPECT_EQ(SeekMovieGraphic(g, -1), -1);
  ASSERT_EQ(PlayMovieGraphic(g, 1), 0);
  SetClock(g, 4.0);
  EXPECT_EQ(DrawAndRead(g), 29) << "a movie that does not loop ends on its last frame";
  EXPECT_EQ(DrawAndRead(g), 29) << "and the next update finds it there";
  EXPECT_EQ(IsMovieGraphicPlaying(g), 0);
}

// Nothing in the engine switches the setting on: a frame then carries its alpha in its right
// half, and the graphic is its left half with the right half's red as alpha.
TEST_F(MovieGraphicTest, FrameWithItsAlphaBesideItMakesAHalfWidthGraphicWithAlpha)
{
  g_movie.alphaSetting = 1;
  int32_t g = LoadGraphicFile("steps.ogv", 0);
  g_movie.alphaSetting = 0;
  ASSERT_NE(g, -1);
  int32_t width = 0, height = 0;
  EXPECT_EQ(QueryGraphicSize(g, &width, &height), 0);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 48);
  PixelImage pixels;
  ASSERT_EQ(ReadGraphicToImage(g, &pixels, nullptr), 0);
  const uint8_t* centre = pixels.pixels + 24 * pixels.pitch + 16 * 4;  // B, G, R, A
  EXPECT_NEAR(centre[3], centre[2], 2) << "the flat frame's red, read from its right half";
  EXPECT_LT(centre[3], 200) << "frame 0 is dark";
  ReleaseImage(&pixels);
}

// A movie with sound shows the frame of its sound's position and cannot be sought. Wine's null
// sound device does not keep the wall clock's pace (on two busy cores the 3 s sound stood at
// 2.5 s after a 700 ms sleep and ended during the draw), so the test waits by the sound's own
// position (past frame 8, which the colours cannot tell apart), and a draw that outlasts the
// sound is tried again from the start until one ends while the sound still plays.
TEST_F(MovieGraphicTest, MovieWithSoundFollowsItsSound)
{
  int32_t g = LoadMovieGraphic("steps_audio.ogv");
  ASSERT_NE(g, -1);
  MovieHandleRecord* m = MovieOf(g);
  ASSERT_NE(m->audio, -1) << "the clip's Vorbis track plays as its sound";
  EXPECT_EQ(SeekMovieGraphic(g, 3), -1);
  int before = 0, shown = -1, after = 0;
  for (;;) {
    ASSERT_EQ(PlayMovieGraphic(g, 1), 0);
    while (GetSoundPlayTimeMs(m->audio) < 1000 && IsSoundHandlePlaying(m->audio) == 1) WaitMilliseconds(5);
    before = GetSoundPlayTimeMs(m->audio) / 100;
    shown = DrawAndRead(g);
    after = GetSoundPlayTimeMs(m->audio) / 100;
    if (IsSoundHandlePlaying(m->audio) == 1 && after >= before) break;
  }
  EXPECT_GE(shown, before);
  EXPECT_LE(shown, after);
  EXPECT_GT(shown, 0);
}

TEST_F(MovieGraphicTest, CallsOnAGraphicWithoutAMovieRefuse)
{
  int32_t plain = MakeDrawableGraphic(8, 8, 0);
  ASSERT_NE(plain, -1);
  EXPECT_EQ(PlayMovieGraphic(plain, 1), -1);
  EXPECT_EQ(PauseMovieGraphic(plain), -1);
  EXPECT_EQ(SeekMovieGraphic(plain, 0), -1);
  EXPECT_EQ(IsMovieGraphicPlaying(plain), -1);
  EXPECT_EQ(PlayMovieGraphic(-1, 1), -1);
}

TEST_F(MovieGraphicTest, DeviceRebuildBringsThePictureBackAndPlaybackGoesOn)
{
  int32_t g = LoadGraphicFile("steps.ogv", 0);
  ASSERT_NE(g, -1);
  ASSERT_EQ(SeekMovieGraphic(g, 6), 0);
  EXPECT_EQ(DrawAndRead(g), 6);
  ASSERT_EQ(RecoverLostDevice(), 0);
  EXPECT_EQ(DrawAndRead(g), 6) << "the paused movie's frame is back in the new textures";
  MovieHandleRecord* m = MovieOf(g);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(PlayMovieGraphic(g, 1), 0);
  SetClock(g, 1.55);
  EXPECT_EQ(DrawAndRead(g), 15);
  EXPECT_EQ(m->decoder->surfaceLost, 0);
  // Where the device takes YUV surfaces, the frames come through a new one.
  if (m->decoder->surfaceFormat != 0) {
    EXPECT_NE(GetTheoraSurface(m->decoder), nullptr);
  }
}

TEST_F(MovieGraphicTest, DeletedGraphicLeavesNoMovieAndNoMemory)
{
  // One load first, so that what is made once per process is made before the count.
  int32_t warmUp = LoadGraphicFile("steps.ogv", 0);
  ASSERT_NE(warmUp, -1);
  DrawAndRead(warmUp);
  DeleteGraphic(warmUp);
  std::string before = MemTotals();
  int32_t g = LoadGraphicFile("steps.ogv", 0);
  ASSERT_NE(g, -1);
  PlayMovieGraphic(g, 3);
  SetClock(g, 1.0);
  DrawAndRead(g);
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 1);
  EXPECT_EQ(DeleteGraphic(g), 0);
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0) << "the movie goes with its graphic";
  EXPECT_EQ(MemTotals(), before);
}

TEST_F(MovieGraphicTest, DirectShowMovieReachesItsGraphic)
{
  int32_t g = LoadMovieGraphic("clip.avi");
  ASSERT_NE(g, -1);
  ASSERT_EQ(PlayMovieGraphic(g, 1), 0);
  Rgb seen = AwaitRedFrame(g);
  EXPECT_LT(seen.green, 40);
  EXPECT_LT(seen.blue, 40);
  // Seeks count in the stream's frame duration (the clip has 20 frames at 10 a second).
  MovieHandleRecord* m = MovieOf(g);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(SeekMovieGraphic(g, 5), 0);
  LONGLONG position = -1;
  m->seeking->GetCurrentPosition(&position);
  EXPECT_NEAR((double)position, 5e6, 1e5);
  EXPECT_EQ(SeekMovieGraphic(g, 20), -1) << "at the stop position";
  EXPECT_EQ(DeleteGraphic(g), 0);
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
}

// MJPEG pictures with PCM sound beside them, deleted while they play: the platform's parser can
// hold the graph's stop, which the delete then gives up and goes on. Only the delete has the
// short limit: a graph built on a busy machine can stand still for longer and still be good.
TEST_F(MovieGraphicTest, PlayingMovieWithSoundIsDeletedInTurn)
{
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int32_t g = LoadMovieGraphic("clip_sound.avi");
    ASSERT_NE(g, -1);
    ASSERT_EQ(PlayMovieGraphic(g, 3), 0);
    AwaitRedFrame(g);
    uint32_t oldLimit = SetGraphTimeLimitMs(2000);
    EXPECT_EQ(DeleteGraphic(g), 0);
    SetGraphTimeLimitMs(oldLimit);
    EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  }
}

// Draws a looping movie until its position has come back from near its end `laps` times.
void AwaitLaps(int32_t graphic, int laps)
{
  MovieHandleRecord* m = MovieOf(graphic);
  LONGLONG position = 0, highest = 0;
  int lap = 0;
  DrawUntil(graphic, [&] {
    m->seeking->GetCurrentPosition(&position);
    if (position > highest) highest = position;
    if (highest > m->stopPosition / 2 && position < highest / 2) {
      lap++;
      highest = position;
    }
    return lap >= laps;
  });
}

// The platform's graph can hang in its stop after a seek made while it ran or was paused: a
// movie that looped and was sought both ways is still deleted without a give-up, every time.
TEST_F(MovieGraphicTest, LoopedAndSoughtMovieWithSoundIsDeletedAtOnce)
{
  DWORD slowest = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    size_t logged = ReadLogBytes().size();
    int32_t g = LoadMovieGraphic("clip_sound_short.avi");
    ASSERT_NE(g, -1);
    MovieHandleRecord* m = MovieOf(g);
    ASSERT_EQ(PlayMovieGraphic(g, 3), 0);
    AwaitLaps(g, 2);
    LONGLONG position = -1;
    ASSERT_EQ(SeekMovieGraphic(g, 3), 0);
    EXPECT_EQ(IsMovieGraphicPlaying(g), 1) << "a playing movie goes on from its seek";
    ASSERT_EQ(PauseMovieGraphic(g), 0);
    ASSERT_EQ(SeekMovieGraphic(g, 1), 0);
    m->seeking->GetCurrentPosition(&position);
    EXPECT_NEAR((double)position, 1e6, 1e5);
    EXPECT_EQ(IsMovieGraphicPlaying(g), 0) << "a paused movie stays paused";
    ASSERT_EQ(PlayMovieGraphic(g, -1), 0);
    AwaitLaps(g, 1);
    DWORD start = GetTickCount();
    EXPECT_EQ(DeleteGraphic(g), 0);
    slowest = std::max(slowest, GetTickCount() - start);
    EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
    std::string added = ReadLogBytes().substr(logged);
    EXPECT_EQ(added.find("ムービーのグラフの停止が時間内に終わらないので打ち切りました"), std::string::npos) << added;
  }
  printf("the slowest of the deletes took %lu ms\n", (unsigned long)slowest);
}

// Draws a movie that plays once until it has ended.
void AwaitEnd(int32_t graphic)
{
  DrawUntil(graphic, [&] { return IsMovieGraphicPlaying(graphic) != 1; });
}

// Unfinished recordings (the RIFF size 0, all ones or past the file's end, a file cut inside its
// movie list, the movie list left open by a recorder killed mid-way) play as the platform plays
// them: each plays to its end, loops twice, is sought and deleted without a give-up, round after
// round.
class UnfinishedRecordingTest : public MovieGraphicTest, public testing::WithParamInterface<const char*> {};

TEST_P(UnfinishedRecordingTest, PlaysToItsEndLoopsSeeksAndIsDeleted)
{
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    size_t logged = ReadLogBytes().size();
    int32_t g = LoadMovieGraphic(GetParam());
    ASSERT_NE(g, -1) << ReadLogWithoutTimes();
    ASSERT_EQ(PlayMovieGraphic(g, 1), 0);
    AwaitEnd(g);
    ASSERT_EQ(PlayMovieGraphic(g, 3), 0);
    AwaitLaps(g, 2);
    EXPECT_EQ(SeekMovieGraphic(g, 1), 0);
    EXPECT_EQ(DeleteGraphic(g), 0);
    EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
    std::string added = ReadLogBytes().substr(logged);
    EXPECT_EQ(added.find("時間内に終わらないので打ち切りました"), std::string::npos) << added;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, UnfinishedRecordingTest,
                         testing::Values("riff_size_0.avi", "riff_size_ffffffff.avi", "riff_past_end.avi",
                                         "cut_inside_movie.avi", "movie_left_open.avi"));

// The process's visible windows other than the engine's.
std::vector<HWND> OtherVisibleWindows()
{
  struct Found {
    std::vector<HWND> windows;
  } found;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && window != GetMainWindow())
          reinterpret_cast<Found*>(data)->windows.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

// A second video stream would reach the platform's video renderer, whose window shows when the
// movie runs and takes the activation from the engine's: it ends in a null renderer instead, and
// the movie plays with no window but the game's.
TEST_F(MovieGraphicTest, SecondVideoStreamShowsNoWindowOfItsOwn)
{
  int32_t g = LoadMovieGraphic("two_video_streams.avi");
  ASSERT_NE(g, -1) << ReadLogWithoutTimes();
  ASSERT_EQ(PlayMovieGraphic(g, 3), 0);
  // Not drawn until the check: a draw waits while the engine's window is inactive.
  MovieHandleRecord* m = MovieOf(g);
  for (LONGLONG position = 0; position == 0; Sleep(5)) m->seeking->GetCurrentPosition(&position);
  ASSERT_TRUE(OtherVisibleWindows().empty());
  ASSERT_EQ(GetForegroundWindow(), GetMainWindow());
  AwaitRedFrame(g);
  AwaitLaps(g, 1);
  EXPECT_TRUE(OtherVisibleWindows().empty());
  EXPECT_EQ(GetForegroundWindow(), GetMainWindow());
  EXPECT_EQ(IsMovieGraphicPlaying(g), 1);
  EXPECT_EQ(DeleteGraphic(g), 0);
}

TEST_F(MovieGraphicTest, MovieInsideAnArchiveTakesItsCopyAlongWhenItsGraphicIsDeleted)
{
  Vault::Install();
  int32_t g = LoadMovieGraphic("vault:clip.avi");
  Vault::Remove();
  ASSERT_NE(g, -1);
  MovieHandleRecord* m = MovieOf(g);
  ASSERT_EQ(m->tempFile, 1);
  std::wstring copy = m->path;
  EXPECT_TRUE(FileExists(copy.c_str()));
  EXPECT_EQ(DeleteGraphic(g), 0);
  EXPECT_FALSE(FileExists(copy.c_str()));
}

TEST_F(MovieGraphicTest, FileThatIsNeitherImageNorMovieFailsWithItsLine)
{
  int32_t graphics = HandleTypeTable[kHandleTypeGraphic].liveCount;
  EXPECT_EQ(LoadGraphicFile("garbage.bin", 0), -1);
  std::string log = ReadLogWithoutTimes();
  EXPECT_EQ(log.find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos) << "no movie head: never opened";
  EXPECT_NE(log.find("右記のグラフィックファイルのロードに失敗しました：garbage.bin \r\n"), std::string::npos);
  EXPECT_EQ(HandleTypeTable[kHandleTypeGraphic].liveCount, graphics) << "the failed load's handle is deleted";
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  EXPECT_EQ(LoadGraphicFile("missing.ogv", 0), -1);
  EXPECT_NE(ReadLogWithoutTimes().find("missing.ogv がありません"), std::string::npos);
}

// On a loading worker the movie opens there and its device calls run on the main thread.
TEST_F(MovieGraphicTest, AsynchronousLoadsMakeTheSameMovieGraphics)
{
  SetAsyncLoadEnabled(1);
  int32_t theora = LoadGraphicFile("steps.ogv", 0);
  int32_t other = LoadGraphicFile("clip.avi", 0);
  int32_t bad = LoadGraphicFile("garbage.bin", 0);
  SetAsyncLoadEnabled(0);
  ASSERT_NE(theora, -1);
  ASSERT_NE(other, -1);
  for (int32_t g : {theora, other, bad}) PumpWhileLoading(g);
  ASSERT_EQ(IsGraphicHandleReady(theora), 1);
  EXPECT_EQ(DrawAndRead(theora), 0);
  EXPECT_EQ(SeekMovieGraphic(theora, 12), 0);
  EXPECT_EQ(DrawAndRead(theora), 12);
  EXPECT_EQ(IsGraphicHandleReady(other), 1);
  EXPECT_EQ(PlayMovieGraphic(other, 1), 0);
  EXPECT_EQ(IsGraphicHandleReady(bad), 0) << "a failed load deletes its handle";
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 2);
}

// Movie data in 10,000 record lists, one in another, is refused on the loading worker at once,
// where the walk of its lists overflowed the worker's stack and the load never returned.
TEST_F(MovieGraphicTest, ListsNestedThousandsDeepAreRefusedOnALoadingWorker)
{
  size_t logged = ReadLogBytes().size();
  SetAsyncLoadEnabled(1);
  int32_t g = LoadGraphicFile("lists_nested_10000_deep.avi", 0);
  SetAsyncLoadEnabled(0);
  PumpWhileLoading(g);
  EXPECT_EQ(IsGraphicHandleReady(g), 0);
  std::string added = ReadLogBytes().substr(logged);
  EXPECT_NE(added.find("lists_nested_10000_deep.avi が開けませんでした"), std::string::npos) << added;
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
}

// Clips damaged in their second half: each opens and plays what it can, or fails cleanly.
TEST_F(MovieGraphicTest, DamagedClipsLoadOrFailCleanly)
{
  for (const char* name : {"truncated.ogv", "damaged.ogv"}) {
    int32_t g = LoadGraphicFile(name, 0);
    if (g == -1) {
      EXPECT_NE(ReadLogWithoutTimes().find(std::string("右記のグラフィックファイルのロードに失敗しました：") + name), std::string::npos);
      EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0) << name;
      continue;
    }
    ASSERT_EQ(PlayMovieGraphic(g, 3), 0) << name;
    for (double seconds : {0.5, 1.7, 2.9, 0.1}) {
      SetClock(g, seconds);
      DrawAndRead(g);
    }
    EXPECT_EQ(DeleteGraphic(g), 0);
    EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0) << name;
  }
}

// A real device loss: full screen, a second process takes the foreground and gives it back.
const char kLossCaption[] = "MovieDeviceLossTest";

TEST(MovieGraphicDeviceLoss, TakeForeground)
{
  if (IsChildRun()) HoldForeground(kLossCaption);
}

TEST(MovieGraphicDeviceLoss, FullScreenFocusLossBringsThePlayingMovieBack)
{
  if (!IsChildRun()) {
    EXPECT_EQ(RunChildTest("MovieGraphicDeviceLoss.FullScreenFocusLossBringsThePlayingMovieBack"), 0u);
    return;
  }
  SetScreenMode(640, 480, 32, 0);
  ChangeWindowMode(0);
  SetWindowCaption(kLossCaption);
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_EQ(IsFullScreen(), 1);
  int32_t g = LoadMovieGraphic("steps.ogv");
  ASSERT_NE(g, -1);
  ASSERT_EQ(PlayMovieGraphic(g, 3), 0);
  SetClock(g, 0.95);
  EXPECT_EQ(DrawAndRead(g), 9);
  PresentFrame();
  ASSERT_TRUE(LoseDeviceToForegroundTaker("MovieGraphicDeviceLoss.TakeForeground")) << "the device was never given up";
  ASSERT_EQ(IsDeviceReady(), 1);
  EXPECT_EQ(IsMovieGraphicPlaying(g), 1) << "the movie plays on once the screen is back";
  SetClock(g, 2.05);
  EXPECT_EQ(DrawAndRead(g), 20);
  MovieHandleRecord* m = MovieOf(g);
  if (m->decoder->surfaceFormat != 0) {
    EXPECT_NE(GetTheoraSurface(m->decoder), nullptr) << "frames come through a new YUV surface";
  }
  ShutdownEngine();
}

// The software screen: the same frames through the graphic's memory image, copied row by row
// on a 32-bit screen and converted on a 16-bit one.
void RunOnSoftwareScreen(int32_t bits)
{
  SetHardwareRenderingAllowed(0);
  SetScreenMode(640, 480, bits, 60);
  ASSERT_EQ(StartTestEngine(bits == 16 ? "MovieSoftware16Test" : "MovieSoftwareTest"), 0);
  int32_t g = LoadGraphicFile("steps.ogv", 0);
  ASSERT_NE(g, -1);
  EXPECT_EQ(IsDeviceInUse(), 0);
  EXPECT_EQ(DrawAndRead(g), 0);
  PlayMovieGraphic(g, 1);
  SetClock(g, 2.25);
  EXPECT_EQ(DrawAndRead(g), 22);
  const MEMIMG* image = GetGraphicRecord(g, 0)->image->memImg;
  const PixelImage* frame = MovieOf(g)->currentImage;
  if (bits == 32) {
    EXPECT_EQ(memcmp(image->pixels, frame->pixels, 64 * 4), 0) << "the frame's own bytes";
  }
  EXPECT_EQ(DeleteGraphic(g), 0);
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  ShutdownEngine();
}

TEST(MovieGraphicSoftware, FramesReachTheMemoryImageOn32BitScreens)
{
  if (!IsChildRun()) {
    EXPECT_EQ(RunChildTest("MovieGraphicSoftware.FramesReachTheMemoryImageOn32BitScreens"), 0u);
    return;
  }
  RunOnSoftwareScreen(32);
}

TEST(MovieGraphicSoftware, FramesAreConvertedOn16BitScreens)
{
  if (!IsChildRun()) {
    EXPECT_EQ(RunChildTest("MovieGraphicSoftware.FramesAreConvertedOn16BitScreens"), 0u);
    return;
  }
  RunOnSoftwareScreen(16);
}

}  // namespace
