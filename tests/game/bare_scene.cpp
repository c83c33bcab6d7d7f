// The engine's device calls are watched through its call table: state calls and shader
// constants from start-up on, and the textures and shaders bound when the frame starts, make
// the prelude that brings a fresh device to the engine's state; one frame's calls are kept
// whole and replayed on the bare device, which calls Direct3D itself with copies of the
// engine's textures and shaders.
#include "tests/game/bare_scene.h"
#include <windows.h>
#include <d3d9.h>
#include <cstdio>
#include <map>
#include <vector>
#include "core/engine.h"
#include "graphics/graphics_local.h"

namespace {

// Tags each recorded device call so one SceneCall can stand for any of them. The watch functions
// pack their arguments into a SceneCall and pass it to Keep, then forward to the saved engine
// table; Replay unpacks the same fields onto the bare device. Both sides share g_bare, and the
// order is WatchEngineDevice, RecordEngineFrame, OpenBareDevice, DrawBareFrame as often as wanted,
// then CloseBareDevice. A new tag needs a watch that fills the fields and a case in Replay that
// reads them the same way.
enum class Op { Clear, BeginScene, EndScene, RenderState, StageState, SamplerState, Texture, Fvf, Draw, IndexedDraw,
                Transform, Viewport, Scissor, VertexShader, PixelShader, Constants, Present };

// Which shader constants an Op::Constants call sets, and the bytes of one.
enum ConstantKind { kVertexFloat, kVertexInt, kVertexBool, kPixelFloat, kPixelInt, kPixelBool };
// The enum lists float, int, bool for vertex shaders and then again for pixel shaders, so the
// remainder by 3 gives the element type: kPixelBool is 5, 5 % 3 = 2 = kVertexBool. A float or int
// register holds four 4-byte values, 16 bytes; a bool register is one BOOL.
size_t ConstantBytes(DWORD kind) { return kind % 3 == kVertexBool ? sizeof(BOOL) : 4 * sizeof(float); }

// One device call with its arguments copied out, so it can be replayed after the caller's buffers
// are gone. Unused fields keep their zero defaults, which lets short calls be written as a braced
// list.
struct SceneCall {
  Op op;
  // The meaning depends on op: the watch that fills them and the matching case in Replay must
  // agree. For a Draw they are primitive type, primitive count and stride.
  DWORD a = 0, b = 0, c = 0, d = 0;
  float z = 0;
  // Engine objects, held without a reference of their own. They serve as keys into the copy maps,
  // and OpenBareDevice also reads through them, so the engine must still own them at that point.
  IDirect3DBaseTexture9* texture = nullptr;
  IUnknown* shader = nullptr;
  std::vector<uint8_t> bytes;    // vertices, a matrix, a viewport, rectangles, constants
  std::vector<uint8_t> indices;
};

// State shared by the watches, the recorder and the bare device. It is one global because the
// slots in the call table are plain functions with no room for a context pointer.
struct BareScene {
  DeviceCallTable engine;        // the platform's calls, which the watch forwards to
  bool watching = false, inFrame = false;
  // The prelude is replayed once when the bare device opens, the frame on each DrawBareFrame.
  std::vector<SceneCall> prelude, frame;
  std::map<DWORD, SceneCall> bound;  // before the frame: the last texture of each stage and each shader kind
  int presents = 0, paints = 0;
  // Null until RecordEngineFrame hooks the window; CloseBareDevice uses that to tell whether there
  // is a procedure to put back.
  WNDPROC engineWindowProc = nullptr;
  HWND window = nullptr;
  IDirect3D9Ex* d3d = nullptr;
  IDirect3DDevice9Ex* device = nullptr;
  IDirect3DSurface9* depth = nullptr;
  // The values are owned here and released in CloseBareDevice. A null value marks an object that
  // could not be copied, so it is not tried again and is replayed as no texture.
  std::map<IDirect3DBaseTexture9*, IDirect3DTexture9*> textures;  // the engine's -> the bare device's
  std::map<IUnknown*, IUnknown*> shaders;
};
BareScene g_bare;

// Copies count elements as raw bytes. A null pointer gives an empty vector, which the replay of a
// present turns back into a null rectangle. Callers that know a size in bytes cast to uint8_t
// first, so that count means bytes.
template <typename T>
std::vector<uint8_t> BytesOf(const T* data, size_t count = 1)
{
  if (!data) return {};
  return std::vector<uint8_t>((const uint8_t*)data, (const uint8_t*)(data + count));
}

// Each of these is appended to the prelude in call order, repeats included. A state set to 1 and
// later to 0 is replayed as both, and the device ends with 0 as the engine's did.
bool IsStateOp(Op op)
{
  return op == Op::RenderState || op == Op::StageState || op == Op::SamplerState || op == Op::Fvf ||
         op == Op::Transform || op == Op::Constants;
}

// Binding a texture or shader: only the last one before the frame counts, as the objects bound
// earlier may be gone. The key: the texture's stage, or the shader's kind above every stage.
bool IsBindingOp(Op op) { return op == Op::Texture || op == Op::VertexShader || op == Op::PixelShader; }
// A texture on stage 3 has key 3, a vertex shader 0x1000D and a pixel shader 0x1000E, so the two
// shader kinds never overwrite each other or a stage.
DWORD BindingKey(const SceneCall& call) { return call.op == Op::Texture ? call.a : 0x10000u + (DWORD)call.op; }

// Calls of the frame are kept whole; before it, only what leaves state on the device.
void Keep(SceneCall call)
{
  // RecordEngineFrame puts the engine's own calls back when it ends, and this flag also stops the
  // recording.
  if (!g_bare.watching) return;
  if (g_bare.inFrame) g_bare.frame.push_back(std::move(call));
  else if (IsStateOp(call.op)) g_bare.prelude.push_back(std::move(call));
  else if (IsBindingOp(call.op)) g_bare.bound[BindingKey(call)] = std::move(call);
}

// Number of vertices, or indices for an indexed draw, that a primitive count consumes. Two
// triangles take 2 x 3 = 6 in a list but 2 + 2 = 4 in a strip or fan. The watches need it because
// Direct3D is given only the primitive count, while the copy needs a length.
UINT VerticesOf(D3DPRIMITIVETYPE type, UINT primitives)
{
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    default: return primitives + 2;  // strips and fans
  }
}

