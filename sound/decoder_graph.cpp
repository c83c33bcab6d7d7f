// MP3 decoded whole by a DirectShow graph: our memory reader feeds whatever splitter and
// decoder the graph picks, our sample grabber collects the PCM, and the graph's renderer
// is swapped for the null renderer so the graph runs without a clock, as fast as it can.
#include "sound/sound_local.h"
#include "core/engine.h"
#include "dshow/dshow.h"
#include <cstring>
#include <new>

enum { kGrowStep = 1 << 20 };

// Everything one graph run holds; released together on every way out.
struct Mp3Graph {
  uint8_t* file;
  int32_t fileSize;
  Q_CMemStream* stream;
  Q_CMemReader* reader;
  IBaseFilter* nullRenderer;
  IGraphBuilder* graph;
  Q_CSampleGrabber* grabber;
  int32_t lost;  // the PCM block could not grow
};

static void ReleaseMp3Graph(Mp3Graph* g)
{
  if (g->graph) g->graph->Release();
  if (g->grabber) g->grabber->Release();
  if (g->reader) g->reader->Release();
  if (g->nullRenderer) g->nullRenderer->Release();
  delete g->stream;
  MemFree(g->file);
}

// Appends one sample's bytes, growing the block in 1 MiB steps; a block that cannot grow
// is freed and later samples are ignored.
static void AppendGrabbedSamples(void* context, const uint8_t* data, int32_t size)
{
  SoundDecoder* decoder = static_cast<SoundDecoder*>(context);
  MemoryMethodArea* memory = &decoder->memory;
  if (!memory->pcm || size <= 0) return;
  int64_t need = (int64_t)memory->size + size;
  if (need > decoder->blockSize) {
    int64_t grown = decoder->blockSize;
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
    decoder->blockSize = (int32_t)grown;  // capacity while the graph runs
  }
  memcpy(memory->pcm + memory->size, data, size);
  memory->size += size;
}

// The filter the graph chose to render with: an input pin connected, no output pin.
static IBaseFilter* FindChosenRenderer(IGraphBuilder* graph, IBaseFilter* except)
{
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return nullptr;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* in = filter == except ? nullptr : FindPinByDirection(filter, PINDIR_INPUT);
    IPin* out = in ? FindPinByDirection(filter, PINDIR_OUTPUT) : nullptr;
    IPin* peer = nullptr;
    bool chosen = in && !out && SUCCEEDED(in->ConnectedTo(&peer));
    if (peer) peer->Release();
    if (in) in->Release();
    if (out) out->Release();
    if (chosen) break;
    filter->Release();
    filter = nullptr;
  }
  filters->Release();
  return filter;
}

static int SwapInNullRenderer(Mp3Graph* g)
{
  IBaseFilter* renderer = FindChosenRenderer(g->graph, g->nullRenderer);
  if (!renderer) return -1;
  IPin* in = FindPinByDirection(renderer, PINDIR_INPUT);
  IPin* feeder = nullptr;
  IPin* nullIn = FindPinByDirection(g->nullRenderer, PINDIR_INPUT);
  bool ok = in && nullIn && SUCCEEDED(in->ConnectedTo(&feeder)) && SUCCEEDED(g->graph->Disconnect(feeder)) &&
            SUCCEEDED(g->graph->Disconnect(in)) && SUCCEEDED(g->graph->ConnectDirect(feeder, nullIn, nullptr));
  if (feeder) feeder->Release();
  if (nullIn) nullIn->Release();
  if (in) in->Release();
  renderer->Release();
  return ok ? 0 : -1;
}

