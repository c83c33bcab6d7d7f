// MovieRenderer: our own video renderer filter on the project's DirectShow layer. It waits
// for each sample's time on the graph's clock, copies the picture into its frame buffer
// (XRGB32 for YUV subtypes, top row first) and raises a new-frame flag the main thread polls.
#include "movie/movie_local.h"
#include <amvideo.h>
#include <new>

// FOURCC 'NV11' in the media-subtype form; the SDK headers here do not name it.
static const GUID kMediaSubtypeNv11 = {0x3131564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The eight subtypes the renderer takes, in the order they are tested.
static const struct {
  const GUID* subtype;
  int32_t index;
} kSubtypes[] = {
    {&kMediaSubtypeNv11, kSubtypeNv11}, {&MEDIASUBTYPE_YVYU, kSubtypeYvyu}, {&MEDIASUBTYPE_UYVY, kSubtypeUyvy},
    {&MEDIASUBTYPE_YUY2, kSubtypeYuy2}, {&MEDIASUBTYPE_NV12, kSubtypeNv12}, {&MEDIASUBTYPE_YV12, kSubtypeYv12},
    {&MEDIASUBTYPE_RGB32, kSubtypeRgb32}, {&MEDIASUBTYPE_RGB24, kSubtypeRgb24},
};

typedef int (*YuvFrameCopy)(const void* frame, int32_t width, int32_t height, PixelImage* image);
namespace {

// Indexed directly by the subtype's kSubtype value, so the order here must follow those constants.
// DoRenderSample looks in only when IsYuvSubtype holds, so the two leading nulls just keep the YUV
// entries at their places.
const YuvFrameCopy kYuvCopies[] = {nullptr, nullptr, CopyYV12FrameToImage, CopyNV12FrameToImage,
                                          CopyYUY2FrameToImage, CopyUYVYFrameToImage, CopyYVYUFrameToImage,
                                          CopyNV11FrameToImage};

// Returns the constant stored beside the matching GUID, not its position in the table, and -1 for
// a subtype that is not listed. CheckMediaType turns that -1 into a refusal.
int32_t SubtypeIndexOf(const GUID& subtype)
{
  for (const auto& s : kSubtypes)
    if (IsEqualGUID(subtype, *s.subtype)) return s.index;
  return -1;
}

// Relies on the numbering of the constants: the YUV subtypes must run from kSubtypeYv12 upwards,
// with the RGB ones below it.
bool IsYuvSubtype(int32_t index) { return index >= kSubtypeYv12; }

// Bytes a sample of the subtype must hold; 64-bit, since the sizes come from the file.
int64_t SampleBytesNeeded(int32_t subtype, int64_t width, int64_t height, int64_t pitch)
{
  switch (subtype) {
    case kSubtypeRgb24:
    case kSubtypeRgb32: return pitch * height;
    case kSubtypeYuy2:
    case kSubtypeUyvy:
    case kSubtypeYvyu: return width * height * 2;
    // Both layouts carry half as many chroma bytes as luma bytes. For 640 x 480 that is 307200 +
    // 320 * 240 * 2 = 460800 bytes.
    default: return width * height + (width / 2) * (height / 2) * 2;  // 4:2:0 and 4:1:1 both
  }
}

}  // namespace

// ---- The input pin ---------------------------------------------------------------------

class MovieRenderer::InputPin : public DsInputPin {
 public:
  explicit InputPin(MovieRenderer* owner) : DsInputPin(owner, L"In"), owner_(owner) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override { return owner_->CheckMediaType(type); }
  // A failure here, such as a frame larger than the renderer allows, is returned as the result of
  // the connection.
  HRESULT CompleteConnect(IPin*) override { return owner_->SetMediaType(&type_); }
  STDMETHODIMP Receive(IMediaSample* sample) override
  {
    // During a flush the sample is turned away before it can enter the wait for its time; S_FALSE
    // tells the sender to stop delivering.
    if (flushing_) return S_FALSE;
    return owner_->Receive(sample);
  }
  STDMETHODIMP EndOfStream() override { return owner_->EndOfStream(); }
  // S_OK means that Receive may block, which it does: WaitForSampleTime holds the delivering
  // thread until the picture is due.
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  bool Flushing() const { return flushing_ != 0; }

 private:
  // A plain pointer without a reference: the renderer deletes the pin in its destructor, so a
  // counted reference back would keep both alive.
  MovieRenderer* owner_;
};

// ---- Seeking: passed on to the pin that feeds the renderer -------------------------------

class MovieRenderer::Seeking : public IMediaSeeking {
 public:
  explicit Seeking(MovieRenderer* owner) : owner_(owner) {}
  virtual ~Seeking() = default;
  // The three IUnknown methods go to the filter, so this object has no reference count of its own
  // and lives exactly as long as the renderer.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return owner_->QueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return owner_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return owner_->Release(); }

  // Runs one call on the upstream seeking interface, fetched afresh each time so that a changed
  // connection needs no bookkeeping. The reference UpstreamSeeking obtained is dropped after the
  // call. With no connection, or a peer that cannot seek, the answer is E_NOTIMPL.
  template <class Call>
  HRESULT Forward(Call call)
  {
    IMediaSeeking* upstream = owner_->UpstreamSeeking();
    if (!upstream) return E_NOTIMPL;
    HRESULT hr = call(upstream);
    upstream->Release();
    return hr;
  }
  STDMETHODIMP GetCapabilities(DWORD* c) override { return Forward([&](IMediaSeeking* s) { return s->GetCapabilities(c); }); }
  STDMETHODIMP CheckCapabilities(DWORD* c) override { return Forward([&](IMediaSeeking* s) { return s->CheckCapabilities(c); }); }
  STDMETHODIMP IsFormatSupported(const GUID* f) override { return Forward([&](IMediaSeeking* s) { return s->IsFormatSupported(f); }); }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override { return Forward([&](IMediaSeeking* s) { return s->QueryPreferredFormat(f); }); }
  STDMETHODIMP GetTimeFormat(GUID* f) override { return Forward([&](IMediaSeeking* s) { return s->GetTimeFormat(f); }); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return Forward([&](IMediaSeeking* s) { return s->IsUsingTimeFormat(f); }); }
  STDMETHODIMP SetTimeFormat(const GUID* f) override { return Forward([&](IMediaSeeking* s) { return s->SetTimeFormat(f); }); }
  STDMETHODIMP GetDuration(LONGLONG* d) override { return Forward([&](IMediaSeeking* s) { return s->GetDuration(d); }); }
  STDMETHODIMP GetStopPosition(LONGLONG* p) override { return Forward([&](IMediaSeeking* s) { return s->GetStopPosition(p); }); }
  STDMETHODIMP GetCurrentPosition(LONGLONG* p) override { return Forward([&](IMediaSeeking* s) { return s->GetCurrentPosition(p); }); }
  STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s0, const GUID* sf) override
  {
    return Forward([&](IMediaSeeking* s) { return s->ConvertTimeFormat(t, tf, s0, sf); });
  }
  STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* st, DWORD sf) override
  {
    return Forward([&](IMediaSeeking* s) { return s->SetPositions(c, cf, st, sf); });
  }
  STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* st) override { return Forward([&](IMediaSeeking* s) { return s->GetPositions(c, st); }); }
  STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override { return Forward([&](IMediaSeeking* s) { return s->GetAvailable(e, l); }); }
  STDMETHODIMP SetRate(double r) override { return Forward([&](IMediaSeeking* s) { return s->SetRate(r); }); }
  STDMETHODIMP GetRate(double* r) override { return Forward([&](IMediaSeeking* s) { return s->GetRate(r); }); }
  STDMETHODIMP GetPreroll(LONGLONG* p) override { return Forward([&](IMediaSeeking* s) { return s->GetPreroll(p); }); }

 private:
  MovieRenderer* owner_;
};

