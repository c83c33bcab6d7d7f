// MP3 decoded whole by a DirectShow graph: our memory reader feeds whatever splitter and
// decoder the graph picks, our sample grabber collects the PCM, and the graph's renderer
// is swapped for the null renderer so the graph runs without a clock, as fast as it can.
// The graph is built and run on a graph thread that is given up when it stops getting on
// (a damaged file can hold the platform's parser for ever), and it is handed MP3 only.
#include "sound/sound_local.h"
#include "dshow/dshow.h"
#include <cstring>
#include <new>

enum { kGrowStep = 1 << 20 };

// Everything one graph run holds, the PCM it collects included; the graph thread fills it and
// the decoder takes the PCM when the run ends in time. Released together on every way out.
struct Mp3Graph {
  uint8_t* file;
  int32_t fileSize;
  Q_CMemStream* stream;
  Q_CMemReader* reader;
  IBaseFilter* nullRenderer;
  IGraphBuilder* graph;
  Q_CSampleGrabber* grabber;
  WAVEFORMATEX format;
  MemoryMethodArea memory;
  int32_t capacity;                // of the PCM block
  std::atomic<int32_t> progress;   // raised by every sample
  const char* failure;             // the log line of the step that failed
};

namespace {

int Fail(Mp3Graph* g, const char* line)
{
  g->failure = line;
  return -1;
}

void ReleaseMp3Graph(Mp3Graph* g)
{
  if (g->graph) g->graph->Release();
  if (g->grabber) g->grabber->Release();
  if (g->reader) g->reader->Release();
  if (g->nullRenderer) g->nullRenderer->Release();
  delete g->stream;
  MemFree(g->file);
  MemFree(g->memory.pcm);
}

void DeleteMp3Graph(void* data)
{
  Mp3Graph* g = static_cast<Mp3Graph*>(data);
  ReleaseMp3Graph(g);
  delete g;
}

// Appends one sample's bytes, growing the block in 1 MiB steps; a block that cannot grow
// is freed and later samples are ignored.
void AppendGrabbedSamples(void* context, const uint8_t* data, int32_t size)
{
  Mp3Graph* g = static_cast<Mp3Graph*>(context);
  MemoryMethodArea* memory = &g->memory;
  g->progress.fetch_add(1, std::memory_order_acq_rel);
  if (!memory->pcm || size <= 0) return;
  int64_t need = (int64_t)memory->size + size;
  if (need > g->capacity) {
    int64_t grown = g->capacity;
    while (grown < need) grown += kGrowStep;
    uint8_t* bigger = grown > INT32_MAX ? nullptr : static_cast<uint8_t*>(MEM_ALLOC(grown));
    if (!bigger) {
      MemFree(memory->pcm);
      memory->pcm = nullptr;
      return;
    }
    memcpy(bigger, memory->pcm, memory->size);
    MemFree(memory->pcm);
    memory->pcm = bigger;
    g->capacity = (int32_t)grown;
  }
  memcpy(memory->pcm + memory->size, data, size);
  memory->size += size;
}

// The graph's own renderer gives way to the null renderer, which stays unconnected till then.
int SwapInNullRenderer(Mp3Graph* g)
{
  IBaseFilter* renderer = nullptr;
  if (FindChosenRenderers(g->graph, g->nullRenderer, GUID_NULL, &renderer, 1) == 0) return -1;
  HRESULT hr = ConnectFeederToNullRenderer(g->graph, renderer, g->nullRenderer);
  renderer->Release();
  return SUCCEEDED(hr) ? 0 : -1;
}

int MakeMp3Graph(Mp3Graph* g)
{
  g->stream = new (std::nothrow) Q_CMemStream(g->file, g->fileSize);
  if (!g->stream) return Fail(g, "MP3変換用 Q_CMemStream の作成に失敗しました");
  g->reader = Q_CMemReader::Create(g->stream, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
  if (!g->reader) return Fail(g, "MP3変換用 Q_CMemReader の作成に失敗しました");
  if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&g->nullRenderer))))
    return Fail(g, "MP3変換用 NullRender の作成に失敗しました");
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&g->graph))))
    return Fail(g, "MP3変換用 IGraphBuilder の作成に失敗しました");
  g->grabber = Q_CSampleGrabber::Create();
  if (!g->grabber) return Fail(g, "MP3変換用 Q_CSampleGrabber の作成に失敗しました");
  if (FAILED(g->grabber->SetAcceptedType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)))
    return Fail(g, "サンプルグラバフィルタのメディアタイプの設定に失敗しました");
  if (FAILED(g->graph->AddFilter(g->grabber, L"SampleGrabber")))
    return Fail(g, "サンプルグラバフィルタのグラフへの追加に失敗しました");
  if (FAILED(g->graph->AddFilter(g->reader, L"MemFile"))) return Fail(g, "メモリファイルフィルタのグラフへの追加に失敗しました");
  if (FAILED(g->graph->Render(g->reader->PinAt(0)))) return Fail(g, "グラフの構築に失敗しました");
  if (FAILED(g->graph->AddFilter(g->nullRenderer, L"File Renderer")))
    return Fail(g, "ヌルレンダラーフィルタのグラフへの追加に失敗しました");
  if (SwapInNullRenderer(g)) return Fail(g, "既存レンダラーをNullレンダラーと交換する処理が失敗しました");
  return 0;
}

