// Our own small DirectShow filter and pin layer: a filter base, input and output pins, a
// memory byte-stream source and a sample grabber. The MP3 sound graph and the movie
// renderer both build on it; nothing here knows about sound or movies.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <evcode.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" const CLSID CLSID_NullRenderer;
struct StreamSource;

// ---- Media types ----------------------------------------------------------------------
int CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from);  // 0, or -1 out of memory
void FreeMediaType(AM_MEDIA_TYPE* type);                           // frees the format block
void DeleteMediaType(AM_MEDIA_TYPE* type);                         // and the record itself
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* from);         // CoTaskMem copy, NULL on failure

class DsFilter;

// ---- Pins -------------------------------------------------------------------------------
// A pin lives inside its filter and shares the filter's reference count.
class DsPin : public IPin {
 public:
  DsPin(DsFilter* filter, PIN_DIRECTION direction, const wchar_t* name);
  virtual ~DsPin();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // What a kind of pin decides: the types it accepts and offers, and the connection's
  // last steps (allocators for a pushing output pin).
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type);  // S_FALSE past the last
  virtual HRESULT CompleteConnect(IPin* peer);
  virtual void BreakConnect();

  IPin* Peer() const { return peer_; }
  const AM_MEDIA_TYPE& Type() const { return type_; }
  bool IsConnected() const { return peer_ != nullptr; }

 protected:
  HRESULT AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type);
  HRESULT TryTypesOf(IPin* receiver, IEnumMediaTypes* types);
  DsFilter* filter_;
  PIN_DIRECTION direction_;
  wchar_t name_[64];
  IPin* peer_;
  AM_MEDIA_TYPE type_;
};

// An input pin that receives pushed samples; Receive is the kind's own.
class DsInputPin : public DsPin, public IMemInputPin {
 public:
  DsInputPin(DsFilter* filter, const wchar_t* name);
  ~DsInputPin() override;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return DsPin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DsPin::Release(); }

  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override;
  STDMETHODIMP ReceiveCanBlock() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  void BreakConnect() override;

 protected:
  IMemAllocator* allocator_;
  volatile LONG flushing_;
};

// An output pin that pushes samples into its peer's IMemInputPin.
class DsOutputPin : public DsPin {
 public:
  DsOutputPin(DsFilter* filter, const wchar_t* name);
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  IMemInputPin* input_;
  IMemAllocator* allocator_;
};

// ---- Filters --------------------------------------------------------------------------
class DsFilter : public IBaseFilter {
 public:
  DsFilter(const CLSID& clsid);
  virtual ~DsFilter();

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual int PinCount() = 0;
  virtual DsPin* PinAt(int index) = 0;
  FILTER_STATE State() const { return state_; }
  // Tells the graph's event sink, when the filter has joined a graph.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

 protected:
  friend class DsPin;
  volatile LONG references_;
  CLSID clsid_;
  FILTER_STATE state_;
  IReferenceClock* clock_;
  IFilterGraph* graph_;  // not held: the graph holds the filter
  wchar_t name_[128];
  CRITICAL_SECTION lock_;
};

// ---- Memory byte-stream source ----------------------------------------------------------
// The bytes a memory reader serves; the caller keeps the block alive.
class Q_CMemStream {
 public:
  Q_CMemStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t Size() const { return size_; }
  // Copies up to length bytes at position; returns the bytes copied.
  int64_t Read(int64_t position, uint8_t* buffer, int64_t length) const;

 private:
  const uint8_t* data_;
  int64_t size_;
};

// A source filter whose one output pin offers a Q_CMemStream as a pulled byte stream.
class Q_CMemReader : public DsFilter {
 public:
  // NULL when out of memory; the stream must outlive the filter.
  static Q_CMemReader* Create(const Q_CMemStream* stream, const GUID& majorType, const GUID& subType);
  int PinCount() override { return 1; }
  DsPin* PinAt(int index) override;

 private:
  Q_CMemReader();
  ~Q_CMemReader() override;
  class ReaderPin;
  ReaderPin* pin_;
};