HRESULT WatchClear(IDirect3DDevice9* device, DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                   DWORD stencil)
{
  SceneCall call{Op::Clear, count, flags, color, stencil};
  call.z = z;
  // With no rectangles the count is 0 and the bytes stay empty; Replay then passes null, which
  // clears the whole viewport.
  call.bytes = BytesOf(rects, count);
  Keep(call);
  return g_bare.engine.DeviceClear(device, count, rects, flags, color, z, stencil);
}

HRESULT WatchBeginScene(IDirect3DDevice9* device)
{
  Keep({Op::BeginScene});
  return g_bare.engine.DeviceBeginScene(device);
}

HRESULT WatchEndScene(IDirect3DDevice9* device)
{
  Keep({Op::EndScene});
  return g_bare.engine.DeviceEndScene(device);
}

HRESULT WatchRenderState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, DWORD value)
{
  Keep({Op::RenderState, (DWORD)state, value});
  return g_bare.engine.DeviceSetRenderState(device, state, value);
}

HRESULT WatchStageState(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
  Keep({Op::StageState, stage, (DWORD)type, value});
  return g_bare.engine.DeviceSetTextureStageState(device, stage, type, value);
}

HRESULT WatchSamplerState(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
  Keep({Op::SamplerState, sampler, (DWORD)type, value});
  return g_bare.engine.DeviceSetSamplerState(device, sampler, type, value);
}

HRESULT WatchTexture(IDirect3DDevice9* device, DWORD stage, IDirect3DBaseTexture9* texture)
{
  SceneCall call{Op::Texture, stage};
  call.texture = texture;
  Keep(call);
  return g_bare.engine.DeviceSetTexture(device, stage, texture);
}

HRESULT WatchFvf(IDirect3DDevice9* device, DWORD fvf)
{
  Keep({Op::Fvf, fvf});
  return g_bare.engine.DeviceSetFVF(device, fvf);
}

HRESULT WatchDraw(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride)
{
  SceneCall call{Op::Draw, (DWORD)type, count, stride};
  // The vertices live in the caller's memory and are only promised for the length of this call, so
  // they are copied before forwarding.
  call.bytes = BytesOf((const uint8_t*)data, (size_t)VerticesOf(type, count) * stride);
  Keep(call);
  return g_bare.engine.DeviceDrawPrimitiveUP(device, type, count, data, stride);
}

