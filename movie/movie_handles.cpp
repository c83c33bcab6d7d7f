// Movie handles: opening a movie on one of the two back-ends, starting, pausing, the frame
// clock, and deleting. Nothing here starts a movie by itself: a movie opens paused on its
// first frame and plays from the caller's StartMovie.
#include "movie/movie_local.h"
#include "sound/sound.h"
#include <control.h>

// Keeps one record per movie and serves each call by the theora flag set at opening: Theora movies
// go to the decoder, the others to the DirectShow functions. A playing Theora movie is only a
// clock: StartMovie sets playStartUs and starts the sound, and each UpdateMovieFrame works out the
// frame due, moves the decoder there and runs the callback. Two fields hold the play state: paused
// says whether the movie runs now, playRequested whether ResumeAllMovies may restart it. Until
// SetupMovieHandles has run, GetMovieRecord returns null and the calls that take a handle fail
// with -1.
MovieModuleState g_movie;

namespace {

int DestroyMovieRecord(void* record);

}  // namespace

int SetupMovieHandles()
{
  if (g_movie.setUp) return -1;
  if (RegisterHandleType(kHandleTypeMovie, sizeof(MovieHandleRecord), kMaxMovieHandles, nullptr, DestroyMovieRecord,
                         "ムービー"))
    return -1;
  g_movie.setUp = 1;
  // Has to run before this process opens a movie: the clean-up counts journal lines with our own
  // process id as left over, so a later run would take copies still in use.
  RemoveOrphanedMovieCopies();
  return 0;
}

int ShutdownMovieHandles()
{
  if (!g_movie.setUp) return -1;
  UnregisterHandleType(kHandleTypeMovie);
  g_movie.setUp = 0;
  return 0;
}

int IsMovieSystemReady() { return g_movie.setUp ? 0 : -1; }

int GetMovieAlphaSetting(int32_t* setting)
{
  *setting = g_movie.alphaSetting;
  return 0;
}

int SetMovieSurfaceCalls(const MovieSurfaceCalls* calls)
{
  // The table is copied, so the caller need not keep it; null clears all four pointers.
  g_movie.surfaceCalls = calls ? *calls : MovieSurfaceCalls{};
  return 0;
}

MovieHandleRecord* GetMovieRecord(HandleId movie)
{
  if (!g_movie.setUp) return nullptr;
  MovieHandleRecord* record = LookupHandle<MovieHandleRecord>(movie, kHandleTypeMovie);
  // A record with a non-zero asyncLoadCount is refused like a bad handle, so callers get -1 until
  // the count is back at 0.
  if (!record || record->header.asyncLoadCount != 0) return nullptr;
  return record;
}

// ---- Opening -------------------------------------------------------------------------------

namespace {

// Opens the movie's own path a second time as a sound, apart from the stream the decoder reads.
HandleId OpenMovieAudio(const char* path, int32_t worker)
{
  SoundLoadParams params;
  GetDefaultSoundLoadParams(&params);
  params.kind = 3;
  params.skipBits = -5;
  params.olderVorbis = 1;
  return MakeSoundHandleFromFile(&params, path, 1, -1, 0, worker);
}

int OpenWithTheora(MovieHandleRecord* m, const char* path, int32_t worker)
{
  m->fileStream = OpenFileStream(path, 0, 1, 0);
  if (!m->fileStream) return -1;
  m->decoder = OpenTheoraDecoder(GetStreamFunctions(), m->fileStream, kMovieStockFrames, worker);
  if (!m->decoder) {
    // Closed and zeroed here because the record lives on for the DirectShow attempt, and
    // DestroyMovieRecord would otherwise close the stream again.
    CloseFileStream(m->fileStream);
    m->fileStream = 0;
    return -1;
  }
  // A missing sound does not fail the opening: with audio at -1, WantedTheoraFrame goes by elapsed
  // time.
  m->audio = OpenMovieAudio(path, worker);
  TheoraStreamInfo info;
  GetTheoraInfo(m->decoder, &info);
  m->width = info.width;
  m->height = info.height;
  m->theora = 1;
  m->currentImage = GetTheoraImage(m->decoder);
  return 0;
}

}  // namespace

