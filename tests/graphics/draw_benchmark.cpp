// CPU time per DrawGraphic and device draw calls for N sprites cut from one sheet, on a device
// that only counts; beside it the bare cost of writing the same six vertices into the batch.
// Goal: one DrawPrimitiveUP per 389 quads of one texture; the CPU time is shown beside the bare
// writes without a goal of its own (the draw path allocates nothing).
#include <cstdio>
#include <vector>
#include "tests/graphics/fake_device.h"
#include "graphics/handles/handles_local.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

long g_draws;

HRESULT CountDraw(IDirect3DDevice9*, D3DPRIMITIVETYPE, UINT, const void*, UINT) { return ++g_draws, S_OK; }

void DrawSprites(const std::vector<int32_t>& cells, int n)
{
  for (int i = 0; i < n; ++i) DrawGraphic((i * 37) % 600, (i * 53) % 440, cells[i % cells.size()], 1);
  FlushVertexBatch();
}

// The same n quads written straight into the batch: the floor any draw call pays.
void WriteQuads(int n)
{
  for (int i = 0; i < n; ++i) {
    float* v = (float*)ReserveBatchVertices(6, D3DPT_TRIANGLELIST);
    for (int k = 0; k < 6; ++k, v += 7) {
      v[0] = (float)((i * 37) % 600 + (k & 1) * 64), v[1] = (float)((i * 53) % 440 + (k >> 1) * 64);
      *(uint32_t*)&v[4] = 0xFFFFFFFF;
      v[5] = v[6] = (float)(k & 1);
    }
  }
  FlushVertexBatch();
}

}  // namespace

int main()
{
  InstallFakeDevice();
  if (StartTestEngine("DrawBenchmark") != 0) return 1;
  g_deviceCalls.DeviceDrawPrimitiveUP = CountDraw;
  GraphicCreateParams params;
  GetGraphicCreateParams(&params);
  int32_t sheet = MakeBlankGraphic(&params, 512, 512);
  std::vector<int32_t> cells;
  for (int i = 0; i < 16; ++i) cells.push_back(DeriveGraphic(i % 4 * 128, i / 4 * 128, 128, 128, sheet));
  for (int n : {1000, 5000}) {
    g_draws = 0;
    DrawSprites(cells, n);
    long goal = (n + 388) / 389;
    printf("%d sprites of one sheet: %ld draw calls (goal %ld)%s\n", n, g_draws, goal, g_draws > goal ? "  MISSED" : "");
    std::vector<BenchTimes> t = TimeInterleaved({[&] { DrawSprites(cells, n); }, [&] { WriteQuads(n); }}, 9, 5);
    BenchTimes perDraw = t[0], perQuad = t[1];
    for (double& s : perDraw.seconds) s /= n;
    for (double& s : perQuad.seconds) s /= n;
    PrintRatio("DrawGraphic, per sprite", perDraw, perQuad, "bare vertex writes", 0);
  }
  for (int32_t cell : cells) DeleteGraphic(cell);
  DeleteGraphic(sheet);
  ShutdownEngine();
  RestorePlatformDevice();
  return 0;
}
