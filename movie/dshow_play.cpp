// Movies that the Theora decoder refuses play through a DirectShow graph: our renderer goes
// in first, then the graph renders the file, so the video ends in our renderer and the
// sound in the default audio renderer. The file is opened once through the stream layer, and
// only content a graph may be handed reaches a graph (DecideGraphContent): a damaged image stays
// the image loader's refusal, and unknown data, an Ogg file the Theora decoder refused, an AVI
// whose chunks are not whole and, under Wine, an AVI of cinepak are refused at once. The graph
// then gets exactly the bytes that were checked: a disk file by its path, a file the stream layer
// serves otherwise (from an archive standing in for a folder of the path, beside which a loose
// file of the same name may lie) through a temporary copy of that stream. The graph is built on a
// graph thread with a time limit, since a damaged file can hold the platform's parser for ever.
#include "movie/movie_local.h"
#include <control.h>
#include <cstring>

enum { kCopyChunkBytes = 1 << 20 };

// What one graph job works on: the graph a build makes, filled on the graph thread and moved
// into the movie record when the build ends in time, or the graph a release stops. A given-up
// job's graph is released on the graph thread.
struct MovieGraphBuild {
  MovieHandleRecord parts;  // only the graph fields are used
  wchar_t path[260];
  const char* failure;      // the log line of the step that failed
};

namespace {

// Stops and releases the graph on this thread.
void ReleaseMovieGraph(MovieHandleRecord* m)
{
  if (m->control) m->control->Stop();  // the streaming threads end before the renderer goes
  if (m->basicAudio) m->basicAudio->Release();
  if (m->seeking) m->seeking->Release();
  if (m->control) m->control->Release();
  if (m->graph) m->graph->Release();
  m->basicAudio = nullptr;
  m->seeking = nullptr;
  m->control = nullptr;
  m->graph = nullptr;
  m->renderer = nullptr;  // the graph held its only reference
}

void MoveGraphParts(MovieHandleRecord* to, MovieHandleRecord* from)
{
  to->graph = from->graph;
  to->control = from->control;
  to->seeking = from->seeking;
  to->basicAudio = from->basicAudio;
  to->renderer = from->renderer;
  from->graph = nullptr;
  from->control = nullptr;
  from->seeking = nullptr;
  from->basicAudio = nullptr;
  from->renderer = nullptr;
}

int Fail(MovieGraphBuild* build, const char* line)
{
  build->failure = line;
  return -1;
}

// The renderer joins the graph, which then holds its only reference.
int AddRenderer(MovieHandleRecord* m)
{
  HRESULT result = E_FAIL;
  MovieRenderer* renderer = CreateMovieRenderer(nullptr, &result);
  if (!renderer) return -1;
  HRESULT added = m->graph->AddFilter(renderer, L"MovieRenderer");
  renderer->Release();
  if (FAILED(added)) return -1;
  m->renderer = renderer;
  return 0;
}

const char* QueryGraphInterfaces(MovieHandleRecord* m)
{
  if (FAILED(m->graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m->basicAudio))))
    return "BasicAudio インターフェースの取得に失敗しました\n";
  if (FAILED(m->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m->control))))
    return "IID_IMediaControlインターフェイスの取得に失敗しました\n";
  if (FAILED(m->graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m->seeking))))
    return "IID_IMediaSeekingインターフェイスの取得に失敗しました\n";
  return nullptr;
}

// Our renderer takes one video stream; the graph sends any other to the platform's video
// renderer, whose window would show when the movie runs and take the activation from the
// engine's. Those streams end in null renderers instead.
int EndOtherVideoInNullRenderers(MovieHandleRecord* m)
{
  enum { kMostStreams = 100 };  // an AVI numbers its streams with two digits
  IBaseFilter* renderers[kMostStreams];
  int count = FindChosenRenderers(m->graph, m->renderer, MEDIATYPE_Video, renderers, kMostStreams);
  HRESULT hr = S_OK;
  for (int i = 0; i < count; ++i) {
    if (SUCCEEDED(hr)) hr = SwapForNullRenderer(m->graph, renderers[i]);
    renderers[i]->Release();
  }
  return SUCCEEDED(hr) ? 0 : -1;
}

int MakeMovieGraph(MovieGraphBuild* build)
{
  MovieHandleRecord* m = &build->parts;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&m->graph))))
    return Fail(build, "CLSID_FilterGraph の作成に失敗しました\n");
  if (AddRenderer(m)) return Fail(build, "Could not add renderer filter to graph!\n");
  if (const char* failure = QueryGraphInterfaces(m)) return Fail(build, failure);
  if (FAILED(m->graph->RenderFile(build->path, nullptr))) return -1;
  return EndOtherVideoInNullRenderers(m) ? Fail(build, "Could not add renderer filter to graph!\n") : 0;
}

// On the graph thread; a null failure with -1 means the file could not be rendered. A graph
// that failed is released here, under the job's bound.
int BuildMovieGraph(void* data)
{
  MovieGraphBuild* build = static_cast<MovieGraphBuild*>(data);
  int result = MakeMovieGraph(build);
  if (result != 0) ReleaseMovieGraph(&build->parts);
  return result;
}