// The caller owns the reference that comes back and must release it. Null means that the pin is
// unconnected or its peer does not offer IMediaSeeking.
IMediaSeeking* MovieRenderer::UpstreamSeeking()
{
  IPin* peer = pin_->Peer();
  IMediaSeeking* seeking = nullptr;
  if (!peer || FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) return nullptr;
  return seeking;
}

// ---- The filter ------------------------------------------------------------------------

// The class id the renderer reports to the graph.
static const CLSID kMovieRendererClass = {0x71771540, 0x2017, 0x11cf, {0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67}};

// Makes nothing that can fail; CreateMovieRenderer adds the pin, the seeking object and the event
// afterwards, where a failure can be reported.
MovieRenderer::MovieRenderer()
    : DsFilter(kMovieRendererClass), pin_(nullptr), seeking_(nullptr), conversion_(nullptr), subtype_(0), bottomUp_(0),
      width_(0), height_(0), pitch_(0), frameDuration_(0), frame_(nullptr), newFrame_(0), runStart_(0), stateChanged_(nullptr)
{
}

MovieRenderer::~MovieRenderer()
{
  delete pin_;
  delete seeking_;
  // Frees the current buffer and, through the older links, the ones that earlier format changes
  // left behind. The link is read before its node is freed.
  for (MovieFrameBuffer* f = frame_.load(); f;) {
    MovieFrameBuffer* older = f->older;
    MemFree(f->pixels);
    MemFree(f);
    f = older;
  }
  if (conversion_) ReleaseImage(conversion_);
  MemFree(conversion_);
  if (stateChanged_) CloseHandle(stateChanged_);
}

