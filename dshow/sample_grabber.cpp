// An in-place filter that hands every sample's bytes to a callback and passes the sample
// on unchanged, so a graph can be read while it runs.
#include "dshow/dshow.h"
#include <new>

// Passes samples from an input pin to an output pin and shows each non-empty buffer to a callback
// on the way. The input pin does the work: it checks the type against the one set on the filter,
// then forwards samples, end of stream, flushes and segments through the output pin. The output
// pin offers just the type the input was connected with, so the input side has to be connected
// first. With the output unconnected the filter ends the chain and answers S_OK.
class Q_CSampleGrabber::GrabberInput : public DsInputPin {
 public:
  explicit GrabberInput(Q_CSampleGrabber* owner) : DsInputPin(owner, L"Input"), owner_(owner) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override
  {
    // GUID_NULL accepts anything: an audio major type with a GUID_NULL subtype takes every audio
    // format, and the initial pair takes every type.
    auto fits = [](const GUID& want, const GUID& have) { return IsEqualGUID(want, GUID_NULL) || IsEqualGUID(want, have); };
    return fits(owner_->major_, type->majortype) && fits(owner_->sub_, type->subtype) ? S_OK : S_FALSE;
  }

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  Q_CSampleGrabber* owner_;
};

class Q_CSampleGrabber::GrabberOutput : public DsOutputPin {
 public:
  explicit GrabberOutput(Q_CSampleGrabber* owner) : DsOutputPin(owner, L"Output"), owner_(owner) {}

  // Whatever came in goes out: the input must be connected first.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override
  {
    const GrabberInput* in = owner_->input_;
    if (!in->IsConnected()) return S_FALSE;
    // Only major type and subtype are compared; a differing format block does not cause a refusal.
    return IsEqualGUID(type->majortype, in->Type().majortype) && IsEqualGUID(type->subtype, in->Type().subtype) ? S_OK : S_FALSE;
  }

  HRESULT GetMediaType(int index, AM_MEDIA_TYPE* type) override
  {
    if (index != 0 || !owner_->input_->IsConnected()) return S_FALSE;
    // The caller gets its own copy, so freeing it leaves the input's type intact. A nonzero result
    // means the copy failed.
    return CopyMediaType(type, &owner_->input_->Type()) ? E_OUTOFMEMORY : S_OK;
  }

 private:
  Q_CSampleGrabber* owner_;
};

STDMETHODIMP Q_CSampleGrabber::GrabberInput::Receive(IMediaSample* sample)
{
  if (flushing_) return S_FALSE;
  BYTE* data = nullptr;
  long size = sample->GetActualDataLength();
  // The callback runs on the delivering thread before the sample moves on, and sees the sample's
  // own buffer: it must not change the bytes or keep the pointer. An empty sample skips the
  // callback but is still delivered.
  if (owner_->callback_ && size > 0 && SUCCEEDED(sample->GetPointer(&data))) owner_->callback_(owner_->context_, data, size);
  // Downstream's answer goes back to the sender, so a refusal there reaches the source of the
  // samples.
  return owner_->output_->IsConnected() ? owner_->output_->Deliver(sample) : S_OK;
}

STDMETHODIMP Q_CSampleGrabber::GrabberInput::EndOfStream()
{
  return owner_->output_->IsConnected() ? owner_->output_->DeliverEndOfStream() : S_OK;
}

STDMETHODIMP Q_CSampleGrabber::GrabberInput::BeginFlush()
{
  // This pin enters the flush before passing it on, so Receive already refuses samples when
  // downstream hears of it.
  DsInputPin::BeginFlush();
  return owner_->output_->IsConnected() ? owner_->output_->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP Q_CSampleGrabber::GrabberInput::EndFlush()
{
  DsInputPin::EndFlush();
  return owner_->output_->IsConnected() ? owner_->output_->DeliverEndFlush() : S_OK;
}

STDMETHODIMP Q_CSampleGrabber::GrabberInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
  return owner_->output_->IsConnected() ? owner_->output_->DeliverNewSegment(start, stop, rate) : S_OK;
}

// Like the reader's, a class id that names no registered class.
static const CLSID kSampleGrabberClass = {0x8f2c6a14, 0x3d57, 0x4b09, {0xb1, 0x6e, 0x72, 0xa4, 0x0d, 0x95, 0xe3, 0x28}};

Q_CSampleGrabber::Q_CSampleGrabber()
    : DsFilter(kSampleGrabberClass), input_(nullptr), output_(nullptr), major_(GUID_NULL), sub_(GUID_NULL), callback_(nullptr), context_(nullptr)
{
}

Q_CSampleGrabber::~Q_CSampleGrabber()
{
  // The filter owns both pins, while they hold plain pointers back to it; either may be null after
  // a failed Create.
  delete input_;
  delete output_;
}

Q_CSampleGrabber* Q_CSampleGrabber::Create()
{
  Q_CSampleGrabber* grabber = new (std::nothrow) Q_CSampleGrabber();
  if (!grabber) return nullptr;
  grabber->input_ = new (std::nothrow) GrabberInput(grabber);
  grabber->output_ = new (std::nothrow) GrabberOutput(grabber);
  if (!grabber->input_ || !grabber->output_) {
    grabber->Release();
    return nullptr;
  }
  return grabber;
}

HRESULT Q_CSampleGrabber::SetAcceptedType(const GUID& majorType, const GUID& subType)
{
  // A connected pin has already agreed its type, so a change now would not apply to the running
  // connection.
  if (input_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  major_ = majorType;
  sub_ = subType;
  return S_OK;
}

HRESULT Q_CSampleGrabber::GetConnectedType(AM_MEDIA_TYPE* type) { return input_->ConnectionMediaType(type); }

HRESULT Q_CSampleGrabber::SetCallback(SampleGrabbedCallback callback, void* context)
{
  // Callback and context are stored separately without a lock, so set them before samples flow. A
  // null callback leaves a plain pass-through.
  callback_ = callback;
  context_ = context;
  return S_OK;
}

DsPin* Q_CSampleGrabber::PinAt(int index)
{
  if (index == 0) return input_;
  return index == 1 ? output_ : nullptr;
}
