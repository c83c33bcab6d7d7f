// DirectShow playback: the movie renderer's media-type checks and frame copies on samples of
// the system's memory allocator, an MJPEG AVI played through Wine's graph into our renderer,
// the temporary copy of a movie only the engine's stream functions reach (and its removal at
// deletion and after a crash), and a file no path can play.
#include "tests/movie/movie_fixture.h"
#include "tests/support/engine_test.h"
#include "tests/core/qva_fixtures.h"
#include "core/engine.h"
#include "core/handles_local.h"
#include <amvideo.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- Media types and samples -------------------------------------------------------------

struct VideoType {
  AM_MEDIA_TYPE type = {};
  VIDEOINFOHEADER info = {};
  VideoType(const GUID& subtype, LONG width, LONG height, const GUID& format = FORMAT_VideoInfo)
  {
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = format;
    type.cbFormat = sizeof info;
    type.pbFormat = reinterpret_cast<BYTE*>(&info);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
  }
};

const GUID kNv11 = {0x3131564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Samples from the system's memory allocator, as an upstream filter would deliver them.
struct SampleSource {
  IMemAllocator* allocator = nullptr;
  SampleSource()
  {
    CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    ALLOCATOR_PROPERTIES want = {1, 1 << 16, 1, 0}, got = {};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
  }
  ~SampleSource()
  {
    allocator->Decommit();
    allocator->Release();
  }
  IMediaSample* Make(const std::vector<uint8_t>& bytes)
  {
    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength((long)bytes.size());
    return sample;
  }
};

class MovieRendererTest : public MovieEngineTest {
 protected:
  void SetUp() override { renderer = CreateMovieRenderer(nullptr, &created); }
  void TearDown() override
  {
    if (renderer) renderer->Release();
  }
  HRESULT created = E_FAIL;
  MovieRenderer* renderer = nullptr;
};

TEST_F(MovieRendererTest, MediaTypeChecksTakeOnlyTheEightSubtypesInVideoInfo)
{
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(renderer->CheckMediaType(nullptr), E_POINTER);
  const struct { GUID subtype; int32_t index; } accepted[] = {
      {MEDIASUBTYPE_RGB24, 0}, {MEDIASUBTYPE_RGB32, 1}, {MEDIASUBTYPE_YV12, 2}, {MEDIASUBTYPE_NV12, 3},
      {MEDIASUBTYPE_YUY2, 4},  {MEDIASUBTYPE_UYVY, 5},  {MEDIASUBTYPE_YVYU, 6}, {kNv11, 7}};
  for (const auto& a : accepted) {
    VideoType video(a.subtype, 64, 48);
    EXPECT_EQ(renderer->CheckMediaType(&video.type), S_OK) << a.index;
    EXPECT_EQ(renderer->SubtypeIndex(), a.index);
  }
  VideoType rgb565(MEDIASUBTYPE_RGB565, 64, 48), info2(MEDIASUBTYPE_RGB32, 64, 48, FORMAT_VideoInfo2);
  VideoType audio(MEDIASUBTYPE_RGB32, 64, 48), shortBlock(MEDIASUBTYPE_RGB32, 64, 48);
  audio.type.majortype = MEDIATYPE_Audio;
  shortBlock.type.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  EXPECT_EQ(renderer->CheckMediaType(&rgb565.type), E_FAIL);
  EXPECT_EQ(renderer->CheckMediaType(&info2.type), E_INVALIDARG);
  EXPECT_EQ(renderer->CheckMediaType(&audio.type), E_FAIL);
  EXPECT_EQ(renderer->CheckMediaType(&shortBlock.type), E_INVALIDARG);
}

TEST_F(MovieRendererTest, MediaTypeSizesTheFrameBufferAndKeepsEarlierOnes)
{
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->Frame(), nullptr);
  const struct { GUID subtype; LONG width, height; int32_t pitch; } cases[] = {
      {MEDIASUBTYPE_RGB24, 641, 3, 1924}, {MEDIASUBTYPE_RGB32, 641, -3, 2564}, {MEDIASUBTYPE_YUY2, 64, 48, 256}};
  const MovieFrameBuffer* earlier = nullptr;
  for (const auto& c : cases) {
    VideoType video(c.subtype, c.width, c.height);
    EXPECT_EQ(renderer->SetMediaType(&video.type), S_OK);
    const MovieFrameBuffer* frame = renderer->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->pitch, c.pitch);
    EXPECT_EQ(frame->height, c.height < 0 ? -c.height : c.height);
    // A frame the main thread may still read survives the change.
    EXPECT_EQ(frame->older, earlier);
    if (earlier) memset(earlier->pixels, 1, (size_t)earlier->pitch * earlier->height);  // still ours to touch
    earlier = frame;
  }
  VideoType huge(MEDIASUBTYPE_RGB32, 1 << 20, 1 << 20), empty(MEDIASUBTYPE_RGB32, 0, 48);
  EXPECT_NE(renderer->SetMediaType(&huge.type), S_OK);
  EXPECT_NE(renderer->SetMediaType(&empty.type), S_OK);
  EXPECT_EQ(renderer->Frame(), earlier);
}