MovieRenderer* CreateMovieRenderer(IUnknown*, HRESULT* result)
{
  MovieRenderer* renderer = new (std::nothrow) MovieRenderer();
  if (!renderer) return nullptr;
  renderer->pin_ = new (std::nothrow) MovieRenderer::InputPin(renderer);
  renderer->seeking_ = new (std::nothrow) MovieRenderer::Seeking(renderer);
  // An auto-reset event, initially unset: each state change ends one wait in WaitForSampleTime,
  // and the event then clears itself.
  renderer->stateChanged_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The destructor copes with a half-built renderer, since deleting null does nothing and the
  // event is tested before it is closed.
  if (!renderer->pin_ || !renderer->seeking_ || !renderer->stateChanged_) {
    renderer->Release();
    return nullptr;
  }
  if (result) *result = S_OK;
  return renderer;
}

STDMETHODIMP MovieRenderer::QueryInterface(REFIID iid, void** out)
{
  // Seeking is a separate object, but its QueryInterface leads back here, so both present
  // themselves as one COM object. The reference is therefore counted on the filter.
  if (IsEqualIID(iid, IID_IMediaSeeking)) {
    *out = static_cast<IMediaSeeking*>(seeking_);
    AddRef();
    return S_OK;
  }
  return DsFilter::QueryInterface(iid, out);
}

DsPin* MovieRenderer::PinAt(int index) { return index == 0 ? pin_ : nullptr; }

STDMETHODIMP MovieRenderer::Stop()
{
  DsFilter::Stop();
  // Signalled after the state has changed, so that a woken WaitForSampleTime reads the new state.
  // The other way round, it could see the old one and go back to sleep.
  SetEvent(stateChanged_);
  return S_OK;
}

STDMETHODIMP MovieRenderer::Pause()
{
  DsFilter::Pause();
  SetEvent(stateChanged_);
  return S_OK;
}

STDMETHODIMP MovieRenderer::Run(REFERENCE_TIME start)
{
  // Must be stored before the state turns to running: a thread waiting with a sample adds it to
  // the sample's time as soon as it sees State_Running, and a stale value would give a wrong due
  // time.
  runStart_ = start;
  DsFilter::Run(start);
  SetEvent(stateChanged_);
  return S_OK;
}

// ---- Media types -----------------------------------------------------------------------

