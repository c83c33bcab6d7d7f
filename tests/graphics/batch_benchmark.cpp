// Device calls and CPU time per frame for N textured quads through the vertex batch, with one
// texture and with two alternating textures, on a counting device. The batch's goal is the
// fewest draw calls its rule allows: one per 389 quads of one texture, one per texture change.
#include <cstdio>
#include <vector>
#include "graphics/draw/draw_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

struct Counts {
  long calls, draws;
} g_counts;

HRESULT CountDraw(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT, const void*, UINT)
{
  ++g_counts.draws;
  ++g_counts.calls;
  return S_OK;
}
HRESULT CountTexture(IDirect3DDevice9*, DWORD, IDirect3DBaseTexture9*) { return ++g_counts.calls, S_OK; }
HRESULT CountRenderState(IDirect3DDevice9*, D3DRENDERSTATETYPE, DWORD) { return ++g_counts.calls, S_OK; }
HRESULT CountStage(IDirect3DDevice9*, DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) { return ++g_counts.calls, S_OK; }
HRESULT CountSampler(IDirect3DDevice9*, DWORD, D3DSAMPLERSTATETYPE, DWORD) { return ++g_counts.calls, S_OK; }
HRESULT CountFvf(IDirect3DDevice9*, DWORD) { return ++g_counts.calls, S_OK; }

IDirect3DBaseTexture9* const kTextures[2] = {reinterpret_cast<IDirect3DBaseTexture9*>(0x1000),
                                             reinterpret_cast<IDirect3DBaseTexture9*>(0x2000)};

// One frame of n quads the way the draw calls queue them: states only when something changed.
void DrawFrame(int n, bool alternate)
{
  const uint32_t flags = kDrawTransparent | kDrawAlphaChannel;
  for (int i = 0; i < n; ++i) {
    IDirect3DBaseTexture9* texture = kTextures[alternate ? i & 1 : 0];
    if (g_device.cache.changed || texture != g_device.cache.previousTexture || flags != g_device.cache.previousFlags)
      PrepareDeviceForDraw(texture, flags);
    float* v = (float*)ReserveBatchVertices(6, D3DPT_TRIANGLELIST);
    for (int k = 0; k < 6; ++k, v += 7) {
      v[0] = (float)(i % 640);
      v[1] = (float)(k * 4);
      *(uint32_t*)&v[4] = 0xFFFFFFFF;
      v[5] = v[6] = (float)(k & 1);
    }
  }
  FlushVertexBatch();
}

// The floor: the same vertices written into a plain buffer, with no batch and no device.
alignas(16) float g_plain[6 * 5000 * 7];
void WritePlain(int n)
{
  float* v = g_plain;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 6; ++k, v += 7) {
      v[0] = (float)(i % 640);
      v[1] = (float)(k * 4);
      *(uint32_t*)&v[4] = 0xFFFFFFFF;
      v[5] = v[6] = (float)(k & 1);
    }
}

Counts CountFrame(int n, bool alternate)
{
  g_counts = Counts();
  DrawFrame(n, alternate);
  return g_counts;
}

}  // namespace

int main()
{
  InstallFakeDevice();
  if (StartTestEngine("BatchBenchmark") != 0) return 1;
  g_deviceCalls.DeviceDrawPrimitiveUP = CountDraw;
  g_deviceCalls.DeviceSetTexture = CountTexture;
  g_deviceCalls.DeviceSetRenderState = CountRenderState;
  g_deviceCalls.DeviceSetTextureStageState = CountStage;
  g_deviceCalls.DeviceSetSamplerState = CountSampler;
  g_deviceCalls.DeviceSetFVF = CountFvf;
  for (int n : {100, 1000, 5000}) {
    printf("%d quads a frame\n", n);
    std::vector<BenchTimes> t = TimeInterleaved({[n] { WritePlain(n); }, [n] { DrawFrame(n, false); },
                                                 [n] { DrawFrame(n, true); }},
                                                31, 5);
    PrintRatio("one texture, through the batch", t[1], t[0], "plain writes", 2.0);
    PrintRatio("two alternating textures", t[2], t[0], "plain writes", 0);
    for (int alternate = 0; alternate < 2; ++alternate) {
      Counts c = CountFrame(n, alternate);
      long goal = alternate ? n : (n + 388) / 389;  // one draw per texture change, or per full buffer
      printf("  %-34s %6ld draw calls (goal %ld)%s, %ld device calls\n", alternate ? "two alternating textures" :
             "one texture", c.draws, goal, c.draws == goal ? "" : "  MISSED", c.calls);
    }
  }
  ShutdownEngine();
  RestorePlatformDevice();
  return 0;
}