// ---- Sample grabber -------------------------------------------------------------------
// Called on the streaming thread with each sample's bytes before it goes downstream.
typedef void (*SampleGrabbedCallback)(void* context, const uint8_t* data, int32_t size);

// An in-place filter: one input pin accepting the asked media type, one output pin that
// passes the same samples on.
class Q_CSampleGrabber : public DsFilter {
 public:
  static Q_CSampleGrabber* Create();  // NULL when out of memory
  HRESULT SetAcceptedType(const GUID& majorType, const GUID& subType);
  HRESULT GetConnectedType(AM_MEDIA_TYPE* type);  // VFW_E_NOT_CONNECTED before connection
  HRESULT SetCallback(SampleGrabbedCallback callback, void* context);
  int PinCount() override { return 2; }
  DsPin* PinAt(int index) override;

 private:
  Q_CSampleGrabber();
  ~Q_CSampleGrabber() override;
  class GrabberInput;
  class GrabberOutput;
  GrabberInput* input_;
  GrabberOutput* output_;
  GUID major_, sub_;
  SampleGrabbedCallback callback_;
  void* context_;
};

// The first pin of a filter with the asked direction (AddRef'd), NULL when none.
IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction);

// ---- Renderers a graph chose -------------------------------------------------------------
// Fills `found` with up to `most` renderers (an input pin connected, no output pin) other than
// `except` whose connection has the major type (GUID_NULL: any), AddRef'd; their count.
int FindChosenRenderers(IGraphBuilder* graph, IBaseFilter* except, const GUID& majorType, IBaseFilter** found, int most);
// Connects the pin that feeds the renderer to the null renderer instead; the renderer stays in
// the graph, unconnected.
HRESULT ConnectFeederToNullRenderer(IGraphBuilder* graph, IBaseFilter* renderer, IBaseFilter* nullRenderer);
// Ends the renderer's stream in a new null renderer and takes the renderer out of the graph.
HRESULT SwapForNullRenderer(IGraphBuilder* graph, IBaseFilter* renderer);

// ---- Sound formats DirectSound takes ------------------------------------------------------
// The one rule for every sound format that reaches DirectSound, from the engine's decoders or
// through a graph: what the platform was measured to fail on is refused, what writers write is
// handed on. Refused: rates outside 100 to 200,000 (DSBFREQUENCY_MIN/MAX; rates in the millions
// end the process in the mixer); no channel, or more than 8 for the engine's buffers (a graph
// played the extensible form to 18); samples over 40 bits (41 to 64 end the process) and floats
// other than 32 bits; a block other than one frame or bytes a second other than the rate's
// frames (two readings: the graph plays half the bytes a second as twice as long); an extensible
// mask naming more speakers than channels (a stereo naming three: the graph's Stop never
// returns); an ADPCM block that cannot hold its header (the graph waits for ever where
// GStreamer's libav plug-in decodes it). A graph is handed the file's format as it stands and
// also fails or waits for ever on plain PCM or floats of 3 or 7 channels (plain A-law and mu-law of
// them play), on plain PCM of 9+, on an MS ADPCM block of its
// header and one byte (with the libav plug-in), and on extensible sound in chunks of no whole
// frames whose mask names a speaker past the top centre, or leaves a channel unplaced: such
// masks are refused for a graph, as the gate reads no chunk's size. The engine
// describes its own buffers in the extensible form, so such a file of 3 or 7 plays through it.
// Extensible PCM with mask 0 (GStreamer's avimux, sox) or a mask of its speakers (for a graph,
// to the top centre) plays, and a codec's bytes a second, 0 for a rate that varies (ffmpeg's
// MP3), are not read.
enum SoundFormatFault {
  kSoundFormatFine = 0,
  kSoundFormatRateOrChannels,
  kSoundFormatSampleWidth,
  kSoundFormatFieldsDisagree,  // or too short to hold its fields
  kSoundFormatShortBlock,      // a codec's block shorter than its block header
};
enum SoundFormatUse {
  kSoundForEngineBuffer,  // decoded to PCM into a buffer the engine describes
  kSoundForGraph,         // handed to a graph as the file gives it
};
// `format` holds the first `bytes` bytes of a WAVEFORMATEX or WAVEFORMATEXTENSIBLE (16 at the least).
SoundFormatFault FindSoundFormatFault(const uint8_t* format, size_t bytes, SoundFormatUse use);
// The samples' format tag: an extensible format's sub-format's, 0 when it has none of the form.
uint16_t SoundSampleTag(const uint8_t* format, size_t bytes);
// An extensible format's speakers: those it names and, for channels it leaves unnamed, the usual
// speakers of the count it does not name that come after every named one (WAVE gives channels
// speakers in bit order), in order; channels still left stay unplaced. 0 for a format naming
// none, or naming more than its channels: the usual of the count.
uint32_t SoundSpeakers(const uint8_t* format, size_t bytes);
// The bytes of a codec's block header, which every block holds (ADPCM's); 0 for other tags.
uint32_t SoundBlockHeaderBytes(uint16_t tag, uint32_t channels);