int ReleaseGraphOfJob(void* data)
{
  ReleaseMovieGraph(&static_cast<MovieGraphBuild*>(data)->parts);
  return 0;
}

// Releases what the job still holds and frees it: on the graph thread once a given-up job's
// call returns, else on the caller's.
void FreeGraphJob(void* data)
{
  ReleaseGraphOfJob(data);
  MemFree(data);
}

// Builds a graph that renders the wide path on a graph thread of its own and moves it into
// the record: 0, -1 failed (the failure line, if any, set), or kGraphJobTimedOut.
int BuildGraphBounded(MovieHandleRecord* m, const char** failure)
{
  auto* build = static_cast<MovieGraphBuild*>(MEM_ALLOC_ZEROED(sizeof(MovieGraphBuild)));
  if (!build) return -1;
  CopyBytes(build->path, m->path, sizeof build->path);
  static const GraphJobCalls kCalls = {BuildMovieGraph, FreeGraphJob, nullptr};
  int result = RunGraphJob(&kCalls, build, nullptr);
  if (result == kGraphJobTimedOut || result == kGraphJobQuit) {
    WriteLogLine("ムービーのグラフの構築が時間内に終わらないので打ち切りました");
    return kGraphJobTimedOut;
  }
  if (result == 0) MoveGraphParts(m, &build->parts);
  else *failure = build->failure;
  FreeGraphJob(build);
  return result == 0 ? 0 : -1;
}

// Copies the bytes of an open stream into the file in chunks; false when a short read or write
// ended it.
bool CopyStreamToFile(StreamHandle stream, HANDLE file, uint8_t* buffer)
{
  SeekFileStream(stream, 0, SEEK_END);
  int64_t left = TellFileStream(stream);
  SeekFileStream(stream, 0, SEEK_SET);
  while (left > 0) {
    int32_t chunk = left < kCopyChunkBytes ? (int32_t)left : kCopyChunkBytes;
    if (ReadFileStream(buffer, (size_t)chunk, 1, stream) != 1) break;
    DWORD written = 0;
    if (!WriteFile(file, buffer, (DWORD)chunk, &written, nullptr) || written != (DWORD)chunk) break;
    left -= chunk;
  }
  return left == 0;
}

// Makes the temporary copy of the stream and points the record's path at it; -1 when no whole
// copy was made: a part of the file would hand the graph bytes the gate never decided on.
int MakeTemporaryCopy(MovieHandleRecord* m, StreamHandle stream)
{
  uint8_t* buffer = static_cast<uint8_t*>(MEM_ALLOC(kCopyChunkBytes));
  char name[MAX_PATH] = "";
  HANDLE file = buffer ? CreateTempFile(name) : nullptr;
  if (!file) {
    MemFree(buffer);
    return -1;
  }
  MultiByteToWide(932, name, m->path, 260);
  m->tempFile = 1;
  NoteMovieCopy(m->path);
  bool whole = CopyStreamToFile(stream, file, buffer);
  CloseHandle(file);
  MemFree(buffer);
  if (whole) return 0;
  DropTemporaryCopy(m);
  return -1;
}

// Renders a disk file by its path, or else through a temporary copy of the stream: a file the
// stream layer serves from elsewhere is never rendered by its path, which would give the graph
// another file or none, and a disk file the graph cannot open by its path (its name in the
// engine's code page reads otherwise in the system's) gets the copy too. A graph that did not
// finish in time gets no second try: the copy would hang it the same way.
int RenderMovieFile(MovieHandleRecord* m, const char* path, StreamHandle stream, const char** failure)
{
  if (IsFileStreamOnDisk(stream)) {
    MultiByteToWide(GetCodePage(), path, m->path, 260);
    int result = BuildGraphBounded(m, failure);
    if (result != -1 || *failure) return result;
  }
  if (MakeTemporaryCopy(m, stream)) return -1;
  int result = BuildGraphBounded(m, failure);
  if (result != 0) DropTemporaryCopy(m);
  return result;
}

// Decides on the open stream whether a graph may have it, and renders it if so: 0, else -1 with
// the failed step's line, if any.
int RenderCheckedMovie(MovieHandleRecord* m, const char* path, StreamHandle stream, GraphContentDecision* content,
                       const char** failure)
{
  StreamSource source = {*GetFileStreamOps(), stream};
  *content = DecideGraphContent(&source, ThisGraphPlatform());
  return *content == kGraphContentHanded ? RenderMovieFile(m, path, stream, failure) : -1;
}

// The failed step's line, else the file's, saying why where the gate knows it.
void LogMovieOpenFailure(const char* path, const char* failure, GraphContentDecision content)
{
  if (failure) {
    WriteLog(failure);
    return;
  }
  const char* why = content == kGraphContentNoDecoder ? "（この環境にはシネパックの復号器がありません）" : "";
  char line[600];
  FormatText(line, sizeof line, "ファイル:%s が開けませんでした%s\n", path, why);
  WriteLog(line);
}

}  // namespace