// The indices count from the start of the vertex data, not from minIndex, so the copy begins at
// vertex 0 and they need no rebasing. With minIndex 4, 8 vertices and a stride of 24, 12 x 24 =
// 288 bytes are kept, and Replay passes a minimum of 0 with 12 vertices.
HRESULT WatchIndexedDraw(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices, UINT count,
                         const void* indices, D3DFORMAT format, const void* data, UINT stride)
{
  SceneCall call{Op::IndexedDraw, (DWORD)type, count, stride, (DWORD)format};
  call.bytes = BytesOf((const uint8_t*)data, (size_t)(minIndex + vertices) * stride);
  // Ten triangles of a list have 30 indices: 60 bytes with 16-bit indices, 120 with 32-bit ones.
  call.indices = BytesOf((const uint8_t*)indices, (size_t)VerticesOf(type, count) * (format == D3DFMT_INDEX32 ? 4 : 2));
  // The fields a to d are already taken by type, count, stride and format. A float holds whole
  // numbers exactly up to 16,777,216.
  call.z = (float)(minIndex + vertices);  // the vertex count, kept where a float fits it exactly
  Keep(call);
  return g_bare.engine.DeviceDrawIndexedPrimitiveUP(device, type, minIndex, vertices, count, indices, format, data,
                                                    stride);
}

HRESULT WatchTransform(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
  SceneCall call{Op::Transform, (DWORD)state};
  call.bytes = BytesOf(matrix);
  Keep(call);
  return g_bare.engine.DeviceSetTransform(device, state, matrix);
}

HRESULT WatchViewport(IDirect3DDevice9* device, const D3DVIEWPORT9* viewport)
{
  SceneCall call{Op::Viewport};
  call.bytes = BytesOf(viewport);
  Keep(call);
  return g_bare.engine.DeviceSetViewport(device, viewport);
}

HRESULT WatchScissor(IDirect3DDevice9* device, const RECT* rect)
{
  SceneCall call{Op::Scissor};
  call.bytes = BytesOf(rect);
  Keep(call);
  return g_bare.engine.DeviceSetScissorRect(device, rect);
}

HRESULT WatchVertexShader(IDirect3DDevice9* device, IDirect3DVertexShader9* shader)
{
  SceneCall call{Op::VertexShader};
  call.shader = shader;
  Keep(call);
  return g_bare.engine.DeviceSetVertexShader(device, shader);
}

HRESULT WatchPixelShader(IDirect3DDevice9* device, IDirect3DPixelShader9* shader)
{
  SceneCall call{Op::PixelShader};
  call.shader = shader;
  Keep(call);
  return g_bare.engine.DeviceSetPixelShader(device, shader);
}

// Keeps the kind, the first register and the register count in a, b and c, the order SetConstants
// reads them. The count is in registers, so three float constants copy 3 x 16 = 48 bytes.
void KeepConstants(ConstantKind kind, UINT start, const void* data, UINT count)
{
  SceneCall call{Op::Constants, (DWORD)kind, start, count};
  call.bytes = BytesOf((const uint8_t*)data, count * ConstantBytes(kind));
  Keep(call);
}

// One watch for each of the six constant calls: the kind of constants and the table's slot.
template <typename T, ConstantKind Kind, HRESULT (*DeviceCallTable::*Slot)(IDirect3DDevice9*, UINT, const T*, UINT)>
HRESULT WatchConstants(IDirect3DDevice9* device, UINT start, const T* data, UINT count)
{
  KeepConstants(Kind, start, data, count);
  // The slot is a template argument, so each instance is a plain function that fits its place in
  // the table and still finds the engine's own call for the same constants.
  return (g_bare.engine.*Slot)(device, start, data, count);
}

// Stays installed after the recording to count presents, so it tests inFrame itself and otherwise
// only counts and forwards. Of the rectangles only the source is kept.
HRESULT WatchPresent(IDirect3DSwapChain9* chain, const RECT* source, const RECT* destination, HWND window,
                     const RGNDATA* dirty, DWORD flags)
{
  ++g_bare.presents;
  SceneCall call{Op::Present};
  call.bytes = BytesOf(source);
  if (g_bare.inFrame) g_bare.frame.push_back(call);
  return g_bare.engine.SwapChainPresent(chain, source, destination, window, dirty, flags);
}