// ---- Graph work with a bound ------------------------------------------------------------
// A graph call may never return on damaged content, so graph work runs on a thread of its
// own in the multithreaded apartment (the engine's main thread's) and the caller gives it
// up after the time limit without progress.
struct GraphJobCalls {
  int (*work)(void* data);      // on the graph thread; its result is the job's
  void (*cleanup)(void* data);  // on the graph thread, for given-up work only: releases data
  int (*betweenWaits)();        // on the caller's thread between waits, may be null; non-zero quits
};
enum { kGraphJobTimedOut = -2, kGraphJobQuit = -3, kGraphJobNoThread = -4 };
// The work's result, or one of the codes above; with TimedOut and Quit the data belongs to the
// job from then on. The progress word, when given, is raised by the work as it gets on.
int RunGraphJob(const GraphJobCalls* calls, void* data, const std::atomic<int32_t>* progress);
uint32_t SetGraphTimeLimitMs(uint32_t limitMs);  // the previous limit; 0 restores the default
// The head of a movie or sound container the platform plays: content a graph may be handed.
// Anything else (an image or WAVE, which the engine reads itself, or unknown data, on which
// the platform's parsers can wait for ever) is refused before any graph.
bool IsGraphContentHead(const uint8_t* head, size_t size);
// What a graph may be handed, read from the source's start (its position is left anywhere):
// a container head the platform plays other than Ogg, which is the engine's own. MPEG, ASF and
// MP3 are taken by their head alone; an AVI only as a file with one reading: each header, index
// and data chunk in its one place as writers write it, lists no deeper than four (writers nest
// three; the walk calls itself once a list), the movie list read to the file's end in an
// unfinished recording (a RIFF or movie list size of 0, all ones or past the file's end, or a
// movie list left empty and open by a recorder killed mid-way, its data behind it), video and
// sound streams the platform sets up (a sound's format within the rule above, for a
// graph), indexes that name chunks inside the file, the chunks they name, and each video
// stream's first picture through each of them and through a scan of the movie lists.
// Under Wine an AVI holding cinepak video is refused whatever stands beside it: the platform's
// graph there never shows a cinepak picture, and where its GStreamer side decodes none of the
// file's other streams (which depends on their data too), its fallback splitter takes the file
// and ends the process at Run or waits for ever. Windows decodes cinepak and is handed it.
enum GraphPlatform { kWindowsGraphs, kWineGraphs };
GraphPlatform ThisGraphPlatform();  // the platform this process runs on, asked once as it starts
enum GraphContentDecision {
  kGraphContentHanded,     // a graph may be handed it
  kGraphContentRefused,    // damaged, read two ways, or of no kind the platform plays
  kGraphContentNoDecoder,  // the platform decodes none of its video (cinepak under Wine)
};
GraphContentDecision DecideGraphContent(const StreamSource* source, GraphPlatform platform);