void ReleaseMovieGraphBounded(MovieHandleRecord* m)
{
  if (!m->graph) return;
  auto* job = static_cast<MovieGraphBuild*>(MEM_ALLOC_ZEROED(sizeof(MovieGraphBuild)));
  if (!job) {
    ReleaseMovieGraph(m);  // no memory for a job: on this thread
    return;
  }
  MoveGraphParts(&job->parts, m);
  static const GraphJobCalls kCalls = {ReleaseGraphOfJob, FreeGraphJob, nullptr};
  int result = RunGraphJob(&kCalls, job, nullptr);
  if (result == kGraphJobTimedOut || result == kGraphJobQuit)
    WriteLogLine("ムービーのグラフの停止が時間内に終わらないので打ち切りました");
  else
    FreeGraphJob(job);  // released already, or here when no graph thread could be had
}

// A copy that a given-up graph still holds open stays in the journal, so a later start-up
// removes it.
void DropTemporaryCopy(MovieHandleRecord* m)
{
  if (DeleteFileW(m->path)) ForgetMovieCopy(m->path);
  m->tempFile = 0;
}

int OpenMovieWithDirectShow(MovieHandleRecord* m, const char* path, int32_t* width, int32_t* height, int32_t, int32_t)
{
  m->frameImage.pixels = nullptr;
  const char* failure = nullptr;
  GraphContentDecision content = kGraphContentRefused;  // also a file the stream layer cannot open
  StreamHandle stream = OpenFileStream(path, 0, 1, 0);
  int rendered = stream ? RenderCheckedMovie(m, path, stream, &content, &failure) : -1;
  if (stream) CloseFileStream(stream);
  if (rendered != 0) {
    LogMovieOpenFailure(path, failure, content);
    return -1;
  }
  if (FAILED(m->seeking->GetStopPosition(&m->stopPosition))) m->stopPosition = 0;
  const MovieFrameBuffer* frame = m->renderer->Frame();
  m->width = frame ? frame->width : 0;
  m->height = frame ? frame->height : 0;
  if (width) *width = m->width;
  if (height) *height = m->height;
  return 0;
}

namespace {

// Describes the renderer's newest frame in the record's frame image, borrowing its pixels.
void DescribeFrame(MovieHandleRecord* m, const MovieFrameBuffer* frame)
{
  PixelImage* image = &m->frameImage;
  if (frame->subtype == kSubtypeRgb24) InitRgb24ColorFormat(&image->format);
  else InitXrgb32ColorFormat(&image->format);
  image->width = frame->width;
  image->height = frame->height;
  image->pitch = frame->pitch;
  image->pixels = frame->pixels;
  image->mipCount = 1;
  m->pixelsBorrowed = 1;
  m->currentImage = image;
}

// Sets the position of a stopped graph and puts it back in the state it had. The platform's
// graphs can hang in the next Stop after a seek made while running or paused, never after one
// made while stopped.
HRESULT SeekStoppedGraph(MovieHandleRecord* m, LONGLONG position)
{
  OAFilterState state = State_Stopped;
  if (FAILED(m->control->GetState(0, &state))) state = m->paused ? State_Paused : State_Running;
  if (state != State_Stopped) m->control->Stop();
  HRESULT result = m->seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (state == State_Running) m->control->Run();
  else if (state == State_Paused) m->control->Pause();
  return result;
}

// At the stop position a looping movie rewinds and runs on; any other one ends. A paused
// movie is left alone, so a rewind never starts a movie its owner paused.
void CheckMovieEnd(MovieHandleRecord* m)
{
  LONGLONG position = 0;
  if (m->paused || m->stopPosition <= 0 || FAILED(m->seeking->GetCurrentPosition(&position)) || position < m->stopPosition)
    return;
  if (m->playType & 2) {
    SeekStoppedGraph(m, 0);
    return;
  }
  m->playRequested = 0;
  m->paused = 1;
}

}  // namespace

int UpdateDirectShowFrame(MovieHandleRecord* m)
{
  const MovieFrameBuffer* frame = m->renderer ? m->renderer->TakeNewFrame() : nullptr;
  if (frame && m->frameCallback) {
    DescribeFrame(m, frame);
    m->frameCallback(m, m->userData);
  }
  if (m->seeking && m->control) CheckMovieEnd(m);
  return 0;
}

// Frames are counted in the stream's frame duration; a frame past the stop position is refused.
int SeekDirectShowFrame(MovieHandleRecord* m, int32_t frame)
{
  REFERENCE_TIME duration = m->renderer ? m->renderer->FrameDuration() : 0;
  if (!m->seeking || !m->control || duration <= 0 || duration > INT64_MAX / ((int64_t)frame + 1)) return -1;  // the stream's word
  LONGLONG position = (LONGLONG)frame * duration;
  if (m->stopPosition > 0 && position >= m->stopPosition) return -1;
  return SUCCEEDED(SeekStoppedGraph(m, position)) ? 0 : -1;
}