TEST_F(MovieRendererTest, SamplesLandTopRowFirstAndShortOnesAreDropped)
{
  ASSERT_NE(renderer, nullptr);
  SampleSource samples;
  EXPECT_EQ(renderer->DoRenderSample(nullptr), E_POINTER);

  VideoType bottomUp(MEDIASUBTYPE_RGB32, 2, 2);
  renderer->SetMediaType(&bottomUp.type);
  std::vector<uint8_t> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};  // bottom row first
  IMediaSample* sample = samples.Make(rows);
  EXPECT_EQ(renderer->DoRenderSample(sample), S_OK);
  sample->Release();
  const MovieFrameBuffer* frame = renderer->TakeNewFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(frame->pixels, frame->pixels + 16),
            (std::vector<uint8_t>{3, 3, 3, 3, 4, 4, 4, 4, 1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(renderer->TakeNewFrame(), nullptr) << "the flag is taken once";

  VideoType yuy2(MEDIASUBTYPE_YUY2, 4, 2);
  renderer->SetMediaType(&yuy2.type);
  std::vector<uint8_t> packed = {40, 90, 60, 200, 80, 110, 100, 150, 120, 130, 140, 170, 160, 20, 180, 240};
  PixelImage reference = {};
  CreateXrgb32Image(4, 2, &reference);
  CopyYUY2FrameToImage(packed.data(), 4, 2, &reference);
  sample = samples.Make(packed);
  renderer->DoRenderSample(sample);
  sample->Release();
  frame = renderer->TakeNewFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(frame->pixels, frame->pixels + 32), std::vector<uint8_t>(reference.pixels, reference.pixels + 32))
      << "converted, never flipped";
  ReleaseImage(&reference);

  sample = samples.Make(std::vector<uint8_t>(15, 7));  // one byte short of a 4 x 2 YUY2 frame
  renderer->DoRenderSample(sample);
  sample->Release();
  EXPECT_EQ(renderer->TakeNewFrame(), nullptr);
}

// ---- Playing through the graph -----------------------------------------------------------

struct FrameLog {
  int calls = 0;
  Rgb centre = {};
  int32_t width = 0, height = 0;
};
FrameLog g_frames;

int NoteFrame(MovieHandleRecord* m, int32_t userData)
{
  EXPECT_EQ(userData, 77);
  g_frames.calls++;
  g_frames.width = m->currentImage->width;
  g_frames.height = m->currentImage->height;
  g_frames.centre = PixelAt(m->currentImage, m->currentImage->width / 2, m->currentImage->height / 2);
  return 0;
}

// Updates the movie every few milliseconds until done(), for a minute at most.
template <class Done>
void PlayUntil(HandleId movie, Done done)
{
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(5)) {
    PumpMessages();
    UpdateMovieFrame(movie, 0);
    if (done()) return;
  }
  ADD_FAILURE() << "the movie did not get there in a minute";
}