// Window procedure placed over the engine's. It counts paint messages and hands every message on,
// so the engine's window behaves as before. CallWindowProcA is needed because the value
// SetWindowLongPtrA returned may be a handle rather than a callable address.
LRESULT CALLBACK CountPaints(HWND window, UINT message, WPARAM w, LPARAM l)
{
  if (message == WM_PAINT) ++g_bare.paints;
  return CallWindowProcA(g_bare.engineWindowProc, window, message, w, l);
}

// A managed copy of an engine texture's top level, its pixels too where the engine's can be read.
IDirect3DTexture9* CopyTexture(IDirect3DBaseTexture9* engineTexture)
{
  // Cube and volume textures have no copy here and come back as null, as does a null texture. The
  // type check must precede the cast below.
  if (!engineTexture || engineTexture->GetType() != D3DRTYPE_TEXTURE) return nullptr;
  auto source = static_cast<IDirect3DTexture9*>(engineTexture);
  D3DSURFACE_DESC desc;
  source->GetLevelDesc(0, &desc);
  IDirect3DTexture9* copy = nullptr;
  if (FAILED(g_bare.device->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_MANAGED, &copy, nullptr)))
    return nullptr;
  D3DLOCKED_RECT from, to;
  if (SUCCEEDED(source->LockRect(0, &from, nullptr, D3DLOCK_READONLY))) {
    copy->LockRect(0, &to, nullptr, 0);
    // In the block-compressed formats one row of memory covers four pixel rows, rounded up: a
    // height of 64 has 16 rows, a height of 30 has (30 + 3) / 4 = 8. Using the pixel height there
    // would run past the locked memory.
    UINT rows = desc.Format >= D3DFMT_DXT1 && desc.Format <= D3DFMT_DXT5 ? (desc.Height + 3) / 4 : desc.Height;
    // The two devices may pad their rows differently. Each side advances by its own pitch, and
    // only the bytes both rows have are copied.
    UINT rowBytes = (UINT)std::min(from.Pitch, to.Pitch);
    for (UINT y = 0; y < rows; ++y) memcpy((uint8_t*)to.pBits + y * to.Pitch, (uint8_t*)from.pBits + y * from.Pitch, rowBytes);
    copy->UnlockRect(0);
    source->UnlockRect(0);
  } else {
    printf("  (a texture of %ux%u could not be read: its copy stays blank)\n", desc.Width, desc.Height);
  }
  return copy;
}

// The bare device's copy of an engine shader, made from the shader's own byte code.
IUnknown* CopyShader(Op op, IUnknown* engineShader)
{
  if (!engineShader) return nullptr;
  bool vertex = op == Op::VertexShader;
  UINT size = 0;
  // Both casts are made, but only the pointer that matches op is used. Passing the wrong op would
  // call through the wrong interface.
  auto vs = static_cast<IDirect3DVertexShader9*>(engineShader);
  auto ps = static_cast<IDirect3DPixelShader9*>(engineShader);
  // The first call, with no buffer, only asks for the size in bytes; the second fetches the code.
  // The size is rounded up to whole DWORDs for the buffer.
  if (FAILED(vertex ? vs->GetFunction(nullptr, &size) : ps->GetFunction(nullptr, &size))) return nullptr;
  std::vector<DWORD> code((size + 3) / 4);
  if (FAILED(vertex ? vs->GetFunction(code.data(), &size) : ps->GetFunction(code.data(), &size))) return nullptr;
  IDirect3DVertexShader9* vertexCopy = nullptr;
  IDirect3DPixelShader9* pixelCopy = nullptr;
  if (vertex) g_bare.device->CreateVertexShader(code.data(), &vertexCopy);
  else g_bare.device->CreatePixelShader(code.data(), &pixelCopy);
  if (!vertexCopy && !pixelCopy) printf("  (a shader could not be copied: the bare device draws without it)\n");
  return vertex ? static_cast<IUnknown*>(vertexCopy) : static_cast<IUnknown*>(pixelCopy);
}