HandleId OpenMovieFile(const int32_t* alphaSetting, const char* path, int32_t* width, int32_t* height, int32_t, int32_t worker)
{
  if (!g_movie.setUp || !path) return -1;
  HandleId handle = CreateHandle(kHandleTypeMovie, -1);
  MovieHandleRecord* m = GetMovieRecord(handle);
  if (!m) return -1;
  m->audio = -1;
  m->alphaSetting = alphaSetting ? *alphaSetting : 0;
  if (OpenWithTheora(m, path, worker) != 0) {
    m->tempFile = 0;
    if (OpenMovieWithDirectShow(m, path, nullptr, nullptr, 0, 0) != 0) {
      WriteLog("ムービーファイルオープン処理時にエラーが発生しました");
      // Runs DestroyMovieRecord, which therefore has to cope with a partly filled record.
      DeleteHandle(handle);
      return -1;
    }
    m->currentImage = &m->frameImage;
  }
  if (width) *width = m->width;
  if (height) *height = m->height;
  // StartMovie does nothing unless paused is set, so a new movie must begin with it.
  m->paused = 1;
  m->playType = 1;
  m->playRequested = 0;
  return handle;
}

// ---- Playing -------------------------------------------------------------------------------

int StartMovie(HandleId movie, int32_t playType, int32_t resumeOnly)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m) return -1;
  if (playType == -1) playType = m->playType;
  if (playType == 0) playType = 1;  // a movie never waits for its own end
  // A movie already running keeps its play type; the new one is ignored.
  if (!m->paused || (resumeOnly == 1 && !m->playRequested)) return 0;
  if (m->theora) {
    TheoraStreamInfo info;
    GetTheoraInfo(m->decoder, &info);
    double shown = 1000000.0 / info.fps * GetTheoraCurrentFrame(m->decoder);
    // Sets the start back by the time already shown. At 25 fps on frame 50 that is 2,000,000 us,
    // so the clock gives frame 50 again at once.
    m->playStartUs = GetTickUs() - (uint64_t)(int64_t)TruncDouble(shown);
    PlaySoundHandle(m->audio, playType, 0);
  } else if (m->control) {
    m->control->Run();
  }
  m->paused = 0;
  m->playType = playType;
  m->playRequested = 1;
  return 0;
}

int PauseMovie(HandleId movie, int32_t keepRequest)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m) return -1;
  if (m->paused) return 0;
  if (m->theora) {
    UpdateMovieFrame(movie, 0);  // while the sound still tells the moment of pausing
    StopSoundHandle(m->audio);
  } else {
    if (!m->control) return 0;
    m->control->Pause();
  }
  m->paused = 1;
  // PauseAllMovies passes keepRequest, leaving the mark that StartMovie checks when resumeOnly is
  // 1.
  if (!keepRequest) m->playRequested = 0;
  return 0;
}

// A Theora movie with sound follows its sound, which cannot be moved: such a movie refuses.
int SeekMovieFrame(HandleId movie, int32_t frame)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m || frame < 0) return -1;
  if (!m->theora) return SeekDirectShowFrame(m, frame);
  TheoraStreamInfo info;
  GetTheoraInfo(m->decoder, &info);
  if (m->audio != -1 || frame >= info.frameCount) return -1;
  SeekTheoraFrame(m->decoder, frame);
  // The clock must move with the decoder, or the next update would leave the frame just sought.
  m->playStartUs = GetTickUs() - (uint64_t)(int64_t)TruncDouble(1000000.0 / info.fps * frame);
  return 0;
}

namespace {

// Calls the operation for every live movie.
int ForEachMovie(int (*operation)(HandleId movie))
{
  if (!g_movie.setUp) return -1;
  // The lambda captures nothing; the operation reaches it through the context pointer.
  ForEachHandle(kHandleTypeMovie, [](void* record, void* context) {
    reinterpret_cast<int (*)(HandleId)>(context)(static_cast<HandleHeader*>(record)->handle);
    return 0;
  }, reinterpret_cast<void*>(operation));
  return 0;
}

}  // namespace

int PauseAllMovies()
{
  return ForEachMovie([](HandleId movie) { return PauseMovie(movie, 1); });
}

int ResumeAllMovies()
{
  return ForEachMovie([](HandleId movie) { return StartMovie(movie, -1, 1); });
}

int SetMovieFrameCallback(HandleId movie, MovieFrameCallback callback, int32_t userData)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m) return -1;
  m->frameCallback = callback;
  m->userData = userData;
  return 0;
}