class MovieDirectShowTest : public MovieEngineTest {};

TEST_F(MovieDirectShowTest, AviPlaysIntoTheRendererToItsEnd)
{
  int32_t width = 0, height = 0;
  HandleId movie = OpenMovieFile(nullptr, "clip.avi", &width, &height, 0, 0);
  ASSERT_NE(movie, -1) << ReadLogWithoutTimes();
  MovieHandleRecord* m = GetMovieRecord(movie);
  EXPECT_EQ(m->theora, 0);
  EXPECT_EQ(m->tempFile, 0) << "a file the graph opens by its path needs no copy";
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(m->paused, 1);
  EXPECT_GT(m->stopPosition, 0);
  g_frames = FrameLog{};
  SetMovieFrameCallback(movie, NoteFrame, 77);
  EXPECT_EQ(StartMovie(movie, 1, 0), 0);
  PlayUntil(movie, [&] { return m->paused == 1; });  // the two-second clip's end
  EXPECT_EQ(m->playRequested, 0);
  EXPECT_GT(g_frames.calls, 0);
  EXPECT_EQ(g_frames.width, 64);
  EXPECT_EQ(g_frames.height, 48);
  EXPECT_GT(g_frames.centre.red, 200);  // the clip is red
  EXPECT_LT(g_frames.centre.green, 50);
  EXPECT_LT(g_frames.centre.blue, 50);
  EXPECT_EQ(m->pixelsBorrowed, 1);
  PauseAllMovies();
  ResumeAllMovies();
  EXPECT_EQ(m->paused, 1) << "an ended movie stays ended";
}

// GStreamer's avimux writes PCM of more than two channels in the extensible form naming no
// speaker, which the platform's graph plays: a clip of each count from 1 to 8 plays to its end.
TEST_F(MovieDirectShowTest, AvimuxSoundOfOneToEightChannelsPlays)
{
  for (int channels = 1; channels <= 8; ++channels) {
    std::string name = "clip_sound_" + std::to_string(channels) + "ch.avi";
    SCOPED_TRACE(name);
    int32_t width = 0, height = 0;
    HandleId movie = OpenMovieFile(nullptr, name.c_str(), &width, &height, 0, 0);
    ASSERT_NE(movie, -1) << ReadLogWithoutTimes();
    MovieHandleRecord* m = GetMovieRecord(movie);
    EXPECT_EQ(StartMovie(movie, 1, 0), 0);
    PlayUntil(movie, [&] { return m->paused == 1; });
    EXPECT_EQ(m->playRequested, 0);
    EXPECT_EQ(DeleteHandle(movie), 0);
  }
}

TEST_F(MovieDirectShowTest, LoopingAviRewindsAtItsEnd)
{
  HandleId movie = OpenMovieFile(nullptr, "clip.avi", nullptr, nullptr, 0, 0);
  ASSERT_NE(movie, -1);
  MovieHandleRecord* m = GetMovieRecord(movie);
  g_frames = FrameLog{};
  SetMovieFrameCallback(movie, NoteFrame, 77);
  StartMovie(movie, 3, 0);
  LONGLONG position = 0, highest = 0;
  PlayUntil(movie, [&] {  // past its middle, then back near its start
    m->seeking->GetCurrentPosition(&position);
    if (position > highest) highest = position;
    return highest > m->stopPosition / 2 && position < highest / 2;
  });
  EXPECT_EQ(m->paused, 0);
  PauseMovie(movie, 0);
  EXPECT_EQ(m->paused, 1);
  EXPECT_EQ(m->playRequested, 0);
}

// ---- A graph that never stops ------------------------------------------------------------

// A filter whose stop from a running graph waits until the test lets it go, as the platform's
// parser can wait for ever; it tells when it is destroyed.
class StopBlockingFilter : public DsFilter {
 public:
  StopBlockingFilter(HANDLE release, HANDLE gone) : DsFilter(CLSID_NULL), release_(release), gone_(gone) {}
  ~StopBlockingFilter() override { SetEvent(gone_); }
  STDMETHODIMP Stop() override
  {
    if (state_ != State_Stopped) WaitForSingleObject(release_, INFINITE);
    return DsFilter::Stop();
  }
  int PinCount() override { return 0; }
  DsPin* PinAt(int) override { return nullptr; }