HRESULT MovieRenderer::CheckMediaType(const AM_MEDIA_TYPE* type)
{
  if (!type) return E_POINTER;
  // The sizes are read through VIDEOINFOHEADER, so a type with any other format block is refused,
  // even if its subtype is listed.
  if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Video)) return E_FAIL;
  // The format block comes from upstream: it must hold the header the sizes are read from.
  if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  int32_t index = SubtypeIndexOf(type->subtype);
  if (index < 0) return E_FAIL;
  subtype_ = index;
  return S_OK;
}

// Frames are at most a texture's side in each direction, so every size below fits 32 bits.
HRESULT MovieRenderer::SetMediaType(const AM_MEDIA_TYPE* type)
{
  // The cast relies on CheckMediaType having verified the format type and the block's length.
  const BITMAPINFOHEADER& header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
  // Widened to 64 bits before the sign is changed, because negating the lowest 32-bit value would
  // overflow.
  int64_t width = header.biWidth, height = header.biHeight < 0 ? -(int64_t)header.biHeight : header.biHeight;
  if (width <= 0 || height <= 0 || width > kTheoraMaxSide || height > kTheoraMaxSide) return VFW_E_TYPE_NOT_ACCEPTED;
  subtype_ = SubtypeIndexOf(type->subtype);  // other types may have been checked since this one
  width_ = (int32_t)width;
  height_ = (int32_t)height;
  // A positive height in a bitmap header means that the bottom row is stored first; DoRenderSample
  // then reverses the rows.
  bottomUp_ = header.biHeight >= 0;
  frameDuration_ = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame;
  if (conversion_) ReleaseImage(conversion_);
  MemFree(conversion_);
  conversion_ = nullptr;
  // RGB24 rows are padded to a multiple of four bytes: a width of 5 gives (15 + 3) & ~3 = 16. The
  // rest use four bytes a pixel, YUV included, because the frame buffer holds the converted
  // picture.
  if (subtype_ == kSubtypeRgb24) pitch_ = (3 * width_ + 3) & ~3;
  else pitch_ = 4 * width_;
  if (IsYuvSubtype(subtype_)) {
    // The sign of the height is ignored for YUV; the converted image is taken as top row first.
    bottomUp_ = 0;
    conversion_ = static_cast<PixelImage*>(MEM_ALLOC_ZEROED(sizeof(PixelImage)));
    // If the image cannot be made, the type is still accepted, but conversion_ stays null and
    // DoRenderSample skips the samples.
    if (conversion_ && CreateXrgb32Image(width_, height_, conversion_) != 0) {
      MemFree(conversion_);
      conversion_ = nullptr;
    }
  }
  // Each format gets a new buffer. The previous one is linked behind it rather than freed, because
  // the main thread may still hold the pointer TakeNewFrame gave it.
  MovieFrameBuffer* frame = static_cast<MovieFrameBuffer*>(MEM_ALLOC(sizeof(MovieFrameBuffer)));
  uint8_t* pixels = frame ? static_cast<uint8_t*>(MEM_ALLOC((int64_t)pitch_ * height_)) : nullptr;
  if (pixels) {
    *frame = MovieFrameBuffer{pixels, width_, height_, pitch_, subtype_, frame_.load(std::memory_order_relaxed)};
  } else {
    MemFree(frame);
    frame = nullptr;
  }
  // Cleared before the new buffer is published, so that a flag raised for the old picture is not
  // taken as announcing a buffer nothing has been drawn into.
  newFrame_.store(0, std::memory_order_release);
  if (frame) frame_.store(frame, std::memory_order_release);
  return S_OK;
}

// ---- Samples ---------------------------------------------------------------------------