// Sends recorded constants back through the setter of their kind: c.b is the first register and
// c.c the number of registers, not of bytes.
void SetConstants(IDirect3DDevice9Ex* d, const SceneCall& c)
{
  const void* v = c.bytes.data();
  switch (c.a) {
    case kVertexFloat: d->SetVertexShaderConstantF(c.b, (const float*)v, c.c); break;
    case kVertexInt: d->SetVertexShaderConstantI(c.b, (const int*)v, c.c); break;
    case kVertexBool: d->SetVertexShaderConstantB(c.b, (const BOOL*)v, c.c); break;
    case kPixelFloat: d->SetPixelShaderConstantF(c.b, (const float*)v, c.c); break;
    case kPixelInt: d->SetPixelShaderConstantI(c.b, (const int*)v, c.c); break;
    default: d->SetPixelShaderConstantB(c.b, (const BOOL*)v, c.c); break;
  }
}

// Issues one recorded call on the bare device. Textures and shaders are looked up by the engine's
// pointer, so OpenBareDevice must have filled both maps before the first replay. Results of the
// calls are ignored, as the recording is played through regardless.
void Replay(const SceneCall& c)
{
  IDirect3DDevice9Ex* d = g_bare.device;
  switch (c.op) {
    case Op::Clear: d->Clear(c.a, c.a ? (const D3DRECT*)c.bytes.data() : nullptr, c.b, c.c, c.z, c.d); break;
    case Op::BeginScene: d->BeginScene(); break;
    case Op::EndScene: d->EndScene(); break;
    case Op::RenderState: d->SetRenderState((D3DRENDERSTATETYPE)c.a, c.b); break;
    case Op::StageState: d->SetTextureStageState(c.a, (D3DTEXTURESTAGESTATETYPE)c.b, c.c); break;
    case Op::SamplerState: d->SetSamplerState(c.a, (D3DSAMPLERSTATETYPE)c.b, c.c); break;
    case Op::Texture: d->SetTexture(c.a, c.texture ? g_bare.textures[c.texture] : nullptr); break;
    case Op::Fvf: d->SetFVF(c.a); break;
    case Op::Draw: d->DrawPrimitiveUP((D3DPRIMITIVETYPE)c.a, c.b, c.bytes.data(), c.c); break;
    case Op::IndexedDraw:
      // The stored vertices begin at vertex 0, so the minimum index is 0 and c.z is the full
      // vertex count.
      d->DrawIndexedPrimitiveUP((D3DPRIMITIVETYPE)c.a, 0, (UINT)c.z, c.b, c.indices.data(), (D3DFORMAT)c.d,
                                c.bytes.data(), c.c);
      break;
    case Op::Transform: d->SetTransform((D3DTRANSFORMSTATETYPE)c.a, (const D3DMATRIX*)c.bytes.data()); break;
    case Op::Viewport: d->SetViewport((const D3DVIEWPORT9*)c.bytes.data()); break;
    case Op::Scissor: d->SetScissorRect((const RECT*)c.bytes.data()); break;
    // A recorded null shader needs no test: the lookup adds a null entry for it, and setting null
    // unbinds the shader as the engine did.
    case Op::VertexShader: d->SetVertexShader(static_cast<IDirect3DVertexShader9*>(g_bare.shaders[c.shader])); break;
    case Op::PixelShader: d->SetPixelShader(static_cast<IDirect3DPixelShader9*>(g_bare.shaders[c.shader])); break;
    case Op::Constants: SetConstants(d, c); break;
    case Op::Present: {
      // The engine presents through its swap chain, the bare device through its own implicit one.
      // The recorded source rectangle is used for the destination as well, so the picture is not
      // scaled.
      const RECT* area = c.bytes.empty() ? nullptr : (const RECT*)c.bytes.data();
      d->Present(area, area, nullptr, nullptr);
      break;
    }
  }
}

HWND OpenBareWindow(UINT width, UINT height)
{
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "BareDeviceScene";
  // The result is not checked: on a second opening the class is already registered, and creating
  // the window still works with it.
  RegisterClassA(&windowClass);
  RECT r = {0, 0, (LONG)width, (LONG)height};
  // Grows the rectangle by the frame and caption, so that the client area, not the whole window,
  // has the back buffer's size.
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExA(WS_EX_NOACTIVATE, "BareDeviceScene", "Bare device", WS_OVERLAPPEDWINDOW, 0, 0,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, windowClass.hInstance, nullptr);
  // The engine stands still while its window is inactive, so the bare window never takes the
  // activation.
  ShowWindow(window, SW_SHOWNOACTIVATE);
  // Hands the foreground back to the engine's window; the pump after it lets the messages this
  // causes be handled before anything is drawn.
  SetForegroundWindow(GetMainWindow());
  PumpMessages();
  return window;
}

