// What the built-in shaders cost: the device start-up with them and with the device's shader
// versions hidden (no shader set-up), and the expansion of the blocks beside a plain copy of
// the same bytes.
#include <cstdio>
#include <cstring>
#include <vector>
#include "graphics/shader/shader_local.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"

namespace {

bool g_hideShaders;

size_t DecodedBytes()
{
  const uint8_t* blocks[4] = {kBasicShaderBlock, kFilterShaderBlock, kModelShaderBlock, kRgbaMixShaderBlock};
  const uint32_t sizes[4] = {kBasicShaderBlockSize, kFilterShaderBlockSize, kModelShaderBlockSize, kRgbaMixShaderBlockSize};
  size_t total = 0;
  for (int i = 0; i < 4; ++i) total += (size_t)DecodeLzBlockBounded(blocks[i], sizes[i], nullptr, 0);
  return total;
}

// The real capabilities, less the shader versions while hidden.
HRESULT CapsMaybeWithoutShaders(IDirect3DDevice9* device, D3DCAPS9* caps)
{
  HRESULT hr = kPlatformDeviceCalls.DeviceGetCaps(device, caps);
  if (g_hideShaders) caps->VertexShaderVersion = caps->PixelShaderVersion = 0;
  return hr;
}

void RestartDevice(bool hide)
{
  g_hideShaders = hide;
  ReinitializeGraphics();
}

}  // namespace

int main()
{
  if (StartTestEngine("ShaderBenchmark") != 0 || !IsDeviceInUse()) return 1;
  g_deviceCalls.DeviceGetCaps = CapsMaybeWithoutShaders;
  std::vector<BenchTimes> start = TimeInterleaved({[] { RestartDevice(true); }, [] { RestartDevice(false); }}, 9, 1);
  PrintRatio("device start with the built-in shaders", start[1], start[0], "without", 1.5);

  // The expansion is done once per process; here it is undone and redone each time.
  std::vector<uint8_t> from(DecodedBytes(), 7), to(from.size());
  std::vector<BenchTimes> decode = TimeInterleaved({[&] { memcpy(to.data(), from.data(), from.size()); },
                                                    [] {
                                                      ReleaseShaderArchives();
                                                      BuildShaderArchives();
                                                    }},
                                                   9, 20);
  printf("%zu bytes expanded from the four blocks\n", from.size());
  PrintRatio("expanding and opening the shader blocks", decode[1], decode[0], "memcpy of those bytes", 0);
  ShutdownEngine();
  return 0;
}
