// A Direct3D device made of the call table alone: it records what the engine sends and can be
// told to fail where a real machine might (no 9Ex, failed creation, missing formats, no
// reverse subtraction, no shaders, power-of-two textures, a lost device, a jittering blank).
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "graphics/graphics_local.h"

struct RecordedCall {
  std::string name;
  DWORD a = 0, b = 0, c = 0;  // the call's leading arguments (stage or state, type, value)
};

struct RecordedDraw {
  D3DPRIMITIVETYPE type;
  UINT primitives;
  UINT stride;
  DWORD fvf;
  std::vector<float> words;  // the vertices as 32-bit words, colours reinterpreted
};

struct FakeDeviceSettings {
  bool noD3d9 = false;
  bool noEx = false;             // Direct3DCreate9Ex is missing
  int failEx = 0;                // CreateDeviceEx calls that fail
  int failPlain = 0;             // CreateDevice calls that fail
  std::set<D3DFORMAT> missing;   // formats CheckDeviceFormat refuses
  bool noReverseSubtract = false;
  bool noShaders = false;
  int shaderCreationsBeforeFailure = -1;  // -1: every shader creation succeeds
  bool pow2Only = false;
  bool lost = false;
  bool jitter = false;           // vertical blanks alternate between 2 and 16 ms apart
  int blankWaitMs = 0;           // each vertical-blank wait blocks this long (0: returns at once)
  int buffersBeforeFailure = -1; // vertex and index buffers made before creation fails; -1 never
};

// What the device itself holds now; a new device starts with none of it.
struct FakeDeviceStates {
  D3DMATERIAL9 material = {};
  std::map<DWORD, D3DLIGHT9> lights;
  std::map<DWORD, BOOL> lightEnabled;
  std::map<DWORD, DWORD> renderStates;
  std::vector<float> constants[6];  // what the constant calls sent, as 32-bit words per kind
};

struct FakeDevice {
  FakeDeviceSettings settings;
  std::vector<RecordedCall> calls;
  std::vector<RecordedDraw> draws;
  std::vector<D3DPRESENT_PARAMETERS> presentParams;
  DWORD fvf = 0;
  int created = 0, released = 0;  // COM objects handed out and released
  int ex9Lookups = 0;
  int blanks = 0;
  IDirect3DSurface9* depthSurface = nullptr;  // the one last set
  FakeDeviceStates held;
  std::map<const void*, std::vector<uint8_t>> buffers;  // live vertex and index buffers and their bytes

  int Count(const std::string& name) const;
  int CountState(const std::string& name, DWORD state) const;  // calls for one state
  const RecordedCall* Last(const std::string& name, DWORD state) const;
  void Clear() { calls.clear(), draws.clear(); }
};
extern FakeDevice g_fake;

void InstallFakeDevice(const FakeDeviceSettings& settings = FakeDeviceSettings());
D3DMATERIAL9 TestMaterial();  // every colour of it distinct from the defaults
void RestorePlatformDevice();

// A suite on the fake device: the engine starts on it once for the suite, its window captioned
// after the suite, and by the engine's end it has released every device object it made.
class FakeDeviceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
};