 private:
  HANDLE release_, gone_;
};

DWORD WINAPI DeleteMovieOnThread(void* movie)
{
  DeleteHandle((HandleId)(intptr_t)movie);
  return 0;
}

// A running graph in a movie record, as opening leaves it.
void PutRunningGraph(MovieHandleRecord* m, DsFilter* filter)
{
  ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                            reinterpret_cast<void**>(&m->graph)));
  ASSERT_HRESULT_SUCCEEDED(m->graph->AddFilter(filter, L"StopBlocking"));
  ASSERT_HRESULT_SUCCEEDED(m->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m->control)));
  ASSERT_HRESULT_SUCCEEDED(m->graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m->seeking)));
  ASSERT_HRESULT_SUCCEEDED(m->graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m->basicAudio)));
  ASSERT_HRESULT_SUCCEEDED(m->control->Run());
}

// The delete gives the stop up after the graph's time limit and goes on; the graph is released
// on its own thread once the stop returns.
TEST_F(MovieDirectShowTest, DeletingAMovieWhoseGraphNeverStopsGoesOn)
{
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr), gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* filter = new StopBlockingFilter(release, gone);
  HandleId movie = CreateHandle(kHandleTypeMovie, -1);
  MovieHandleRecord* m = GetMovieRecord(movie);
  ASSERT_NE(m, nullptr);
  m->audio = -1;
  PutRunningGraph(m, filter);
  filter->Release();  // the graph holds it now
  uint32_t oldLimit = SetGraphTimeLimitMs(300);
  HANDLE thread = CreateThread(nullptr, 0, DeleteMovieOnThread, (void*)(intptr_t)movie, 0, nullptr);
  // Far past the limit: a delete still inside the stop then has waited on it.
  bool deleted = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(deleted) << "the delete waited on the graph's stop";
  EXPECT_EQ(WaitForSingleObject(gone, 0), WAIT_TIMEOUT) << "the graph is still its stop's";
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(gone, 60000), WAIT_OBJECT_0) << "the given-up graph is released when its stop returns";
  WaitForSingleObject(thread, INFINITE);
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  EXPECT_NE(ReadLogWithoutTimes().find("ムービーのグラフの停止が時間内に終わらないので打ち切りました"), std::string::npos);
  SetGraphTimeLimitMs(oldLimit);
  CloseHandle(thread);
  CloseHandle(release);
  CloseHandle(gone);
}

// ---- Movies only the engine's stream functions reach -------------------------------------