static int MakeMp3Graph(Mp3Graph* g)
{
  g->stream = new (std::nothrow) Q_CMemStream(g->file, g->fileSize);
  if (!g->stream) return WriteLogLine("MP3変換用 Q_CMemStream の作成に失敗しました");
  g->reader = Q_CMemReader::Create(g->stream, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
  if (!g->reader) return WriteLogLine("MP3変換用 Q_CMemReader の作成に失敗しました");
  if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&g->nullRenderer))))
    return WriteLogLine("MP3変換用 NullRender の作成に失敗しました");
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&g->graph))))
    return WriteLogLine("MP3変換用 IGraphBuilder の作成に失敗しました");
  g->grabber = Q_CSampleGrabber::Create();
  if (!g->grabber) return WriteLogLine("MP3変換用 Q_CSampleGrabber の作成に失敗しました");
  if (FAILED(g->grabber->SetAcceptedType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)))
    return WriteLogLine("サンプルグラバフィルタのメディアタイプの設定に失敗しました");
  if (FAILED(g->graph->AddFilter(g->grabber, L"SampleGrabber")))
    return WriteLogLine("サンプルグラバフィルタのグラフへの追加に失敗しました");
  if (FAILED(g->graph->AddFilter(g->reader, L"MemFile"))) return WriteLogLine("メモリファイルフィルタのグラフへの追加に失敗しました");
  if (FAILED(g->graph->Render(g->reader->PinAt(0)))) return WriteLogLine("グラフの構築に失敗しました");
  if (FAILED(g->graph->AddFilter(g->nullRenderer, L"File Renderer")))
    return WriteLogLine("ヌルレンダラーフィルタのグラフへの追加に失敗しました");
  if (SwapInNullRenderer(g)) return WriteLogLine("既存レンダラーをNullレンダラーと交換する処理が失敗しました");
  return 0;
}

// The grabber's connection decides the output: PCM in a WAVEFORMATEX, nothing else.
static int TakeGrabbedFormat(Mp3Graph* g, WAVEFORMATEX* out)
{
  AM_MEDIA_TYPE type = {};
  if (FAILED(g->grabber->GetConnectedType(&type))) return WriteLogLine("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
  int result = 0;
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.cbFormat < sizeof(PCMWAVEFORMAT) || !wave) {
    result = WriteLogLine("サポート外のストリームフォーマットです。");
  } else if (wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels == 0 || wave->nBlockAlign == 0 || wave->nSamplesPerSec == 0) {
    result = WriteLogLine("サポート外のオーディオフォーマットです。");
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

// Runs the graph without a clock until it completes, pumping messages between waits.
static int RunMp3Graph(Mp3Graph* g)
{
  IMediaFilter* filter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  int result = 0;
  if (FAILED(g->graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))))
    result = WriteLogLine("IMediaFilter の取得に失敗しました");
  else if (FAILED(g->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
    result = WriteLogLine("IMediaControl の取得に失敗しました");
  else if (FAILED(g->graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))))
    result = WriteLogLine("IMediaEvent の取得に失敗しました");
  if (result == 0) {
    filter->SetSyncSource(nullptr);
    result = FAILED(control->Run()) ? WriteLogLine("MP3変換の途中でエラーが発生しました") : 0;
  }
  while (result == 0) {
    long code = 0;
    HRESULT hr = events->WaitForCompletion(100, &code);
    if (hr == S_OK && code == EC_COMPLETE) break;
    if (hr == S_OK || (FAILED(hr) && hr != E_ABORT)) result = WriteLogLine("MP3変換の途中でエラーが発生しました");
    else if (PumpMessagesUnlocked() != 0) result = WriteLogLine("MP3変換の途中でソフトが終了しました");
  }
  if (control) control->Stop();
  if (events) events->Release();
  if (control) control->Release();
  if (filter) filter->Release();
  return result;
}

int OpenMp3GraphDecoder(SoundDecoder* decoder)
{
  Mp3Graph g = {};
  if (ReadSourceWhole(&decoder->source, &g.file, &g.fileSize)) return -1;
  int result = MakeMp3Graph(&g);
  if (result == 0) result = TakeGrabbedFormat(&g, &decoder->format);
  if (result == 0 && FAILED(g.grabber->SetCallback(AppendGrabbedSamples, decoder)))
    result = WriteLogLine("コールバック関数を設定できません");
  int64_t first = (int64_t)g.fileSize * 10;
  MemoryMethodArea* memory = &decoder->memory;
  if (result == 0) {
    memory->pcm = first > INT32_MAX ? nullptr : static_cast<uint8_t*>(MEM_ALLOC(first > 0 ? first : 1));
    decoder->blockSize = (int32_t)(first > 0 ? first : 1);
    if (!memory->pcm) result = WriteLogLine("PCMデータを格納するメモリ領域の確保に失敗しました");
  }
  if (result == 0) result = RunMp3Graph(&g);
  if (result == 0 && !memory->pcm) result = WriteLogLine("PCMデータを格納するメモリ領域の再確保に失敗しました");
  ReleaseMp3Graph(&g);
  if (result != 0) {
    MemFree(memory->pcm);
    *memory = MemoryMethodArea{};
    return -1;
  }
  memory->readPos = 0;
  decoder->method = kMethodMemory;
  decoder->blockSize = decoder->format.nAvgBytesPerSec;
  return 0;
}