// Gives the bare device a depth buffer of the engine's size and format. An engine without one is
// no error: the function returns 0 and the bare device gets none from here.
int CreateBareDepthBuffer()
{
  if (!g_device.d3d.depthBuffer) return 0;
  D3DSURFACE_DESC desc;
  g_device.d3d.depthBuffer->GetDesc(&desc);
  if (FAILED(g_bare.device->CreateDepthStencilSurface(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0,
                                                      TRUE, &g_bare.depth, nullptr)))
    return -1;
  g_bare.device->SetDepthStencilSurface(g_bare.depth);
  return 0;
}

}  // namespace

void WatchEngineDevice()
{
  // The table is saved before any slot is replaced. Saved afterwards, or while the watches are
  // already installed, it would make each watch forward to itself without end.
  g_bare.engine = g_deviceCalls;
  g_bare.watching = true;
  DeviceCallTable& t = g_deviceCalls;
  t.DeviceClear = WatchClear;
  t.DeviceBeginScene = WatchBeginScene;
  t.DeviceEndScene = WatchEndScene;
  t.DeviceSetRenderState = WatchRenderState;
  t.DeviceSetTextureStageState = WatchStageState;
  t.DeviceSetSamplerState = WatchSamplerState;
  t.DeviceSetTexture = WatchTexture;
  t.DeviceSetFVF = WatchFvf;
  t.DeviceDrawPrimitiveUP = WatchDraw;
  t.DeviceDrawIndexedPrimitiveUP = WatchIndexedDraw;
  t.DeviceSetTransform = WatchTransform;
  t.DeviceSetViewport = WatchViewport;
  t.DeviceSetScissorRect = WatchScissor;
  t.DeviceSetVertexShader = WatchVertexShader;
  t.DeviceSetPixelShader = WatchPixelShader;
  t.DeviceSetVertexShaderConstantF = WatchConstants<float, kVertexFloat, &DeviceCallTable::DeviceSetVertexShaderConstantF>;
  t.DeviceSetVertexShaderConstantI = WatchConstants<int, kVertexInt, &DeviceCallTable::DeviceSetVertexShaderConstantI>;
  t.DeviceSetVertexShaderConstantB = WatchConstants<BOOL, kVertexBool, &DeviceCallTable::DeviceSetVertexShaderConstantB>;
  t.DeviceSetPixelShaderConstantF = WatchConstants<float, kPixelFloat, &DeviceCallTable::DeviceSetPixelShaderConstantF>;
  t.DeviceSetPixelShaderConstantI = WatchConstants<int, kPixelInt, &DeviceCallTable::DeviceSetPixelShaderConstantI>;
  t.DeviceSetPixelShaderConstantB = WatchConstants<BOOL, kPixelBool, &DeviceCallTable::DeviceSetPixelShaderConstantB>;
  t.SwapChainPresent = WatchPresent;
}

// Records the calls made during drawFrame, then takes the watches off again except the one for
// presents. WatchEngineDevice must have run before, as its saved table is what is put back here.
void RecordEngineFrame(void (*drawFrame)())
{
  // Done before the frame starts, so the prelude ends with the textures and shaders that were
  // bound at that moment. The map's order puts the texture stages first, then the two shader
  // kinds.
  for (auto& binding : g_bare.bound) g_bare.prelude.push_back(binding.second);
  g_bare.inFrame = true;
  drawFrame();
  g_bare.inFrame = false;
  g_bare.watching = false;
  // From here on only the presents are counted; every other call goes straight through.
  DeviceCallTable watched = g_deviceCalls;
  // Restoring the whole table and then putting the present watch back leaves the engine's other
  // calls with no extra cost while its frames are measured.
  g_deviceCalls = g_bare.engine;
  g_deviceCalls.SwapChainPresent = watched.SwapChainPresent;
  // The call returns the procedure it replaces, which CountPaints needs for forwarding. Paints are
  // therefore counted from here on, presents already from WatchEngineDevice.
  g_bare.engineWindowProc = (WNDPROC)SetWindowLongPtrA(GetMainWindow(), GWLP_WNDPROC, (LONG_PTR)CountPaints);
  int shaders = 0, constants = 0;
  for (const SceneCall& c : g_bare.frame) {
    // Only real shaders count; setting a null shader adds nothing.
    shaders += (c.op == Op::VertexShader || c.op == Op::PixelShader) && c.shader;
    constants += c.op == Op::Constants;
  }
  printf("  (the frame binds %d shaders and sets shader constants %d times; the bare device does the same)\n", shaders,
         constants);
}