std::string Narrow(const wchar_t* wide)
{
  char buffer[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

int64_t FileSize(const wchar_t* path)
{
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
  return ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

std::string JournalText()
{
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  lstrcatW(path, L"QovraMovieCopies.txt");
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int CountTempCopies()
{
  wchar_t pattern[MAX_PATH];
  GetTempPathW(MAX_PATH, pattern);
  lstrcatW(pattern, L"tmp*");
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do count++;
  while (FindNextFileW(find, &found));
  FindClose(find);
  return count;
}

TEST_F(MovieDirectShowTest, MovieInsideAnArchiveIsCopiedOnceAndRemovedWithItsHandle)
{
  Vault::Install();
  HandleId movie = OpenMovieFile(nullptr, "vault:clip.avi", nullptr, nullptr, 0, 0);
  Vault::Remove();
  ASSERT_NE(movie, -1) << ReadLogWithoutTimes();
  MovieHandleRecord* m = GetMovieRecord(movie);
  ASSERT_EQ(m->tempFile, 1);
  std::wstring copy = m->path;
  const wchar_t* name = wcsrchr(copy.c_str(), L'\\');
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(wcsncmp(name + 1, L"tmp", 3), 0) << Narrow(copy.c_str());
  std::ifstream original("clip.avi", std::ios::binary | std::ios::ate);
  EXPECT_EQ(FileSize(copy.c_str()), (int64_t)original.tellg());
  EXPECT_NE(JournalText().find(Narrow(copy.c_str())), std::string::npos);
  DeleteHandle(movie);
  EXPECT_FALSE(FileExists(copy.c_str()));
  EXPECT_EQ(JournalText().find(Narrow(copy.c_str())), std::string::npos);
}

// An archive's file whose stream fails as it is copied, past its first chunk of a mebibyte
// (clip.avi with a padding chunk making it longer): the graph would get part of the file, one
// whose last chunk is not whole, so the open is refused and no copy is left. The copies go in a
// temporary folder of the test's own, which no other program of the prefix writes to.
TEST_F(MovieDirectShowTest, AMovieWhoseCopyIsCutShortIsRefusedAndLeavesNoCopy)
{
  std::vector<uint8_t> bytes = ReadFileBytes("clip.avi");
  const uint32_t padding = 3 << 19;
  const uint8_t junk[8] = {'J', 'U', 'N', 'K', 0, 0, 0x18, 0};  // the padding's size, little-endian
  bytes.insert(bytes.end(), junk, junk + 8);
  bytes.resize(bytes.size() + padding);
  uint32_t riffSize = (uint32_t)bytes.size() - 8;
  memcpy(&bytes[4], &riffSize, 4);
  WriteFileBytes("clip_padded.avi", bytes);
  wchar_t folder[MAX_PATH], temp[MAX_PATH];
  GetFullPathNameW(L"cut_short_temp", MAX_PATH, folder, nullptr);
  CreateDirectoryW(folder, nullptr);
  DeleteFileW((std::wstring(folder) + L"\\QovraMovieCopies.txt").c_str());  // an earlier run's
  ASSERT_TRUE(GetEnvironmentVariableW(L"TMP", temp, MAX_PATH));
  SetEnvironmentVariableW(L"TMP", folder);
  static StreamFunctionTable vault;
  Vault::Install();
  vault = *GetStreamFunctions();
  StreamFunctionTable failingCopy = vault;
  failingCopy.read = [](void* buffer, size_t size, size_t count, StreamHandle s) -> size_t {
    return Vault::Ours(s) && vault.tell(s) >= (1 << 20) ? 0 : vault.read(buffer, size, count, s);
  };
  InstallStreamFunctions(&failingCopy);
  size_t before = ReadLogBytes().size();
  HandleId movie = OpenMovieFile(nullptr, "vault:clip_padded.avi", nullptr, nullptr, 0, 0);
  std::string journal = JournalText();
  int copies = CountTempCopies();
  if (movie != -1) DeleteHandle(movie);
  SetEnvironmentVariableW(L"TMP", temp);
  Vault::Remove();
  std::string added = ReadLogBytes().substr(before);
  EXPECT_EQ(movie, -1);
  EXPECT_NE(added.find("ファイル:vault:clip_padded.avi が開けませんでした\r\n"), std::string::npos) << added;
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(journal.find("tmp"), std::string::npos) << journal;
}

// The child opens a movie through a temporary copy and ends without any clean-up, as a
// crash would; the next start-up removes the copy.
TEST_F(MovieDirectShowTest, StartUpAfterACrashRemovesTheCopyLeftBehind)
{
  if (IsChildRun()) {
    Vault::Install();
    HandleId movie = OpenMovieFile(nullptr, "vault:clip.avi", nullptr, nullptr, 0, 0);
    if (movie == -1) ExitProcess(1);
    std::ofstream("orphan.txt", std::ios::binary) << Narrow(GetMovieRecord(movie)->path);
    ExitProcess(3);
  }
  ASSERT_EQ(RunChildTest("MovieDirectShowTest.StartUpAfterACrashRemovesTheCopyLeftBehind"), 3u);
  // The child's window took the activation, and the engine stands still while its own is inactive.
  SetForegroundWindow(GetMainWindow());
  PumpMessages();
  ASSERT_EQ(GetForegroundWindow(), GetMainWindow()) << "the tests after this one play movies";
  std::ifstream orphanFile("orphan.txt", std::ios::binary);
  std::string orphan((std::istreambuf_iterator<char>(orphanFile)), std::istreambuf_iterator<char>());
  wchar_t path[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, orphan.c_str(), -1, path, MAX_PATH);
  ASSERT_TRUE(FileExists(path)) << orphan;
  ShutdownMovieHandles();
  SetupMovieHandles();  // what the engine's start-up calls
  EXPECT_FALSE(FileExists(path)) << orphan;
  EXPECT_EQ(JournalText().find(orphan), std::string::npos);
}

TEST_F(MovieDirectShowTest, FileNoPathCanPlayFailsWithBothLinesAndLeavesNothing)
{
  int copies = CountTempCopies();
  size_t before = ReadLogBytes().size();
  EXPECT_EQ(OpenMovieFile(nullptr, "garbage.bin", nullptr, nullptr, 0, 0), -1);
  std::string added = ReadLogBytes().substr(before);
  EXPECT_NE(added.find("ファイル:garbage.bin が開けませんでした\r\n"), std::string::npos) << added;
  EXPECT_NE(added.find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos) << added;
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  EXPECT_EQ(CountTempCopies(), copies);
}

// A folder with an archive of its name beside it, as a folder is packed while it is worked on:
// `loose` (where given) in the folder as BAD.AVI, and in the archive `packed` under that name, or
// clip.avi under another name where none is given.
std::string LayArchiveBesideFolder(const std::string& folder, const char* loose, const char* packed)
{
  CreateDirectoryA(folder.c_str(), nullptr);
  if (loose) CopyFileA(loose, (folder + "\\BAD.AVI").c_str(), FALSE);
  QvaInputFile file;
  file.path = packed ? "BAD.AVI" : "OTHER.AVI";
  file.data = ReadFileBytes(packed ? packed : "clip.avi");
  WriteFileBytes(folder + ".QVA", WriteQvaArchive({file}, QvaWriteOptions()));
  return folder + "\\BAD.AVI";
}

// The file layer serves the archive's file, and the graph gets exactly those bytes through a
// copy, never the loose file of the same name: one that plays (another picture and size), ones
// the gate refuses (cinepak, which ends the process under Wine, and an index the platform's
// parser waits on for ever), or none at all.
TEST_F(MovieDirectShowTest, AnArchiveBesideALooseFolderServesTheMovieItHolds)
{
  const char* looseFiles[] = {"clip_blue.avi", "cinepak.avi", "cinepak_sound.avi", "index_points_elsewhere.avi", nullptr};
  for (size_t i = 0; i < std::size(looseFiles); ++i) {
    SCOPED_TRACE(looseFiles[i] ? looseFiles[i] : "no loose file");
    std::string path = LayArchiveBesideFolder("SERVED" + std::to_string(i), looseFiles[i], "clip.avi");
    int32_t width = 0, height = 0;
    HandleId movie = OpenMovieFile(nullptr, path.c_str(), &width, &height, 0, 0);
    ASSERT_NE(movie, -1) << ReadLogWithoutTimes();
    MovieHandleRecord* m = GetMovieRecord(movie);
    EXPECT_EQ(m->tempFile, 1);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    g_frames = FrameLog{};
    SetMovieFrameCallback(movie, NoteFrame, 77);
    EXPECT_EQ(StartMovie(movie, 1, 0), 0);
    PlayUntil(movie, [&] { return m->paused == 1; });
    EXPECT_EQ(g_frames.width, 64);
    EXPECT_GT(g_frames.centre.red, 200);  // the archive's clip is red, the loose one blue
    EXPECT_LT(g_frames.centre.blue, 50);
    std::wstring copy = m->path;
    EXPECT_TRUE(ReadFileBytes(Narrow(copy.c_str())) == ReadFileBytes("clip.avi")) << "the copy holds the archive's file";
    EXPECT_EQ(DeleteHandle(movie), 0);
    EXPECT_FALSE(FileExists(copy.c_str()));
  }
}

GraphContentDecision GateDecisionOn(const std::string& path)
{
  StreamSource source = {*GetFileStreamOps(), OpenFileStream(path.c_str(), 0, 1, 0)};
  if (!source.stream) return kGraphContentRefused;
  GraphContentDecision decision = DecideGraphContent(&source, ThisGraphPlatform());
  CloseFileStream(source.stream);
  return decision;
}

// The gate reads a file an archive serves, stored or in compressed blocks, as it reads the same
// file on the disk: every movie fixture, packed, gets the decision the loose file gets.
TEST_F(MovieDirectShowTest, TheGateDecidesAnArchivesFileAsTheDiskFile)
{
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA("*.*", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    std::string name = found.cFileName, kind = name.substr(name.find_last_of('.') + 1);
    if (kind == "avi" || kind == "ogv" || kind == "ogg" || kind == "mp3" || kind == "bin") names.push_back(name);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  ASSERT_GT(names.size(), 30u) << "the fixtures are in the test's folder";
  std::vector<QvaInputFile> files;
  for (const std::string& name : names)
    for (bool compress : {false, true}) {
      QvaInputFile file;
      file.path = (compress ? "PACKED\\" : "STORED\\") + name;
      file.data = ReadFileBytes(name);
      file.compress = compress;
      files.push_back(file);
    }
  WriteFileBytes("GATE.QVA", WriteQvaArchive(files, QvaWriteOptions()));
  for (const std::string& name : names) {
    GraphContentDecision loose = GateDecisionOn(name);
    EXPECT_EQ(GateDecisionOn("GATE\\STORED\\" + name), loose) << name << " stored";
    EXPECT_EQ(GateDecisionOn("GATE\\PACKED\\" + name), loose) << name << " compressed";
  }
}

// A file the archive does not hold is not there for the file layer, and so for the graph: the
// loose file of its name is not opened, and the open is refused at once with the layer's line.
TEST_F(MovieDirectShowTest, AFileAnArchiveLacksIsRefusedThoughLooseBesideIt)
{
  const char* looseFiles[] = {"clip.avi", "cinepak.avi"};
  for (size_t i = 0; i < std::size(looseFiles); ++i) {
    SCOPED_TRACE(looseFiles[i]);
    std::string path = LayArchiveBesideFolder("LACKS" + std::to_string(i), looseFiles[i], nullptr);
    int copies = CountTempCopies();
    size_t before = ReadLogBytes().size();
    EXPECT_EQ(OpenMovieFile(nullptr, path.c_str(), nullptr, nullptr, 0, 0), -1);
    std::string added = ReadLogBytes().substr(before);
    EXPECT_NE(added.find("ＱＶＡファイルの中に指定のファイルは見つかりませんでした\r\n"), std::string::npos) << added;
    EXPECT_NE(added.find("ファイル:" + path + " が開けませんでした\r\n"), std::string::npos) << added;
    EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
    EXPECT_EQ(CountTempCopies(), copies);
  }
}

// Under Wine the platform decodes no cinepak, and ffmpeg's cinepak alone reaches its fallback
// splitter, which ends the process as the graph starts: every cinepak file is refused before any
// graph, beside PCM too, with a line saying why.
TEST_F(MovieDirectShowTest, CinepakIsRefusedUnderWineWithWhy)
{
  ASSERT_EQ(ThisGraphPlatform(), kWineGraphs) << "the tests run under Wine";
  for (const char* name : {"cinepak.avi", "cinepak_sound.avi"}) {
    size_t before = ReadLogBytes().size();
    EXPECT_EQ(OpenMovieFile(nullptr, name, nullptr, nullptr, 0, 0), -1) << name;
    std::string added = ReadLogBytes().substr(before);
    std::string line = std::string("ファイル:") + name + " が開けませんでした（この環境にはシネパックの復号器がありません）\r\n";
    EXPECT_NE(added.find(line), std::string::npos) << added;
  }
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
}

}  // namespace