// The grabber's connection decides the output: PCM in a WAVEFORMATEX, nothing else.
int TakeGrabbedFormat(Mp3Graph* g, WAVEFORMATEX* out)
{
  AM_MEDIA_TYPE type = {};
  if (FAILED(g->grabber->GetConnectedType(&type))) return Fail(g, "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
  int result = 0;
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.cbFormat < sizeof(PCMWAVEFORMAT) || !wave) {
    result = Fail(g, "サポート外のストリームフォーマットです。");
  } else if (wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels == 0 || wave->nBlockAlign == 0 || wave->nSamplesPerSec == 0) {
    result = Fail(g, "サポート外のオーディオフォーマットです。");
  } else {
    memset(out, 0, sizeof *out);
    memcpy(out, wave, sizeof(PCMWAVEFORMAT));
    out->wBitsPerSample = (WORD)(out->nBlockAlign / out->nChannels * 8);
    uint64_t average = (uint64_t)out->nSamplesPerSec * out->nBlockAlign;  // a wrapped product is refused by the chain
    out->nAvgBytesPerSec = average > 0xFFFFFFFFu ? 0 : (DWORD)average;
    out->cbSize = 0;
  }
  FreeMediaType(&type);
  return result;
}

// Runs the graph without a clock until it completes.
int RunMp3Graph(Mp3Graph* g)
{
  IMediaFilter* filter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  int result = 0;
  if (FAILED(g->graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))))
    result = Fail(g, "IMediaFilter の取得に失敗しました");
  else if (FAILED(g->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
    result = Fail(g, "IMediaControl の取得に失敗しました");
  else if (FAILED(g->graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))))
    result = Fail(g, "IMediaEvent の取得に失敗しました");
  if (result == 0) {
    filter->SetSyncSource(nullptr);
    result = FAILED(control->Run()) ? Fail(g, "MP3変換の途中でエラーが発生しました") : 0;
  }
  while (result == 0) {
    long code = 0;
    HRESULT hr = events->WaitForCompletion(100, &code);
    if (hr == S_OK && code == EC_COMPLETE) break;
    if (hr == S_OK || (FAILED(hr) && hr != E_ABORT)) result = Fail(g, "MP3変換の途中でエラーが発生しました");
  }
  if (control) control->Stop();
  if (events) events->Release();
  if (control) control->Release();
  if (filter) filter->Release();
  return result;
}

// On the graph thread: builds the graph, takes its format and runs it into the PCM block.
int DecodeOnGraphThread(void* data)
{
  Mp3Graph* g = static_cast<Mp3Graph*>(data);
  if (MakeMp3Graph(g) || TakeGrabbedFormat(g, &g->format)) return -1;
  if (FAILED(g->grabber->SetCallback(AppendGrabbedSamples, g))) return Fail(g, "コールバック関数を設定できません");
  int64_t first = (int64_t)g->fileSize * 10;
  g->memory.pcm = first > INT32_MAX ? nullptr : static_cast<uint8_t*>(MEM_ALLOC(first > 0 ? first : 1));
  g->capacity = (int32_t)(first > 0 ? first : 1);
  if (!g->memory.pcm) return Fail(g, "PCMデータを格納するメモリ領域の確保に失敗しました");
  if (RunMp3Graph(g)) return -1;
  return g->memory.pcm ? 0 : Fail(g, "PCMデータを格納するメモリ領域の再確保に失敗しました");
}

// MP3 only: a frame at the start or right behind an ID3 tag. The graph renders every stream of
// what it is given, and an AVI's video would reach the platform's video renderer, whose window
// takes the activation from the engine's: the load would wait for ever, as the engine waits
// while inactive.
bool StartsWithMp3Frame(const StreamSource* source)
{
  uint8_t head[10] = {}, frame[4];
  if (SourceSeek(source, 0, SEEK_SET) || SourceRead(source, head, sizeof head) < 4) return false;
  int64_t first = Id3v2Length(head, sizeof head);
  if (first > INT32_MAX || SourceSeek(source, (int32_t)first, SEEK_SET) || SourceRead(source, frame, 4) != 4) return false;
  Mp3FrameInfo info;
  return ParseMp3FrameHeader(frame, &info) == 0 && info.frameBytes > 0;
}

// The decoder takes the format and the PCM of a run that ended in time.
int TakeDecodedPcm(SoundDecoder* decoder, Mp3Graph* g)
{
  decoder->format = g->format;
  decoder->memory = g->memory;
  decoder->memory.readPos = 0;
  g->memory = MemoryMethodArea{};
  decoder->method = kMethodMemory;
  decoder->blockSize = decoder->format.nAvgBytesPerSec;
  return 0;
}

}  // namespace

int OpenMp3GraphDecoder(SoundDecoder* decoder)
{
  Mp3Graph* g = new (std::nothrow) Mp3Graph();
  if (!g) return -1;
  if (!StartsWithMp3Frame(&decoder->source) || ReadSourceWhole(&decoder->source, &g->file, &g->fileSize)) {
    DeleteMp3Graph(g);
    return -1;
  }
  static const GraphJobCalls kCalls = {DecodeOnGraphThread, DeleteMp3Graph, PumpMessagesUnlocked};
  int result = RunGraphJob(&kCalls, g, &g->progress);
  if (result == kGraphJobQuit) return WriteLogLine("MP3変換の途中でソフトが終了しました");
  if (result == kGraphJobTimedOut) return WriteLogLine("MP3変換の途中でエラーが発生しました");
  if (result == 0) TakeDecodedPcm(decoder, g);
  else if (g->failure) WriteLogLine("%s", g->failure);
  DeleteMp3Graph(g);
  return result == 0 ? 0 : -1;
}
