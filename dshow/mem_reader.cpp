// A source filter over a block of memory: its pin offers the bytes as a pulled stream
// (IAsyncReader), which is how parsers and splitters read their input.
#include "dshow/dshow.h"
#include <deque>
#include <new>

// Serves a caller's block of memory as the input of a DirectShow graph. A parser connects to the
// single output pin, finds IAsyncReader on it and pulls bytes, either directly with the SyncRead
// calls or by queueing samples with Request and collecting them with WaitForNext. Both ways end in
// this bounded copy, which returns the bytes it delivered: fewer at the end, 0 outside the block.
// The pin keeps only a pointer to the stream, so the stream must outlive the reader.
int64_t Q_CMemStream::Read(int64_t position, uint8_t* buffer, int64_t length) const
{
  if (position < 0 || position >= size_ || length <= 0) return 0;
  // Comparing with the bytes left, rather than testing position + length, cannot overflow for a
  // huge length.
  if (length > size_ - position) length = size_ - position;
  memcpy(buffer, data_ + position, (size_t)length);
  return length;
}

// Sample times of a pulled stream are byte positions in 100 ns units.
static const LONGLONG kUnitsPerByte = 10000000;

class Q_CMemReader::ReaderPin : public DsPin, public IAsyncReader {
 public:
  ReaderPin(DsFilter* filter, const Q_CMemStream* stream, const GUID& major, const GUID& sub)
      : DsPin(filter, PINDIR_OUTPUT, L"Output"), stream_(stream), major_(major), sub_(sub), flushing_(false)
  {
    InitializeCriticalSection(&queueLock_);
    // Manual reset: the event stays set for as long as there is something to collect or a flush is
    // on, and is cleared by hand.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~ReaderPin() override
  {
    CloseHandle(ready_);
    DeleteCriticalSection(&queueLock_);
  }
  bool Usable() const { return ready_ != nullptr; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override
  {
    if (IsEqualIID(iid, IID_IAsyncReader)) {
      *out = static_cast<IAsyncReader*>(this);
      AddRef();
      return S_OK;
    }
    return DsPin::QueryInterface(iid, out);
  }
  // Both bases bring in IUnknown; these overrides make references taken through either interface
  // share DsPin's count.
  STDMETHODIMP_(ULONG) AddRef() override { return DsPin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DsPin::Release(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override
  {
    // The match is exact on both ids: GUID_NULL is no wildcard here.
    return IsEqualGUID(type->majortype, major_) && IsEqualGUID(type->subtype, sub_) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override
  {
    if (index != 0) return S_FALSE;
    // Zeroing leaves the format block null, which agrees with GUID_NULL as the format type and
    // gives the receiver nothing to free.
    memset(type, 0, sizeof *type);
    type->majortype = major_;
    type->subtype = sub_;
    type->formattype = GUID_NULL;
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
    return S_OK;
  }

  STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override
  {
    ALLOCATOR_PROPERTIES want = *props, got = {};
    if (want.cbAlign < 1) want.cbAlign = 1;
    // The parser's own allocator is used if it accepts the wanted properties; otherwise a standard
    // memory allocator is made. Either way the caller receives a reference of its own, hence the
    // AddRef on this path.
    if (preferred && SUCCEEDED(preferred->SetProperties(&want, &got))) {
      preferred->AddRef();
      *actual = preferred;
      return S_OK;
    }
    IMemAllocator* allocator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    if (SUCCEEDED(hr)) hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr)) {
      if (allocator) allocator->Release();
      return hr;
    }
    *actual = allocator;
    return S_OK;
  }

  STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override
  {
    EnterCriticalSection(&queueLock_);
    HRESULT hr = flushing_ ? VFW_E_WRONG_STATE : S_OK;
    if (hr == S_OK) {
      // The queue holds this reference until WaitForNext hands it to the collector along with the
      // sample.
      sample->AddRef();
      queue_.push_back({sample, user});
      SetEvent(ready_);
    }
    LeaveCriticalSection(&queueLock_);
    return hr;
  }

  // Requests are served in order when they are collected; memory never makes them wait.
  STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override
  {
    *sample = nullptr;
    *user = 0;
    if (WaitForSingleObject(ready_, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    EnterCriticalSection(&queueLock_);
    HRESULT hr = VFW_E_WRONG_STATE;
    if (!queue_.empty()) {
      Pending next = queue_.front();
      queue_.pop_front();
      *sample = next.sample;
      *user = next.user;
      // No data is copied until this point. During a flush the sample goes back unfilled with
      // VFW_E_WRONG_STATE, so the parser can still recover what it queued; once the queue is empty
      // the same code comes with a null sample.
      hr = flushing_ ? VFW_E_WRONG_STATE : FillSample(next.sample);
    }
    // While a flush lasts the event must stay set, or a waiter would block instead of learning of
    // the flush.
    if (queue_.empty() && !flushing_) ResetEvent(ready_);
    LeaveCriticalSection(&queueLock_);
    return hr;
  }

  // Fills the sample on the calling thread, past the queue and its flush state.
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override { return FillSample(sample); }

  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override
  {
    if (length < 0) return E_INVALIDARG;
    // A short read still leaves the available bytes in the buffer: 200 bytes asked for at 900 in a
    // 1000-byte stream copies 100 and returns S_FALSE.
    return stream_->Read(position, buffer, length) == length ? S_OK : S_FALSE;
  }

  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override
  {
    *total = *available = stream_->Size();
    return S_OK;
  }

  STDMETHODIMP BeginFlush() override
  {
    EnterCriticalSection(&queueLock_);
    flushing_ = true;
    // Wakes a thread blocked in WaitForNext even when nothing is queued.
    SetEvent(ready_);
    LeaveCriticalSection(&queueLock_);
    return S_OK;
  }

  STDMETHODIMP EndFlush() override
  {
    EnterCriticalSection(&queueLock_);
    flushing_ = false;
    // Requests left over from before the flush keep the event set, so they can still be collected.
    if (queue_.empty()) ResetEvent(ready_);
    LeaveCriticalSection(&queueLock_);
    return S_OK;
  }

 private:
  struct Pending {
    IMediaSample* sample;
    DWORD_PTR user;
  };

  HRESULT FillSample(IMediaSample* sample)
  {
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&buffer))) return E_FAIL;
    // Sample times become byte offsets: start 5120000000 and stop 15360000000 mean bytes 512 to
    // 1536, a length of 1024. A 1000-byte stream then yields 488 bytes, recorded as the actual
    // length, and S_FALSE.
    LONGLONG length = stop / kUnitsPerByte - start / kUnitsPerByte;
    if (length > sample->GetSize()) length = sample->GetSize();
    int64_t got = stream_->Read(start / kUnitsPerByte, buffer, length);
    sample->SetActualDataLength((long)got);
    return got == length ? S_OK : S_FALSE;
  }

  const Q_CMemStream* stream_;
  GUID major_, sub_;
  bool flushing_;
  std::deque<Pending> queue_;
  CRITICAL_SECTION queueLock_;
  HANDLE ready_;
};

// A reader's own class id is no registered class: nothing creates it by id.
static const CLSID kMemReaderClass = {0x5b8e3d21, 0x7c4a, 0x4e61, {0x9a, 0x35, 0x2f, 0x6d, 0x18, 0xc0, 0x4b, 0x97}};

Q_CMemReader::Q_CMemReader() : DsFilter(kMemReaderClass), pin_(nullptr) {}

Q_CMemReader::~Q_CMemReader() { delete pin_; }

Q_CMemReader* Q_CMemReader::Create(const Q_CMemStream* stream, const GUID& majorType, const GUID& subType)
{
  Q_CMemReader* reader = new (std::nothrow) Q_CMemReader();
  if (!reader) return nullptr;
  reader->pin_ = new (std::nothrow) ReaderPin(reader, stream, majorType, subType);
  if (!reader->pin_ || !reader->pin_->Usable()) {
    // Releasing the new reader runs its destructor, which deletes the pin if there is one.
    reader->Release();
    return nullptr;
  }
  return reader;
}

DsPin* Q_CMemReader::PinAt(int index) { return index == 0 ? pin_ : nullptr; }
