// Theora movie handles: a movie opens paused on frame 0 and plays only from StartMovie; the
// frame clock (its end, its loop, pauses, deactivation), the sound it follows, refused
// handles, damaged files and deletion. The clock is moved by setting the play start, so no
// test depends on how fast the machine runs.
#include "tests/movie/movie_fixture.h"
#include "tests/support/engine_test.h"
#include "tests/support/sound_files.h"
#include "core/engine.h"
#include "core/handles_local.h"
#include "sound/sound.h"

namespace {

struct Shown {
  int calls = 0;
  int frame = -1;  // of the picture the callback converted
};
Shown g_shown;

// Stands in for graphics' frame callback: converts the current frame and reads its picture.
int ShowFrame(MovieHandleRecord* m, int32_t userData)
{
  EXPECT_EQ(userData, 5);
  g_shown.calls++;
  ConvertTheoraFrame(m->decoder, 1, 0, 0);
  const uint8_t* p = m->currentImage->pixels + 4 * m->currentImage->pitch;
  for (int frame = 0; frame < 36; frame++) {
    YuvValues made = FrameValues(frame);
    Rgb want = ModelRgb(made.y, made.cb, made.cr);
    if (abs(p[2] - want.red) <= 4 && abs(p[1] - want.green) <= 4 && abs(p[0] - want.blue) <= 4) g_shown.frame = frame;
  }
  return 0;
}

class MovieHandleTest : public MovieEngineTest {
 protected:
  HandleId Open(const char* name)
  {
    HandleId movie = OpenMovieFile(nullptr, name, nullptr, nullptr, 0, 0);
    m = GetMovieRecord(movie);
    if (m) SetMovieFrameCallback(movie, ShowFrame, 5);
    g_shown = Shown{};
    return movie;
  }
  // Puts the movie's clock `seconds` after its frame 0.
  void SetClock(double seconds) { m->playStartUs = GetTickUs() - (uint64_t)(seconds * 1000000); }
  MovieHandleRecord* m = nullptr;
};

TEST_F(MovieHandleTest, FreshMovieStandsPausedOnFrameZero)
{
  int32_t width = 0, height = 0, alpha = 0;
  HandleId movie = OpenMovieFile(&alpha, "steps.ogv", &width, &height, 0, 0);
  ASSERT_NE(movie, -1);
  EXPECT_EQ((uint32_t)movie >> 26, 6u);
  m = GetMovieRecord(movie);
  EXPECT_EQ(m->theora, 1);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(m->paused, 1);
  EXPECT_EQ(m->playType, 1);
  EXPECT_EQ(m->playRequested, 0);
  SetMovieFrameCallback(movie, ShowFrame, 5);
  g_shown = Shown{};
  SetClock(2.5);  // the clock of a movie nobody started is not read
  ResumeAllMovies();
  EXPECT_EQ(m->paused, 1) << "a movie nobody started is not resumed";
  for (int i = 0; i < 3; i++) EXPECT_EQ(UpdateMovieFrame(movie, 0), 0);
  EXPECT_EQ(g_shown.calls, 3) << "the callback runs on every update, also while paused";
  EXPECT_EQ(g_shown.frame, 0);
  EXPECT_EQ(InvalidateMovieSurface(movie), 0);  // device loss: made again at the next conversion
  EXPECT_EQ(m->decoder->surfaceLost, 1);
}

TEST_F(MovieHandleTest, SilentMovieEndsOnItsLastFrameAndStaysEnded)
{
  HandleId movie = Open("steps.ogv");
  ASSERT_NE(movie, -1);
  EXPECT_EQ(StartMovie(movie, 0, 0), 0);
  EXPECT_EQ(m->playType, 1) << "play type 0 plays in the background";
  EXPECT_EQ(m->playRequested, 1);
  SetClock(1.25);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(g_shown.frame, 12);
  SetClock(7.0);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(g_shown.frame, 29);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(m->paused, 1);
  EXPECT_EQ(m->playRequested, 0);
  PauseAllMovies();
  ResumeAllMovies();
  EXPECT_EQ(m->paused, 1);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(g_shown.frame, 29);
}

TEST_F(MovieHandleTest, LoopingMovieWrapsAndContinuesFromTheFrameOnScreenAfterAPause)
{
  HandleId movie = Open("steps.ogv");
  ASSERT_NE(movie, -1);
  StartMovie(movie, 3, 0);
  const struct { double seconds; int frame; } clock[] = {{2.95, 29}, {3.05, 0}, {4.25, 12}, {9.1, 1}, {10.75, 17}};
  for (const auto& c : clock) {
    SetClock(c.seconds);
    UpdateMovieFrame(movie, 0);
    EXPECT_EQ(g_shown.frame, c.frame) << c.seconds << " s";
    EXPECT_EQ(GetTheoraCurrentFrame(m->decoder), c.frame);
  }
  EXPECT_EQ(PauseMovie(movie, 0), 0);
  EXPECT_EQ(m->playRequested, 0);
  SetClock(12.25);  // the clock moves on while paused
  EXPECT_EQ(StartMovie(movie, -1, 0), 0);
  EXPECT_EQ(m->playType, 3);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(g_shown.frame, 17) << "the clock continues from the frame on screen";
}

TEST_F(MovieHandleTest, DeactivationKeepsThePlayRequestAndAnExplicitPauseDoesNot)
{
  HandleId movie = Open("steps.ogv");
  ASSERT_NE(movie, -1);
  StartMovie(movie, 1, 0);
  EXPECT_EQ(PauseAllMovies(), 0);
  EXPECT_EQ(m->paused, 1);
  EXPECT_EQ(m->playRequested, 1);
  EXPECT_EQ(ResumeAllMovies(), 0);
  EXPECT_EQ(m->paused, 0);
  PauseMovie(movie, 0);
  ResumeAllMovies();
  EXPECT_EQ(m->paused, 1);
  EXPECT_EQ(StartMovie(movie, -1, 1), 0) << "resume-only does nothing for a movie nobody wants playing";
  EXPECT_EQ(m->paused, 1);
}

TEST_F(MovieHandleTest, MovieWithSoundFollowsItsSoundAndHoldsItsLastFrame)
{
  HandleId movie = Open("steps_audio.ogv");
  ASSERT_NE(movie, -1);
  if (m->audio == -1) GTEST_SKIP() << "no DirectSound here";
  StartMovie(movie, 1, 0);
  // Wine's null sound device plays faster than real time: wait by the sound's own position.
  while (GetSoundPlayTimeMs(m->audio) < 300 && IsSoundHandlePlaying(m->audio) == 1) {
    PumpMessages();
    ProcessAllStreamSounds();
    Sleep(1);
  }
  int before = GetSoundPlayTimeMs(m->audio);
  UpdateMovieFrame(movie, 0);
  int after = GetSoundPlayTimeMs(m->audio);
  EXPECT_GE(before, 300);
  EXPECT_GE(g_shown.frame, before * 10 / 1000);
  EXPECT_LE(g_shown.frame, after * 10 / 1000);
  SetClock(60.0);  // the wall clock plays no part while there is sound
  UpdateMovieFrame(movie, 0);
  EXPECT_LE(g_shown.frame, GetSoundPlayTimeMs(m->audio) * 10 / 1000 + 1);
  while (IsSoundHandlePlaying(m->audio) == 1) {
    PumpMessages();
    ProcessAllStreamSounds();
    Sleep(10);
  }
  for (int i = 0; i < 3; i++) UpdateMovieFrame(movie, 0);
  EXPECT_EQ(g_shown.frame, 29);
  EXPECT_EQ(m->paused, 0) << "a movie with sound is never ended by its clock";
}

// A Vorbis track at a rate DirectSound does not take is refused as the movie opens, with the
// line naming the rate; the movie opens without sound and runs by its own clock.
TEST_F(MovieHandleTest, SoundAtARateDirectSoundRefusesLeavesTheMovieSilent)
{
  std::ifstream in("steps_audio.ogv", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> refused = WithVorbisRate(file, 16785216);
  ASSERT_NE(refused, file);
  std::ofstream("steps_rate.ogv", std::ios::binary).write(reinterpret_cast<const char*>(refused.data()), refused.size());
  HandleId sounding = Open("steps_audio.ogv");
  ASSERT_NE(sounding, -1);
  if (m->audio == -1) GTEST_SKIP() << "no DirectSound here";
  DeleteHandle(sounding);
  size_t logged = ReadLogWithoutTimes().size();
  HandleId movie = Open("steps_rate.ogv");
  ASSERT_NE(movie, -1);
  EXPECT_EQ(m->audio, -1);
  EXPECT_NE(ReadLogWithoutTimes().find("サンプリングレート 16785216Hz", logged), std::string::npos);
  EXPECT_EQ(StartMovie(movie, 1, 0), 0);
  SetClock(7.0);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(g_shown.frame, 29);
  UpdateMovieFrame(movie, 0);
  EXPECT_EQ(m->paused, 1) << "ended by its clock";
}

TEST_F(MovieHandleTest, BadHandlesAreRefused)
{
  HandleId movie = Open("steps.ogv");
  ASSERT_NE(movie, -1);
  HandleId deleted = Open("steps.ogv");
  DeleteHandle(deleted);
  HandleId wrongType = (movie & ~kHandleTypeBits) | (3 << 26);
  for (HandleId bad : {-1, deleted, wrongType, movie + 1}) {
    EXPECT_EQ(GetMovieRecord(bad), nullptr) << std::hex << bad;
    EXPECT_EQ(StartMovie(bad, 1, 0), -1);
    EXPECT_EQ(PauseMovie(bad, 0), -1);
    EXPECT_EQ(UpdateMovieFrame(bad, 0), -1);
    EXPECT_EQ(SetMovieFrameCallback(bad, ShowFrame, 0), -1);
    EXPECT_EQ(InvalidateMovieSurface(bad), -1);
  }
  EXPECT_EQ(SetupMovieHandles(), -1);
  EXPECT_EQ(IsMovieSystemReady(), 0);
  BeginHandleAsyncLoad(movie, 0);
  EXPECT_EQ(GetMovieRecord(movie), nullptr) << "a movie still loading is not to be touched";
  EndHandleAsyncLoad(movie);
  EXPECT_NE(GetMovieRecord(movie), nullptr);
}

TEST_F(MovieHandleTest, DamagedClipsOpenOrFailCleanly)
{
  for (const char* name : {"truncated.ogv", "damaged.ogv"}) {
    HandleId movie = Open(name);
    if (movie == -1) {
      EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0) << name;
      continue;
    }
    StartMovie(movie, 3, 0);
    for (double seconds : {0.5, 1.7, 2.9, 3.3, 0.1}) {
      SetClock(seconds);
      EXPECT_EQ(UpdateMovieFrame(movie, 0), 0) << name;
    }
    DeleteHandle(movie);
  }
}

TEST_F(MovieHandleTest, DeletingAMovieEndsItsThreadAndSound)
{
  HandleId movie = Open("steps_audio.ogv");
  ASSERT_NE(movie, -1);
  HandleId audio = m->audio;
  StartMovie(movie, 1, 0);
  EXPECT_EQ(DeleteHandle(movie), 0);
  EXPECT_EQ(GetMovieRecord(movie), nullptr);
  if (audio != -1) {
    EXPECT_EQ(IsSoundHandlePlaying(audio), -1) << "the movie's sound went with it";
  }
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
}

}  // namespace
