// Device calls and CPU time per frame for N textured quads through the vertex batch, with one
// texture and with two alternating textures, on a counting device. The batch's goal is the
// fewest draw calls its rule allows: one per 389 quads of one texture, one per texture change.
#include <algorithm>
#include <cstdio>
#include <vector>
#include "tests/graphics/fake_device.h"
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
    if (g_cache.changed || texture != g_cache.previousTexture || flags != g_cache.previousFlags)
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

struct Sample {
  double us;
  Counts counts;
};

Sample Measure(int n, bool alternate)
{
  g_counts = Counts();
  uint64_t start = GetTickUs();
  DrawFrame(n, alternate);
  return {(double)(GetTickUs() - start), g_counts};
}

double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  printf("%6s %-11s %10s %10s %9s %9s %12s %9s\n", "quads", "textures", "median us", "spread us", "draws",
         "goal", "draws/goal", "calls");
  for (int n : {100, 1000, 5000}) {
    std::vector<double> times[2];
    Counts last[2] = {};
    for (int round = 0; round < 31; ++round) {
      for (int side = 0; side < 2; ++side) {  // interleaved, so both sides see the same noise
        Sample s = Measure(n, side == 1);
        times[side].push_back(s.us);
        last[side] = s.counts;
      }
    }
    for (int side = 0; side < 2; ++side) {
      long goal = side ? n : (n + 388) / 389;
      std::vector<double>& t = times[side];
      double spread = *std::max_element(t.begin(), t.end()) - *std::min_element(t.begin(), t.end());
      printf("%6d %-11s %10.1f %10.1f %9ld %9ld %12.2f %9ld\n", n, side ? "alternating" : "one", Median(t), spread,
             last[side].draws, goal, (double)last[side].draws / goal, last[side].calls);
    }
  }
  ShutdownEngine();
  RestorePlatformDevice();
  return 0;
}
