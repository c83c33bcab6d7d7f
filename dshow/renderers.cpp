// The renderers a graph chose, and their replacement by null renderers. A graph renders every
// stream of what it is given; a stream the engine does not take must end where it shows and
// plays nothing (the platform's video renderer opens a window of its own, which takes the
// activation from the engine's).
#include "dshow/dshow.h"

namespace {

// A renderer: an input pin connected, no output pin; with the connection's major type.
bool IsChosenRenderer(IBaseFilter* filter, const GUID& majorType)
{
  IPin* in = FindPinByDirection(filter, PINDIR_INPUT);
  IPin* out = in ? FindPinByDirection(filter, PINDIR_OUTPUT) : nullptr;
  AM_MEDIA_TYPE type = {};
  bool chosen = in && !out && SUCCEEDED(in->ConnectionMediaType(&type)) &&
                (IsEqualGUID(majorType, GUID_NULL) || IsEqualGUID(type.majortype, majorType));
  FreeMediaType(&type);
  if (out) out->Release();
  if (in) in->Release();
  return chosen;
}

}  // namespace

int FindChosenRenderers(IGraphBuilder* graph, IBaseFilter* except, const GUID& majorType, IBaseFilter** found, int most)
{
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return 0;
  int count = 0;
  IBaseFilter* filter = nullptr;
  while (count < most && filters->Next(1, &filter, nullptr) == S_OK) {
    if (filter != except && IsChosenRenderer(filter, majorType)) found[count++] = filter;
    else filter->Release();
  }
  filters->Release();
  return count;
}

HRESULT ConnectFeederToNullRenderer(IGraphBuilder* graph, IBaseFilter* renderer, IBaseFilter* nullRenderer)
{
  IPin* in = FindPinByDirection(renderer, PINDIR_INPUT);
  IPin* nullIn = FindPinByDirection(nullRenderer, PINDIR_INPUT);
  IPin* feeder = nullptr;
  HRESULT hr = in && nullIn ? in->ConnectedTo(&feeder) : E_FAIL;
  if (SUCCEEDED(hr)) hr = graph->Disconnect(feeder);
  if (SUCCEEDED(hr)) hr = graph->Disconnect(in);
  if (SUCCEEDED(hr)) hr = graph->ConnectDirect(feeder, nullIn, nullptr);
  if (feeder) feeder->Release();
  if (nullIn) nullIn->Release();
  if (in) in->Release();
  return hr;
}

HRESULT SwapForNullRenderer(IGraphBuilder* graph, IBaseFilter* renderer)
{
  IBaseFilter* nullRenderer = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&nullRenderer));
  if (SUCCEEDED(hr)) hr = graph->AddFilter(nullRenderer, L"Null Renderer");
  if (SUCCEEDED(hr)) hr = ConnectFeederToNullRenderer(graph, renderer, nullRenderer);
  if (SUCCEEDED(hr)) hr = graph->RemoveFilter(renderer);
  if (nullRenderer) nullRenderer->Release();
  return hr;
}