// Builds a device like the engine's, copies the recorded objects and brings it to the state before
// the frame. It belongs after RecordEngineFrame and while the engine's textures and shaders are
// alive. On failure it returns -1 and leaves what it had made in g_bare, where CloseBareDevice
// releases it.
int OpenBareDevice()
{
  D3DPRESENT_PARAMETERS params;
  // Starting from the engine's own parameters gives both devices the same back buffer and
  // presentation settings.
  if (!g_device.d3d.swapChain || FAILED(g_device.d3d.swapChain->GetPresentParameters(&params))) return -1;
  g_bare.window = OpenBareWindow(params.BackBufferWidth, params.BackBufferHeight);
  // The copied parameters still name the engine's window, so the target has to be replaced or the
  // bare device would present there.
  params.hDeviceWindow = g_bare.window;
  DWORD behaviour = g_device.profile.hardwareVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                             : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  if (!g_bare.window || FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &g_bare.d3d)) ||
      FAILED(g_bare.d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_bare.window, behaviour, &params, nullptr,
                                        &g_bare.device)))
    return -1;
  // Lets at most one frame wait in the queue, so the processor cannot run several frames ahead of
  // the graphics card.
  g_bare.device->SetMaximumFrameLatency(1);
  if (CreateBareDepthBuffer() < 0) return -1;
  // Copies are made for both lists before anything is replayed, since Replay only looks them up.
  // Each object is copied once however often it is bound, and the pixels are those it has now, not
  // those at the time of the recorded draw.
  for (const std::vector<SceneCall>* calls : {&g_bare.prelude, &g_bare.frame})
    for (const SceneCall& c : *calls) {
      if (c.op == Op::Texture && c.texture && !g_bare.textures.count(c.texture))
        g_bare.textures[c.texture] = CopyTexture(c.texture);
      if (c.shader && !g_bare.shaders.count(c.shader)) g_bare.shaders[c.shader] = CopyShader(c.op, c.shader);
    }
  for (const SceneCall& c : g_bare.prelude) Replay(c);
  return 0;
}

// Replays the frame with its recorded clears, scenes and presents. The prelude is not repeated, so
// each frame starts from the state the previous one left, as in a running engine.
void DrawBareFrame()
{
  for (const SceneCall& c : g_bare.frame) Replay(c);
}

// Releases the copies before the device, the device before the Direct3D object, and the window
// last because the device presents into it. Null tests cover failed copies and an opening that
// stopped halfway.
void CloseBareDevice()
{
  for (auto& texture : g_bare.textures)
    if (texture.second) texture.second->Release();
  g_bare.textures.clear();
  for (auto& shader : g_bare.shaders)
    if (shader.second) shader.second->Release();
  g_bare.shaders.clear();
  if (g_bare.depth) g_bare.depth->Release();
  if (g_bare.device) g_bare.device->Release();
  if (g_bare.d3d) g_bare.d3d->Release();
  if (g_bare.window) DestroyWindow(g_bare.window);
  // Without this the engine's window would keep calling CountPaints, whose forwarding address is
  // cleared below.
  if (g_bare.engineWindowProc) SetWindowLongPtrA(GetMainWindow(), GWLP_WNDPROC, (LONG_PTR)g_bare.engineWindowProc);
  // The only slot still watched after RecordEngineFrame. It must be restored before the reset,
  // which also discards the saved table.
  g_deviceCalls.SwapChainPresent = g_bare.engine.SwapChainPresent;
  g_bare = BareScene();
}

// Hands out the counts since the previous call and sets them back to zero. A caller measuring one
// stretch calls it once beforehand to discard what has gathered, which includes the presents of
// the recorded frame.
void TakeEngineFrameCounts(int* presents, int* paints)
{
  *presents = g_bare.presents;
  *paints = g_bare.paints;
  g_bare.presents = g_bare.paints = 0;
}