int RedeliverMovieFrame(HandleId movie)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m) return -1;
  // Marks both converted forms of the frame as out of date; the decoder's position stays.
  if (m->theora) m->decoder->imageCurrent = m->decoder->surfaceCurrent = 0;
  return 0;
}

int InvalidateMovieSurface(HandleId movie)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m) return -1;
  if (m->theora) FlagTheoraSurfaceLost(m->decoder);
  return 0;
}

// ---- The frame clock ----------------------------------------------------------------------

namespace {

// The frame the clock stands on: the audio position when the movie has sound (a looping
// movie wraps with its looping sound), else the time since the play start. A sound that has
// ended reports position 0, so its movie holds the last frame instead.
int64_t WantedTheoraFrame(const MovieHandleRecord* m, const TheoraStreamInfo& info)
{
  int64_t count = info.frameCount;
  if (m->audio != -1) {
    if (IsSoundHandlePlaying(m->audio) == 0) return count - 1;
    int64_t us = (int64_t)GetSoundPlayTimeMs(m->audio) * 1000;
    int64_t frame = (int64_t)((double)us * info.fps / 1000000.0);
    // The sound may outlast the picture: with 100 frames at 30 fps, 5000 ms gives 150, held at 99.
    return frame < count - 1 ? frame : count - 1;
  }
  int64_t elapsed = (int64_t)(GetTickUs() - m->playStartUs);
  int64_t frame = (int64_t)((double)elapsed * info.fps / 1000000.0);
  if (frame < count) return frame < 0 ? 0 : frame;
  // With 100 frames at 25 fps, 4.4 s gives 110: a looping movie shows frame 10, another stays on
  // 99.
  return (m->playType & 2) ? frame % count : count - 1;
}

void UpdateTheoraFrame(MovieHandleRecord* m)
{
  TheoraStreamInfo info;
  GetTheoraInfo(m->decoder, &info);
  if (m->paused) return;
  int64_t wanted = WantedTheoraFrame(m, info);
  int32_t current = GetTheoraCurrentFrame(m->decoder);
  // The decoder is only moved forward, so a smaller wanted frame means a wrap. With 100 frames,
  // going from 98 to 3 advances 100 - 98 + 3 = 5.
  if (wanted > current) AdvanceTheoraFrames(m->decoder, (int32_t)(wanted - current));
  else if (wanted < current) AdvanceTheoraFrames(m->decoder, (int32_t)(info.frameCount - current + wanted));
  else if (wanted == info.frameCount - 1 && !(m->playType & 2) && m->audio == -1) {
    // Reached only when an update finds the last frame already current, so that frame was handed
    // over before the movie stops. Clearing the request keeps ResumeAllMovies from starting it
    // again.
    m->playRequested = 0;
    m->paused = 1;
  }
}

}  // namespace

int UpdateMovieFrame(HandleId movie, int32_t)
{
  MovieHandleRecord* m = GetMovieRecord(movie);
  if (!m) return -1;
  if (!m->theora) return UpdateDirectShowFrame(m);
  UpdateTheoraFrame(m);
  // Runs on each update, even when paused or when the frame has not changed, so a callback must
  // accept the same frame again.
  if (m->frameCallback) m->frameCallback(m, m->userData);
  return 0;
}

// ---- Deleting ------------------------------------------------------------------------------

namespace {

int DestroyMovieRecord(void* record)
{
  MovieHandleRecord* m = static_cast<MovieHandleRecord*>(record);
  // The decoder goes before the stream it reads from.
  if (m->decoder) CloseTheoraDecoder(m->decoder);
  if (m->fileStream) CloseFileStream(m->fileStream);
  if (m->audio != -1 && m->theora) DeleteHandle(m->audio);
  m->decoder = nullptr;
  m->fileStream = 0;
  m->audio = -1;
  // Borrowed pixels belong to the renderer, so only the movie's own are freed.
  if (!m->pixelsBorrowed) MemFree(m->frameImage.pixels);
  m->frameImage.pixels = nullptr;
  // The graph goes before its temporary copy, which it holds open while it lives.
  ReleaseMovieGraphBounded(m);
  if (m->tempFile) DropTemporaryCopy(m);
  return 0;
}

}  // namespace
