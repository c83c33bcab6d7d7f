// The filter and pin base of our DirectShow layer: connection handshakes, enumerators,
// states and media-type records. Kinds of pins and filters add only what they decide.
#include "dshow/dshow.h"
#include <cwchar>
#include <new>

// ---- Media types ----------------------------------------------------------------------

int CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from)
{
  *to = *from;
  if (from->pUnk) from->pUnk->AddRef();
  if (from->cbFormat == 0 || !from->pbFormat) {
    to->cbFormat = 0;
    to->pbFormat = nullptr;
    return 0;
  }
  to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
  if (!to->pbFormat) {
    to->cbFormat = 0;
    return -1;
  }
  memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
  return 0;
}

void FreeMediaType(AM_MEDIA_TYPE* type)
{
  CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (type->pUnk) type->pUnk->Release();
  type->pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* type)
{
  if (!type) return;
  FreeMediaType(type);
  CoTaskMemFree(type);
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* from)
{
  AM_MEDIA_TYPE* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (CopyMediaType(type, from)) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

namespace {

// A partly given type (GUID_NULL fields are wildcards) matches a full one.
bool TypeMatches(const AM_MEDIA_TYPE* partial, const AM_MEDIA_TYPE* full)
{
  auto fits = [](const GUID& want, const GUID& have) { return IsEqualGUID(want, GUID_NULL) || IsEqualGUID(want, have); };
  return fits(partial->majortype, full->majortype) && fits(partial->subtype, full->subtype) &&
         fits(partial->formattype, full->formattype);
}

}  // namespace

// ---- Enumerators --------------------------------------------------------------------------

// Both enumerators walk an index over their owner and hold the owner's filter alive.
template <class Interface, class Item>
class DsEnumerator : public Interface {
 public:
  DsEnumerator(DsFilter* filter, DsPin* pin, ULONG index) : references_(1), filter_(filter), pin_(pin), index_(index) { filter_->AddRef(); }
  virtual ~DsEnumerator() { filter_->Release(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override
  {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override
  {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override
  {
    ULONG got = 0;
    while (got < count && Fetch(index_, &items[got]) == S_OK) ++got, ++index_;
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override
  {
    index_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override
  {
    index_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Interface** out) override
  {
    *out = new (std::nothrow) DsEnumerator(filter_, pin_, index_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  HRESULT Fetch(ULONG index, IPin** pin)
  {
    if ((int)index >= filter_->PinCount()) return S_FALSE;
    *pin = filter_->PinAt((int)index);
    (*pin)->AddRef();
    return S_OK;
  }
  HRESULT Fetch(ULONG index, AM_MEDIA_TYPE** type)
  {
    AM_MEDIA_TYPE found = {};
    if (pin_->GetMediaType((int)index, &found) != S_OK) return S_FALSE;
    *type = CreateMediaType(&found);
    FreeMediaType(&found);
    return *type ? S_OK : S_FALSE;
  }
  volatile LONG references_;
  DsFilter* filter_;
  DsPin* pin_;
  ULONG index_;
};
typedef DsEnumerator<IEnumPins, IPin*> DsEnumPins;
typedef DsEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*> DsEnumMediaTypes;

// ---- Pins -------------------------------------------------------------------------------

DsPin::DsPin(DsFilter* filter, PIN_DIRECTION direction, const wchar_t* name)
    : filter_(filter), direction_(direction), peer_(nullptr), type_()
{
  lstrcpynW(name_, name, 64);
}

DsPin::~DsPin() { FreeMediaType(&type_); }

STDMETHODIMP DsPin::QueryInterface(REFIID iid, void** out)
{
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DsPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) DsPin::Release() { return filter_->Release(); }

HRESULT DsPin::GetMediaType(int, AM_MEDIA_TYPE*) { return S_FALSE; }
HRESULT DsPin::CompleteConnect(IPin*) { return S_OK; }
void DsPin::BreakConnect() {}

HRESULT DsPin::AttemptConnection(IPin* receiver, const AM_MEDIA_TYPE* type)
{
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  if (CopyMediaType(&type_, type)) return E_OUTOFMEMORY;
  peer_ = receiver;
  peer_->AddRef();
  HRESULT hr = receiver->ReceiveConnection(this, type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(receiver);
  if (SUCCEEDED(hr)) return S_OK;
  receiver->Disconnect();
  BreakConnect();
  peer_->Release();
  peer_ = nullptr;
  FreeMediaType(&type_);
  return hr;
}

HRESULT DsPin::TryTypesOf(IPin* receiver, IEnumMediaTypes* types)
{
  AM_MEDIA_TYPE* type = nullptr;
  HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
  while (types->Next(1, &type, nullptr) == S_OK) {
    hr = AttemptConnection(receiver, type);
    DeleteMediaType(type);
    if (SUCCEEDED(hr)) return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

STDMETHODIMP DsPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type)
{
  if (!receiver) return E_POINTER;
  if (direction_ != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  EnterCriticalSection(&filter_->lock_);
  HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
  if (type && !IsEqualGUID(type->majortype, GUID_NULL) && !IsEqualGUID(type->subtype, GUID_NULL) &&
      !IsEqualGUID(type->formattype, GUID_NULL)) {
    hr = AttemptConnection(receiver, type);
  } else {
    // Our own types first, then the receiver's, each only when it fits the partial type.
    for (int i = 0; FAILED(hr); ++i) {
      AM_MEDIA_TYPE offered = {};
      if (GetMediaType(i, &offered) != S_OK) break;
      if (!type || TypeMatches(type, &offered)) hr = AttemptConnection(receiver, &offered);
      FreeMediaType(&offered);
    }
    IEnumMediaTypes* theirs = nullptr;
    if (FAILED(hr) && SUCCEEDED(receiver->EnumMediaTypes(&theirs))) {
      hr = TryTypesOf(receiver, theirs);
      theirs->Release();
    }
  }
  LeaveCriticalSection(&filter_->lock_);
  return hr;
}

STDMETHODIMP DsPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
  if (!connector || !type) return E_POINTER;
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  if (CopyMediaType(&type_, type)) return E_OUTOFMEMORY;
  peer_ = connector;
  peer_->AddRef();
  HRESULT hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    peer_->Release();
    peer_ = nullptr;
    FreeMediaType(&type_);
  }
  return hr;
}

STDMETHODIMP DsPin::Disconnect()
{
  if (!peer_) return S_FALSE;
  BreakConnect();
  peer_->Release();
  peer_ = nullptr;
  FreeMediaType(&type_);
  return S_OK;
}

STDMETHODIMP DsPin::ConnectedTo(IPin** pin)
{
  *pin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

STDMETHODIMP DsPin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
  if (!peer_) {
    memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &type_) ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP DsPin::QueryPinInfo(PIN_INFO* info)
{
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = direction_;
  lstrcpynW(info->achName, name_, MAX_PIN_NAME);
  return S_OK;
}

STDMETHODIMP DsPin::QueryDirection(PIN_DIRECTION* direction)
{
  *direction = direction_;
  return S_OK;
}

STDMETHODIMP DsPin::QueryId(LPWSTR* id)
{
  size_t bytes = (wcslen(name_) + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*id) return E_OUTOFMEMORY;
  memcpy(*id, name_, bytes);
  return S_OK;
}

STDMETHODIMP DsPin::QueryAccept(const AM_MEDIA_TYPE* type) { return CheckMediaType(type) == S_OK ? S_OK : S_FALSE; }

STDMETHODIMP DsPin::EnumMediaTypes(IEnumMediaTypes** types)
{
  *types = new (std::nothrow) DsEnumMediaTypes(filter_, this, 0);
  return *types ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP DsPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP DsPin::EndOfStream() { return S_OK; }
STDMETHODIMP DsPin::BeginFlush() { return S_OK; }
STDMETHODIMP DsPin::EndFlush() { return S_OK; }
STDMETHODIMP DsPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// ---- Input pins ---------------------------------------------------------------------------

DsInputPin::DsInputPin(DsFilter* filter, const wchar_t* name) : DsPin(filter, PINDIR_INPUT, name), allocator_(nullptr), flushing_(0) {}

DsInputPin::~DsInputPin() { BreakConnect(); }

STDMETHODIMP DsInputPin::QueryInterface(REFIID iid, void** out)
{
  if (IsEqualIID(iid, IID_IMemInputPin)) {
    *out = static_cast<IMemInputPin*>(this);
    AddRef();
    return S_OK;
  }
  return DsPin::QueryInterface(iid, out);
}

// The upstream pin brings its own allocator.
STDMETHODIMP DsInputPin::GetAllocator(IMemAllocator** allocator)
{
  *allocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP DsInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL)
{
  if (!allocator) return E_POINTER;
  allocator->AddRef();
  if (allocator_) allocator_->Release();
  allocator_ = allocator;
  return S_OK;
}

STDMETHODIMP DsInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP DsInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* done)
{
  HRESULT hr = S_OK;
  *done = 0;
  while (*done < count && (hr = Receive(samples[*done])) == S_OK) ++*done;
  return hr;
}

STDMETHODIMP DsInputPin::ReceiveCanBlock() { return S_FALSE; }

STDMETHODIMP DsInputPin::BeginFlush()
{
  InterlockedExchange(&flushing_, 1);
  return S_OK;
}

STDMETHODIMP DsInputPin::EndFlush()
{
  InterlockedExchange(&flushing_, 0);
  return S_OK;
}

void DsInputPin::BreakConnect()
{
  if (allocator_) allocator_->Release();
  allocator_ = nullptr;
}

// ---- Output pins --------------------------------------------------------------------------

DsOutputPin::DsOutputPin(DsFilter* filter, const wchar_t* name) : DsPin(filter, PINDIR_OUTPUT, name), input_(nullptr), allocator_(nullptr) {}

// The receiver's allocator when it has one, else the system's memory allocator.
HRESULT DsOutputPin::CompleteConnect(IPin* peer)
{
  HRESULT hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input_));
  if (FAILED(hr)) return hr;
  if (FAILED(input_->GetAllocator(&allocator_)))
    hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, reinterpret_cast<void**>(&allocator_));
  ALLOCATOR_PROPERTIES want = {}, got = {};
  input_->GetAllocatorRequirements(&want);
  if (want.cBuffers < 1) want.cBuffers = 1;
  if (want.cbBuffer < 65536) want.cbBuffer = 65536;
  if (want.cbAlign < 1) want.cbAlign = 1;
  if (SUCCEEDED(hr)) hr = allocator_->SetProperties(&want, &got);
  if (SUCCEEDED(hr)) hr = input_->NotifyAllocator(allocator_, FALSE);
  if (FAILED(hr)) BreakConnect();
  return hr;
}

void DsOutputPin::BreakConnect()
{
  if (allocator_) allocator_->Release();
  if (input_) input_->Release();
  allocator_ = nullptr;
  input_ = nullptr;
}

HRESULT DsOutputPin::Deliver(IMediaSample* sample) { return input_ ? input_->Receive(sample) : VFW_E_NOT_CONNECTED; }
HRESULT DsOutputPin::DeliverEndOfStream() { return peer_ ? peer_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT DsOutputPin::DeliverBeginFlush() { return peer_ ? peer_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT DsOutputPin::DeliverEndFlush() { return peer_ ? peer_->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT DsOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
  return peer_ ? peer_->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---- Filters ------------------------------------------------------------------------------

DsFilter::DsFilter(const CLSID& clsid) : references_(1), clsid_(clsid), state_(State_Stopped), clock_(nullptr), graph_(nullptr)
{
  name_[0] = 0;
  InitializeCriticalSection(&lock_);
}

DsFilter::~DsFilter()
{
  if (clock_) clock_->Release();
  DeleteCriticalSection(&lock_);
}

STDMETHODIMP DsFilter::QueryInterface(REFIID iid, void** out)
{
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
      IsEqualIID(iid, IID_IBaseFilter)) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) DsFilter::AddRef() { return InterlockedIncrement(&references_); }

STDMETHODIMP_(ULONG) DsFilter::Release()
{
  LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP DsFilter::GetClassID(CLSID* clsid)
{
  *clsid = clsid_;
  return S_OK;
}

STDMETHODIMP DsFilter::Stop()
{
  state_ = State_Stopped;
  return S_OK;
}

STDMETHODIMP DsFilter::Pause()
{
  state_ = State_Paused;
  return S_OK;
}

STDMETHODIMP DsFilter::Run(REFERENCE_TIME)
{
  state_ = State_Running;
  return S_OK;
}

STDMETHODIMP DsFilter::GetState(DWORD, FILTER_STATE* state)
{
  *state = state_;
  return S_OK;
}

STDMETHODIMP DsFilter::SetSyncSource(IReferenceClock* clock)
{
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}

STDMETHODIMP DsFilter::GetSyncSource(IReferenceClock** clock)
{
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

STDMETHODIMP DsFilter::EnumPins(IEnumPins** pins)
{
  *pins = new (std::nothrow) DsEnumPins(this, nullptr, 0);
  return *pins ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP DsFilter::FindPin(LPCWSTR id, IPin** pin)
{
  for (int i = 0; i < PinCount(); ++i) {
    PIN_INFO info;
    PinAt(i)->QueryPinInfo(&info);
    info.pFilter->Release();
    if (!wcscmp(info.achName, id)) {
      *pin = PinAt(i);
      (*pin)->AddRef();
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP DsFilter::QueryFilterInfo(FILTER_INFO* info)
{
  lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP DsFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
  graph_ = graph;
  lstrcpynW(name_, name ? name : L"", 128);
  return S_OK;
}

STDMETHODIMP DsFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT DsFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
  IMediaEventSink* sink = nullptr;
  if (!graph_ || FAILED(graph_->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) return E_NOTIMPL;
  HRESULT hr = sink->Notify(code, param1, param2);
  sink->Release();
  return hr;
}

IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION direction)
{
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION has;
    if (SUCCEEDED(pin->QueryDirection(&has)) && has == direction) break;
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
  return pin;
}