// Holds the sample until the clock reaches its start time, and while the graph is paused;
// a stop or a flush lets it go unrendered.
HRESULT MovieRenderer::WaitForSampleTime(IMediaSample* sample)
{
  REFERENCE_TIME start = 0, end = 0;
  // A sample without a time stamp counts as due as soon as the graph runs.
  bool timed = SUCCEEDED(sample->GetTime(&start, &end));
  for (;;) {
    // Checked on every turn. Receive reports the S_FALSE to the sender as S_OK, so a flushed
    // sample is dropped without an error.
    if (pin_->Flushing()) return S_FALSE;
    FILTER_STATE state = State();
    if (state == State_Stopped) return VFW_E_WRONG_STATE;
    // The longest single sleep in milliseconds; it bounds how long a flush can go unnoticed, and
    // how long a paused graph sleeps between checks.
    DWORD wait = 10;
    if (state == State_Running) {
      REFERENCE_TIME now = 0;
      // Sample times count from the start of the run, so runStart_ is added before comparing with
      // the clock. A late sample is drawn at once, not dropped.
      if (!timed || !clock_ || FAILED(clock_->GetTime(&now)) || now >= runStart_ + start) return S_OK;
      // Clock units are 100 ns, so 10000 make a millisecond. With runStart_ 50000000, start 400000
      // and now 50350000, 50000 units are left and the wait is 5 ms. A remainder under 1 ms is
      // raised to 1, so the loop does not spin.
      REFERENCE_TIME left = (runStart_ + start - now) / 10000;
      if (left < (REFERENCE_TIME)wait) wait = (DWORD)(left > 0 ? left : 1);
    }
    WaitForSingleObject(stateChanged_, wait);
  }
}

HRESULT MovieRenderer::Receive(IMediaSample* sample)
{
  AM_MEDIA_TYPE* changed = nullptr;
  // S_OK with a type means that the format changes with this very sample, so the buffers are
  // rebuilt before its data is read. The type is the receiver's to free, whether accepted or not.
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    HRESULT hr = CheckMediaType(changed) == S_OK ? SetMediaType(changed) : VFW_E_TYPE_NOT_ACCEPTED;
    DeleteMediaType(changed);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = WaitForSampleTime(sample);
  // Only a stop is passed back as an error; a flush ends in S_OK with nothing drawn.
  if (hr != S_OK) return hr == VFW_E_WRONG_STATE ? hr : S_OK;
  return DoRenderSample(sample);
}

HRESULT MovieRenderer::EndOfStream()
{
  if (State() == State_Running) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

HRESULT MovieRenderer::DoRenderSample(IMediaSample* sample)
{
  if (!sample) return E_POINTER;
  MovieFrameBuffer* frame = frame_.load(std::memory_order_acquire);
  BYTE* data = nullptr;
  // A sample that cannot be drawn is skipped with S_OK, so the stream goes on and the last picture
  // stays. The flag is not raised for it.
  if (!frame || FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  // Compares what the sample really holds with what the format demands, because the copies below
  // read that many bytes without checking further.
  if (sample->GetActualDataLength() < SampleBytesNeeded(subtype_, width_, height_, pitch_)) return S_OK;
  const uint8_t* source = data;
  if (IsYuvSubtype(subtype_)) {
    if (!conversion_) return S_OK;
    kYuvCopies[subtype_](data, width_, height_, conversion_);
    // From here on the picture is XRGB32, and the copy steps through it by pitch_, so the
    // conversion image's rows must lie 4 * width_ bytes apart.
    source = conversion_->pixels;
  }
  if (bottomUp_) {
    // With a height of 480, source row 0 lands in row 479 and source row 479 in row 0.
    for (int32_t r = 0; r < height_; r++)
      CopyBytes(frame->pixels + (intptr_t)(height_ - 1 - r) * pitch_, source + (intptr_t)r * pitch_, pitch_);
  } else {
    CopyBytes(frame->pixels, source, (size_t)pitch_ * height_);
  }
  // Raised only after the last row is written; the release order makes those pixels visible to the
  // thread that takes the flag.
  newFrame_.store(1, std::memory_order_release);
  return S_OK;
}

const MovieFrameBuffer* MovieRenderer::TakeNewFrame()
{
  // Reads and clears the flag in one step, so a picture is handed out once. If several arrive
  // between two polls, the caller gets only the latest. The buffer remains the renderer's and must
  // not be freed by the caller.
  if (!newFrame_.exchange(0, std::memory_order_acq_rel)) return nullptr;
  return frame_.load(std::memory_order_acquire);
}
