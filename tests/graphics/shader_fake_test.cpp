// Shader handles, the constant banks and the start-up of the built-in shaders, through the
// recorded calls of a fake device.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/support/engine_test.h"

namespace {

// A pixel shader token stream the fake accepts; the device never reads it.
const DWORD kPixelCode[] = {0xFFFF0200, 0x0000FFFF};
// The high word of the version token tells the kinds apart: 0xFFFE for a vertex shader, 0xFFFF for
// a pixel shader. The second token ends the code.
const DWORD kVertexCode[] = {0xFFFE0200, 0x0000FFFF};

// One constant call reduced to its name, first register and number of registers, which is what the
// tests compare.
struct Recorded {
  std::string name;
  DWORD first, count;
};

std::vector<Recorded> ConstantCalls(const char* name)
{
  std::vector<Recorded> out;
  for (const RecordedCall& call : g_fake.calls)
    if (call.name == name) out.push_back({call.name, call.a, call.b});
  return out;
}

// Reads what the fake device holds, not what a bank stores, so it shows which bank's value won. A
// register has four lanes: c12 starts at index 48.
float PixelConstant(int reg, int lane) { return g_fake.held.constants[kPixelFloat][reg * 4 + lane]; }

// Lanes count up from base, so each value tells its place: WriteFloats(0, 10, 6, 0) puts 4 in
// c11's first lane and 12 in c13's.
void WriteFloats(int bank, int first, int count, float base)
{
  std::vector<float> values(count * 4);
  for (int i = 0; i < count * 4; ++i) values[i] = base + (float)i;
  WriteShaderConstants(kPixelFloat, bank, first, values.data(), count, 1);
}

class ShaderFake : public FakeDeviceSuite {
 protected:
  // Each test starts with fresh banks, bank 0 alone active (mask 1) and an empty call record. The
  // record is cleared last so that calls made by the set-up are not counted.
  void SetUp() override
  {
    InitShaderConstantBanks();
    SelectShaderConstantBanks(1);
    g_fake.Clear();
  }
};

// Bit n of the mask makes bank n active, so 3 means banks 0 and 1. Where both use a register, the
// device gets the value of the higher bank; a bank that is not active only stores.
TEST_F(ShaderFake, InactiveBankStoresUntilSelectedThenSendsExactlyItsRegisters)
{
  WriteFloats(0, 10, 6, 0.0f);
  ASSERT_EQ(ConstantCalls("PsConstF").size(), 1u);
  g_fake.Clear();
  WriteFloats(1, 12, 2, 100.0f);
  EXPECT_TRUE(ConstantCalls("PsConstF").empty()) << "bank 1 is not active";
  SelectShaderConstantBanks(3);
  std::vector<Recorded> sent = ConstantCalls("PsConstF");
  // Only bank 1's own c12 and c13 are sent; bank 0's c10 to c15 went out when they were written
  // and are not repeated.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 12u);
  EXPECT_EQ(sent[0].count, 2u);
  EXPECT_EQ(PixelConstant(12, 0), 100.0f);
  EXPECT_EQ(PixelConstant(13, 3), 107.0f);
  EXPECT_EQ(PixelConstant(11, 0), 4.0f) << "bank 0's register left alone";

  // Bank 0 writing a register bank 1 owns stores it but the device keeps bank 1's value.
  g_fake.Clear();
  WriteFloats(0, 12, 1, 50.0f);
  EXPECT_EQ(PixelConstant(12, 0), 100.0f);

  // Clearing bank 1 gives the registers back to bank 0 (its newest values) and sends them.
  g_fake.Clear();
  ClearShaderConstants(kPixelFloat, 1, 12, 2);
  sent = ConstantCalls("PsConstF");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 12u);
  // c12 gets the 50 that bank 0 stored while it was covered. c13 gets bank 0's first value, (13 -
  // 10) * 4 = 12.
  EXPECT_EQ(PixelConstant(12, 0), 50.0f);
  EXPECT_EQ(PixelConstant(13, 0), 12.0f);
}

TEST_F(ShaderFake, UsedRangesJoinAndSplitAndClearsWithoutAnOwnerSendNothing)
{
  SelectShaderConstantBanks(1);
  // Touching and overlapping ranges become one run, sent with one call.
  WriteFloats(1, 20, 2, 1.0f);
  WriteFloats(1, 22, 2, 1.0f);
  // Registers 20-21, 22-23 and now 21-24 join into 20-24, five from 20. Bank 1 is not active yet,
  // so none of these writes reaches the device.
  WriteFloats(1, 21, 4, 1.0f);
  g_fake.Clear();
  SelectShaderConstantBanks(3);
  std::vector<Recorded> sent = ConstantCalls("PsConstF");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 20u);
  EXPECT_EQ(sent[0].count, 5u);
  // Cutting the middle splits the range: reselecting sends two runs.
  ClearShaderConstants(kPixelFloat, 1, 22, 1);
  // Bank 1 is dropped and selected again because selecting is what sends its whole list of ranges,
  // here 20-21 and 23-24.
  SelectShaderConstantBanks(1);
  g_fake.Clear();
  SelectShaderConstantBanks(3);
  sent = ConstantCalls("PsConstF");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 20u);
  EXPECT_EQ(sent[0].count, 2u);
  EXPECT_EQ(sent[1].first, 23u);
  EXPECT_EQ(sent[1].count, 2u);
  // No lower bank uses them: the device keeps its values and hears nothing.
  g_fake.Clear();
  // Bank 0 holds nothing at 20 and 21, so there is no value to fall back to.
  ClearShaderConstants(kPixelFloat, 1, 20, 2);
  EXPECT_TRUE(ConstantCalls("PsConstF").empty());
}

TEST_F(ShaderFake, EveryKindReachesItsOwnCallAndRangesOutsideAKindAreRefused)
{
  struct Case {
    int kind;
    const char* call;
    int registers;
  } cases[] = {
    {kVertexFloat, "VsConstF", 256}, {kVertexInt, "VsConstI", 16}, {kVertexBool, "VsConstB", 16},
    {kPixelFloat, "PsConstF", 224}, {kPixelInt, "PsConstI", 16}, {kPixelBool, "PsConstB", 16},
  };
  // Room for more than the two registers written below, even at four values each.
  const int32_t values[8 * 4] = {7, 7, 7, 7};
  for (const Case& c : cases) {
    g_fake.Clear();
    // Two registers from the last but one end exactly at the limit. One further on they would
    // overrun it, as 255 + 2 = 257 does for 256 registers, and the whole write is refused rather
    // than cut short.
    EXPECT_EQ(WriteShaderConstants(c.kind, 0, c.registers - 2, values, 2, 1), 0) << c.call;
    EXPECT_EQ(g_fake.Count(c.call), 1) << c.call;
    EXPECT_EQ(WriteShaderConstants(c.kind, 0, c.registers - 1, values, 2, 1), -1) << c.call;
    EXPECT_EQ(ClearShaderConstants(c.kind, 0, -1, 2), -1) << c.call;
    // Bank numbers have a limit too: 4 is refused even with a valid register range.
    EXPECT_EQ(WriteShaderConstants(c.kind, 4, 0, values, 1, 1), -1) << c.call;
  }
}

TEST_F(ShaderFake, HandlesSelectByKindAndComeBackAfterADeviceLoss)
{
  // The first argument gives the kind, 0 for pixel and 1 for vertex; selecting or binding a handle
  // as the other kind returns -1.
  int32_t pixel = CreateShaderFromCode(0, kPixelCode, sizeof kPixelCode, 0, 0, 0);
  int32_t vertex = CreateShaderFromCode(1, kVertexCode, sizeof kVertexCode, 0, 0, 0);
  ASSERT_NE(pixel, -1);
  ASSERT_NE(vertex, -1);
  EXPECT_EQ(SelectUserPixelShader(vertex), -1);
  EXPECT_EQ(SelectUserVertexShader(pixel), -1);
  EXPECT_EQ(SelectUserPixelShader(pixel), 0);
  EXPECT_EQ(GetUserPixelShader(), pixel);
  // Handle 0 is accepted and means that no user shader is selected.
  EXPECT_EQ(SelectUserPixelShader(0), 0);
  EXPECT_EQ(GetUserPixelShader(), 0);
  EXPECT_EQ(BindPixelShaderHandle(vertex), -1);
  EXPECT_EQ(BindPixelShaderHandle(pixel), 0);

  // The setup of a filter pass: banks 0 and 1 active while it runs, selections restored.
  SelectUserVertexShader(vertex);
  ShaderSetup saved;
  // The 2 is a number of banks, which gives the mask 3.
  SaveShaderSetup(&saved, 2);
  EXPECT_EQ(g_shaders.constants.mask, 3);
  // Changes the selection in between, so that the check after the restore can only pass if the
  // saved handle was put back.
  SelectUserVertexShader(0);
  RestoreShaderSetup(&saved);
  EXPECT_EQ(GetUserVertexShader(), vertex);

  g_fake.Clear();
  RecoverLostDevice();
  // 71 built-in shaders plus the two handles' objects on the new device, and the two the
  // filters keep from the start-up self test (its copy and Invert shaders).
  EXPECT_EQ(g_fake.Count("CreateShader"), 71 + 2 + 2);
  // The handle keeps its number across the loss; only the device object behind it is new.
  EXPECT_EQ(BindPixelShaderHandle(pixel), 0);

  // Deleted while still selected, on purpose, to check that the selection does not go on naming a
  // handle that is gone.
  DeleteHandle(vertex);
  EXPECT_EQ(GetUserVertexShader(), 0) << "a deleted shader is no longer selected";
  DeleteHandle(pixel);
}

// ---- The engine's registers, as each state setter writes them ----

std::vector<Recorded> AllConstantCalls()
{
  // Takes in all six constant calls, since each name contains "Const", and keeps their order,
  // which the setter steps compare as well.
  std::vector<Recorded> out;
  for (const RecordedCall& call : g_fake.calls)
    if (call.name.find("Const") != std::string::npos) out.push_back({call.name, call.a, call.b});
  return out;
}

// Turns the list into text such as "VsConstF(94,4) ", so that one comparison covers names, ranges
// and order, and a failure prints both lists readably.
std::string Describe(const std::vector<Recorded>& calls)
{
  std::string text;
  for (const Recorded& c : calls) text += c.name + "(" + std::to_string(c.first) + "," + std::to_string(c.count) + ") ";
  return text;
}

float VertexConstant(int reg, int lane) { return g_fake.held.constants[kVertexFloat][reg * 4 + lane]; }

// A bool register takes one slot, not four lanes, and holds an integer in storage otherwise read
// as float. Copying the bytes gives 1, where reading it as a float would give a tiny fraction.
int VertexBool(int reg)
{
  int value;
  memcpy(&value, &g_fake.held.constants[kVertexBool][reg], 4);
  return value;
}

// The lanes of diffuse and specular all differ, so a swapped lane or colour shows. The ambient
// halves exactly when multiplied by the material's 0.5.
const D3DCOLORVALUE kLightDiffuse = {0.1f, 0.2f, 0.3f, 0.4f}, kLightSpecular = {0.5f, 0.6f, 0.7f, 0.8f},
                    kLightAmbient = {0.5f, 0.25f, 1.0f, 1.0f};

// The full cone angles are 1 and 2 radians; the registers are expected to hold the cosines of
// their halves, 0.5 and 1.
D3DLIGHT9 SpotLight()
{
  D3DLIGHT9 light = {};
  light.Type = D3DLIGHT_SPOT;
  light.Diffuse = kLightDiffuse, light.Specular = kLightSpecular, light.Ambient = kLightAmbient;
  light.Position = {1, 2, 3};
  light.Direction = {0, 0, 1};
  light.Range = 100, light.Falloff = 2;
  light.Attenuation0 = 1, light.Attenuation1 = 0.5f, light.Attenuation2 = 0.25f;
  light.Theta = 1, light.Phi = 2;
  return light;
}


// Holds 1 to 16, row by row, so a transposed, shifted or partly written matrix cannot pass for the
// right one.
Mat4 Numbered()
{
  Mat4 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = (float)(r * 4 + c + 1);
  return m;
}

// Each register holds a column of the matrix: with Numbered() at 94, c94 is (1, 5, 9, 13).
void ExpectTransposed(int first, const Mat4& m, const char* what)
{
  for (int reg = 0; reg < 4; ++reg)
    for (int lane = 0; lane < 4; ++lane)
      EXPECT_EQ(VertexConstant(first + reg, lane), m.m[lane][reg]) << what << " register " << first + reg;
}

// Each state setter in turn, with the constant calls it must make: light 1 is a spot light and
// the only light enabled, so the lighting terms touch light 1's registers and the ambient ones.
struct SetterStep {
  const char* what;
  // A plain function pointer, so the lambdas in the table can capture nothing and build their own
  // arguments.
  void (*run)();
  // Compared in order; an empty list means that the setter must make no constant call.
  std::vector<Recorded> expected;
};

// The light's ambient times the material's goes to vertex c25 and pixel c14 and c43, then the
// scene's ambient term to c1 of both. The steps that enable a light or change ambient or material
// all expect these.
const std::vector<Recorded> kLightingTerms = {
  {"VsConstF", 25, 1}, {"PsConstF", 14, 1}, {"PsConstF", 43, 1}, {"VsConstF", 1, 1}, {"PsConstF", 1, 1}};

// Takes first by value, so the caller's list is copied and not extended.
std::vector<Recorded> Then(std::vector<Recorded> first, const std::vector<Recorded>& more)
{
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The order matters: light 1 is set before it is enabled, and the lighting terms of later steps
// count on it being on. Light n's seven registers start at vertex 14 + 7n and pixel 32 + 7n, so
// light 1 has 21 and 39. The view step rewrites the first two, position and direction, for lights
// 0 to 3. Light 4 has no such block, so switching it writes no bool and only the terms are worked
// out again.
const SetterStep kSetterSteps[] = {
  {"world", [] { Mat4 m = Numbered(); SetDeviceWorldMatrix(&m); }, {{"VsConstF", 94, 4}}},
  {"projection", [] { Mat4 m = Numbered(); SetDeviceProjectionMatrix(&m); }, {{"VsConstF", 2, 4}}},
  {"light", [] { D3DLIGHT9 l = SpotLight(); SetDeviceLight(&l, 1); },
   {{"VsConstF", 21, 7}, {"PsConstF", 39, 7}, {"PsConstF", 12, 3}, {"VsConstB", 8, 2}, {"VsConstF", 1, 1},
    {"PsConstF", 1, 1}}},
  {"light enable", [] { EnableDeviceLight(1, 1); }, Then({{"VsConstB", 7, 1}}, kLightingTerms)},
  {"light 4 enable", [] { EnableDeviceLight(4, 0); }, kLightingTerms},
  {"view", [] { Mat4 m = Numbered(); SetDeviceViewMatrix(&m); },
   {{"VsConstF", 6, 4}, {"VsConstF", 14, 2}, {"PsConstF", 32, 2}, {"VsConstF", 21, 2}, {"PsConstF", 39, 2},
    {"VsConstF", 28, 2}, {"PsConstF", 46, 2}, {"VsConstF", 35, 2}, {"PsConstF", 53, 2}}},
  {"ambient", [] { SetDeviceAmbient(0xFFFF0000); }, kLightingTerms},
  {"material", [] { D3DMATERIAL9 m = TestMaterial(); SetDeviceMaterial(&m); },
   Then({{"VsConstF", 11, 3}, {"PsConstF", 2, 3}}, kLightingTerms)},
  {"fog range", [] { SetDeviceFogRange(100, 300); }, {{"VsConstF", 10, 1}}},
  {"fog density", [] { SetDeviceFogDensity(0.5f); }, {{"VsConstF", 10, 1}}},
  {"fog colour", [] { SetDeviceFogColor(0xFF336699); }, {{"PsConstF", 8, 1}}},
  {"fog mode", [] { SetDeviceFogMode(D3DFOG_EXP); }, {{"VsConstB", 0, 4}}},
  {"fog enable", [] { SetDeviceFogEnable(1); }, {}},
  {"lighting", [] { SetDeviceLighting(0); }, {}},
};

// Lights 0-4 off, material and ambient back to nothing, fog linear.
void QuietLighting()
{
  // The device cache outlives a test, so lights left on by an earlier one would add their own
  // registers to the expected calls.
  for (int i = 0; i < 5; ++i) EnableDeviceLight(i, 0);
  D3DMATERIAL9 none = {};
  SetDeviceMaterial(&none);
  SetDeviceAmbient(0);
  SetDeviceFogMode(D3DFOG_LINEAR);
  SetDeviceFogEnable(0);
  SetDeviceLighting(1);
}

TEST_F(ShaderFake, StateSettersWriteTheirEngineRegisters)
{
  // The camera is shared with the rest of the engine and is put back once the steps have run.
  const Mat4 savedView = g_draw.camera.view;
  QuietLighting();
  // The camera's view moves light positions; the view passed to the setter turns directions.
  Mat4 cameraView;
  MakeIdentityMatrix(&cameraView);
  cameraView.m[3][0] = 10;
  g_draw.camera.view = cameraView;
  for (const SetterStep& step : kSetterSteps) {
    // Cleared for each step, so that the record holds that setter's calls alone. The values the
    // device holds stay and are checked together after the loop.
    g_fake.Clear();
    step.run();
    EXPECT_EQ(Describe(AllConstantCalls()), Describe(step.expected)) << step.what;
  }
  g_draw.camera.view = savedView;

  Mat4 numbered = Numbered();
  ExpectTransposed(94, numbered, "world");
  ExpectTransposed(2, numbered, "projection");
  ExpectTransposed(6, numbered, "view");
  // Light 1: position through the camera's view (w 1), direction through the given view (w 0).
  const float position[4] = {11, 2, 3, 1}, direction[4] = {9, 10, 11, 0};
  // Position (1, 2, 3) moved by the camera's 10 in x gives (11, 2, 3). Direction (0, 0, 1) picks
  // the third row of the numbered matrix, (9, 10, 11). Using the wrong one of the two views would
  // change either result.
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(VertexConstant(21, lane), position[lane]) << lane;
    EXPECT_EQ(VertexConstant(22, lane), direction[lane]) << lane;
    EXPECT_EQ(PixelConstant(40, lane), direction[lane]) << lane;
  }
  EXPECT_EQ(VertexConstant(23, 1), kLightDiffuse.g);
  EXPECT_EQ(VertexConstant(24, 2), kLightSpecular.b);
  EXPECT_EQ(PixelConstant(12, 0), kLightDiffuse.r) << "the pixel colour registers";
  EXPECT_EQ(PixelConstant(13, 3), kLightSpecular.a);
  // The cone register holds range, falloff and the cosines of half of Theta and half of Phi; the
  // next one holds the three attenuation factors and a 0.
  const float cone[4] = {100, 2, cosf(0.5f), cosf(1.0f)}, falloff[4] = {1, 0.5f, 0.25f, 0};
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_FLOAT_EQ(VertexConstant(26, lane), cone[lane]) << lane;
    EXPECT_EQ(VertexConstant(27, lane), falloff[lane]) << lane;
  }
  EXPECT_EQ(VertexBool(7), 1) << "light 1 enabled";
  EXPECT_EQ(VertexBool(8), 1) << "a point or spot light";
  EXPECT_EQ(VertexBool(9), 1) << "a spot light";
  // Material: diffuse, specular, power; the ambient terms use the material's ambient 0.5.
  EXPECT_EQ(VertexConstant(11, 0), 0.9f);
  // Pixel c2 to c4 mirror vertex c11 to c13, so the specular colour is c12 there and c3 here.
  EXPECT_EQ(PixelConstant(3, 2), 0.75f);
  EXPECT_EQ(VertexConstant(13, 0), 12.0f);
  EXPECT_EQ(VertexConstant(13, 1), 0.0f);
  // Light 1's ambient (0.5, 0.25, 1, 1) times the material's 0.5 in every lane.
  const float lightAmbient[4] = {0.25f, 0.125f, 0.5f, 0.5f};
  // The scene ambient 0xFFFF0000 is (1, 0, 0, 1); times 0.5, plus the emissive red 0.125.
  const float sceneAmbient[4] = {0.625f, 0, 0, 0.5f};
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_FLOAT_EQ(VertexConstant(25, lane), lightAmbient[lane]) << lane;
    EXPECT_FLOAT_EQ(PixelConstant(14, lane), lightAmbient[lane]) << lane;
    EXPECT_FLOAT_EQ(PixelConstant(43, lane), lightAmbient[lane]) << lane;
    EXPECT_FLOAT_EQ(VertexConstant(1, lane), sceneAmbient[lane]) << lane;
    EXPECT_FLOAT_EQ(PixelConstant(1, lane), sceneAmbient[lane]) << lane;
  }
  // Fog: (end / span, -1 / span, density, e) and the colour with alpha 1.
  EXPECT_FLOAT_EQ(VertexConstant(10, 0), 1.5f);
  // For 100 to 300 the span is 200: 300 / 200 = 1.5 and -1 / 200 = -0.005. The sum 1.5 - 0.005 *
  // distance is then 1 at 100 and 0 at 300.
  EXPECT_FLOAT_EQ(VertexConstant(10, 1), -0.005f);
  EXPECT_EQ(VertexConstant(10, 2), 0.5f);
  EXPECT_EQ(VertexConstant(10, 3), 2.7182817f);
  EXPECT_FLOAT_EQ(PixelConstant(8, 0), 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(PixelConstant(8, 2), 0x99 / 255.0f);
  EXPECT_EQ(PixelConstant(8, 3), 1.0f);
  const int expFog[4] = {0, 1, 0, 1};
  for (int reg = 0; reg < 4; ++reg) EXPECT_EQ(VertexBool(reg), expFog[reg]) << "fog mode register " << reg;
  // Going back checks that the flag of the old mode is cleared as well as the new one set.
  SetDeviceFogMode(D3DFOG_LINEAR);
  EXPECT_EQ(VertexBool(0), 1) << "linear";
  EXPECT_EQ(VertexBool(1), 0);
  QuietLighting();
}

TEST_F(ShaderFake, LightAndFogShaderKeysFollowLightTypesAndFogMode)
{
  QuietLighting();
  // Entry 0 is the vertex key and entry 1 the pixel key. Both are compared only for change, so the
  // test does not depend on how a key is laid out.
  uint32_t before[2] = {g_device.cache.lightFogShaderKeys[0], g_device.cache.lightFogShaderKeys[1]};
  SetDeviceFogMode(D3DFOG_EXP);
  EXPECT_NE(g_device.cache.lightFogShaderKeys[0], before[0]) << "the vertex key holds the fog mode";
  EXPECT_EQ(g_device.cache.lightFogShaderKeys[1], before[1]) << "the pixel key does not";
  D3DLIGHT9 spot = SpotLight();
  // Kept to put light 2 back at the end, as its type is part of the key and QuietLighting only
  // switches lights off.
  D3DLIGHT9 saved = g_device.cache.lights[2];
  SetDeviceLight(&spot, 2);
  EXPECT_NE(g_device.cache.lightFogShaderKeys[1], before[1]) << "light 2's type";
  uint32_t withSpot = g_device.cache.lightFogShaderKeys[1];
  SetDeviceLight(&spot, 3);
  EXPECT_EQ(g_device.cache.lightFogShaderKeys[1], withSpot) << "only lights 0-2 take part";
  // Lighting was on after QuietLighting, so this is a real change of the switch.
  SetDeviceLighting(0);
  EXPECT_NE(g_device.cache.lightFogShaderKeys[1], withSpot) << "the lighting switch";
  SetDeviceLight(&saved, 2);
  QuietLighting();
}

// Waits for the loading jobs, serving the device calls they hand to this thread.
void FinishLoadingJobs()
{
  while (CountQueuedAsyncJobs() > 0) {
    // Has to run inside the wait: a job that has handed a device call to this thread cannot finish
    // while the thread only sleeps.
    RunMainThreadRequests();
    Sleep(1);
  }
}

TEST_F(ShaderFake, AsynchronousCreationEndsLoadedOrDeleted)
{
  SetAsyncLoadEnabled(1);
  int32_t handle = CreatePixelShaderFromCode(kPixelCode, sizeof kPixelCode);
  ASSERT_NE(handle, -1);
  FinishLoadingJobs();
  // 0 means loaded. The failing case below gives -1, because the handle no longer exists.
  EXPECT_EQ(IsHandleLoading(handle), 0);
  EXPECT_EQ(BindPixelShaderHandle(handle), 0);
  DeleteHandle(handle);

  g_fake.Clear();
  // 0 lets no further creation succeed, and -1 turns the failure off again. It is reset only after
  // the jobs have finished, since the creation happens while they are being served.
  g_fake.settings.shaderCreationsBeforeFailure = 0;
  handle = CreatePixelShaderFromCode(kPixelCode, sizeof kPixelCode);
  FinishLoadingJobs();
  g_fake.settings.shaderCreationsBeforeFailure = -1;
  SetAsyncLoadEnabled(0);
  // The failed creation was tried once and not repeated.
  EXPECT_EQ(g_fake.Count("CreateShader"), 1);
  EXPECT_EQ(IsHandleLoading(handle), -1) << "a failed creation deletes its handle";
  EXPECT_NE(ReadLogBytes().find("ピクセルシェーダーの作成に失敗しました"), std::string::npos) << "the log names the kind";
}

TEST_F(ShaderFake, StartUpMakesEveryBuiltInObject)
{
  g_fake.Clear();
  // The suite's engine is already running, so a device recovery is used to make the built-in
  // objects again where they can be counted.
  RecoverLostDevice();
  // The built-in ones and the filters' two from the start-up self test, made again.
  EXPECT_EQ(g_fake.Count("CreateShader"), 71 + 2);
  EXPECT_EQ(g_fake.Count("CreateVertexDeclaration"), 56);
  EXPECT_EQ(g_fake.CountState("CreateVolumeTexture", 128), 2) << "the device texture and its staging copy";
  EXPECT_EQ(AreProgrammableShadersInUse(), 1);
  EXPECT_EQ(GetShaderModelLevel(), 300);
}

TEST_F(ShaderFake, BlendPathBindsTheShaderOfItsSelectorsAndGivesWayToStagesAndUserShaders)
{
  // A made-up address that is only recorded and compared. It works because the fake takes the
  // call; a real device would follow it.
  IDirect3DBaseTexture9* const texture = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
  struct Case {
    int mode;
    bool textured;
    uint32_t flags;
    IDirect3DPixelShader9* expected;
  } cases[] = {
    {BlendAlpha, true, kDrawTransparent | kDrawAlphaChannel, g_shaders.textured[0]},  // E 1
    {BlendAlpha, true, 0, g_shaders.textured[1]},                                     // E 0
    {BlendInvertedAlpha, true, 0, g_shaders.textured[4 * 2 + 1]},
    {BlendAlphaTimes4, true, kDrawTransparent | kDrawAlphaChannel, g_shaders.textured[4 * 3]},
    {BlendAlpha, false, kDrawVertexColor, g_shaders.untextured[0]},
    {BlendSubtract, false, kDrawVertexColor, g_shaders.untextured[0]},
    {BlendMultiplyAlpha, false, kDrawVertexColor, g_shaders.untextured[1]},
  };
  // In the textured list the index is four times the blend mode's selector, plus 0 for a
  // transparent draw with an alpha channel or 1 for a draw without flags: 4 * 2 + 1 = 9 for the
  // inverted alpha case.
  for (const Case& c : cases) {
    SetBlendState(c.mode, 128);
    PrepareDeviceForDraw(c.textured ? texture : nullptr, c.flags);
    EXPECT_EQ(g_device.cache.pixelShader, c.expected) << "mode " << c.mode << " flags " << c.flags;
    EXPECT_EQ(g_device.cache.pixelShaderByBlend, 1);
  }
  // The pull toward white reads it from c5, as (r, g, b, a) / 255.
  EXPECT_EQ(PixelConstant(5, 0), 1.0f);
  EXPECT_EQ(PixelConstant(5, 3), 1.0f);

  // A filter's own shader stays while draws leave the blend state alone.
  SetBlendState(BlendAlpha, 128);
  int32_t own = CreateShaderFromCode(0, kPixelCode, sizeof kPixelCode, 0, 0, 0);
  ASSERT_EQ(BindPixelShaderHandle(own), 0);
  IDirect3DPixelShader9* bound = g_device.cache.pixelShader;
  // Both flags are given here; the draw after it has neither and loses the filter's shader.
  PrepareDeviceForDraw(texture, kDrawKeepShaders | kDrawLeaveBlend);
  EXPECT_EQ(g_device.cache.pixelShader, bound);
  PrepareDeviceForDraw(texture, 0);
  EXPECT_EQ(g_device.cache.pixelShader, g_shaders.textured[1]) << "an ordinary draw takes the blend path's shader again";

  // Suppressed, the stage programme draws and no shader stays bound.
  SetProgrammableShaderSuppressed(1);
  g_fake.Clear();
  PrepareDeviceForDraw(texture, 0);
  EXPECT_EQ(g_device.cache.pixelShader, nullptr);
  // The null shader must really be sent to the device, not just noted in the cache.
  EXPECT_GE(g_fake.CountState("SetPixelShader", 0), 1);
  EXPECT_EQ(g_device.cache.stageState[0][D3DTSS_COLORARG1], (DWORD)D3DTA_TEXTURE);
  // Undone for the tests that follow. The last set-up has no texture, so the made-up pointer does
  // not stay in use, and the filter's shader is deleted only when no draw needs it.
  SetProgrammableShaderSuppressed(0);
  SetBlendState(BlendNone, 0);
  PrepareDeviceForDraw(nullptr, 0);
  DeleteHandle(own);
}

// A code with a constant table: version, comment token, "CTAB", the 28-byte header, then
// room for two 20-byte descriptions, then the end token.
std::vector<DWORD> CodeWithTable(DWORD commentWords, DWORD count, DWORD offset)
{
  // The comment token carries its length in DWORDs in the high half, so 18 gives 0x0012FFFE. Those
  // 18 are the tag, seven for the header and ten for two descriptions.
  std::vector<DWORD> code = {0xFFFF0200, 0xFFFE | commentWords << 16, 0x42415443, 28, 0, 0xFFFF0200, count, offset, 0, 0};
  // The real size is fixed whatever commentWords claims, so a case can state a length that does
  // not match. With the end token the code is 21 DWORDs.
  code.resize(2 + 18, 0);
  code.push_back(0x0000FFFF);
  return code;
}

TEST_F(ShaderFake, ConstantTableIsReadOnlyWithinItsOwnComment)
{
  struct Case {
    const char* what;
    DWORD commentWords, count, offset;
    int32_t expected;
  } cases[] = {
    {"two descriptions after the header", 18, 2, 28, 2},
    {"more descriptions than the comment holds", 18, 3, 28, 0},
    {"descriptions past the comment", 18, 1, 60, 0},
    {"a comment longer than the code", 400, 2, 28, 0},
    {"a comment too short for the header", 4, 2, 28, 0},
  };
  // Offsets count from behind the tag, which leaves 17 * 4 = 68 bytes. Two descriptions end at 28
  // + 40 = 68 and just fit; three would end at 88, and one at offset 60 would end at 80. A claimed
  // 400 DWORDs exceeds the 21 there are, and 4 leave three for a header of seven.
  for (const Case& c : cases) {
    std::vector<DWORD> code = CodeWithTable(c.commentWords, c.count, c.offset);
    int32_t handle = CreateShaderFromCode(0, code.data(), (int32_t)(code.size() * 4), 0, 0, 0);
    // A table that cannot be used does not refuse the shader: the handle is made and reports 0
    // constants.
    ASSERT_NE(handle, -1) << c.what;
    EXPECT_EQ(GetShaderConstantCount(handle), c.expected) << c.what;
    DeleteHandle(handle);
  }
  int32_t plain = CreateShaderFromCode(0, kPixelCode, sizeof kPixelCode, 0, 0, 0);
  EXPECT_EQ(GetShaderConstantCount(plain), 0) << "no comment, no table";
  DeleteHandle(plain);
  // -1 tells a handle that is gone from a live shader without a table, which gives 0.
  EXPECT_EQ(GetShaderConstantCount(plain), -1);
}

TEST_F(ShaderFake, ShaderModelLevelFollowsTheLowerOfTheTwoVersions)
{
  const D3DCAPS9 saved = g_device.profile.caps;
  struct Case {
    DWORD vertex, pixel;
    int level;
  } cases[] = {{0x300, 0x300, 300}, {0x300, 0x200, 200}, {0x200, 0x104, 200}, {0x104, 0x104, 0}};
  for (const Case& c : cases) {
    // The low word is major and minor version, so 0x104 is 1.4. 3.0 for both gives 300, 3.0 with
    // 2.0 gives 200, 2.0 with 1.4 still gives 200, and 1.4 for both gives 0.
    g_device.profile.caps.VertexShaderVersion = 0xFFFE0000 | c.vertex;
    g_device.profile.caps.PixelShaderVersion = 0xFFFF0000 | c.pixel;
    EXPECT_EQ(GetShaderModelLevel(), c.level) << std::hex << c.vertex << " " << c.pixel;
  }
  g_device.profile.caps = saved;
  // The real capabilities are back by now, so the 0 comes from this switch alone.
  g_shaders.available = 0;
  EXPECT_EQ(GetShaderModelLevel(), 0) << "a device without programmable shaders in use";
  g_shaders.available = 1;
}

TEST(RgbToMaxBrightness, KeepsHueAndSaturationAtFullValue)
{
  struct Case {
    int r, g, b, outR, outG, outB;
  } cases[] = {
    {100, 50, 0, 255, 127, 0}, {10, 10, 10, 255, 255, 255}, {0, 0, 0, 255, 255, 255},
    {0, 50, 100, 0, 127, 255}, {300, 0, 0, 255, 0, 0}, {200, 100, 100, 255, 128, 128},
  };
  // The largest channel is brought to 255 and the others follow. Black has nothing to scale and
  // gives white, and 300 is taken as full red. 50 of 100 and 100 of 200 both come to 127.5, yet
  // 127 and 128 are expected, so the cases also pin the rounding.
  for (const Case& c : cases) {
    int32_t r, g, b;
    RgbToMaxBrightness(c.r, c.g, c.b, &r, &g, &b);
    EXPECT_EQ(r, c.outR) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(g, c.outG) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(b, c.outB) << c.r << "," << c.g << "," << c.b;
  }
}

// Start-ups in child processes, each with a fake that refuses shaders in its own way: no
// shader version, or the n-th shader creation failing (model pixel, a basic one, the mask).
struct Refusal {
  bool noShaders;
  // The number of creations that succeed before one fails, so 1 stops the second; -1 lets all of
  // them through.
  int creationsBeforeFailure;
  // Null where no creation fails and only the general line about not using shaders is expected.
  const char* expectedLine;
};
const Refusal kRefusals[] = {
  {true, -1, nullptr},
  {false, 1, "ピクセルシェーダーオブジェクトの作成に失敗しました\r\n"},
  {false, 30, "基本シェーダーオブジェクトの作成に失敗しました\r\n"},
  {false, 70, "マスク処理用シェーダーオブジェクトの作成に失敗しました\r\n"},
};

// The parameter is an index into kRefusals, which makes the test names end in /0 to /3, as the
// parent test spells them.
class ShaderRefusal : public ::testing::TestWithParam<int> {};

TEST_P(ShaderRefusal, Child)
{
  // Does its work only in a process of its own, where the fake can be in place before the engine
  // starts for the first time.
  if (!IsChildRun()) GTEST_SKIP();
  FakeDeviceSettings settings;
  settings.noShaders = kRefusals[GetParam()].noShaders;
  settings.shaderCreationsBeforeFailure = kRefusals[GetParam()].creationsBeforeFailure;
  InstallFakeDevice(settings);
  ASSERT_EQ(StartTestEngine("ShaderRefusal"), 0);
  EXPECT_EQ(CreateShaderFromCode(0, kPixelCode, sizeof kPixelCode, 0, 0, 0), -1) << "no handle without shaders";
  EXPECT_EQ(AreProgrammableShadersInUse(), 0);
  g_fake.Clear();
  // The same setters that write registers elsewhere must still run without shaders, but send no
  // constant at all.
  for (const SetterStep& step : kSetterSteps) step.run();
  EXPECT_EQ(Describe(AllConstantCalls()), "") << "the state setters write no constant without shaders";
  QuietLighting();
  ShutdownEngine();
  // Compared after the shutdown, when the engine has released everything, and before the
  // platform's calls are put back.
  EXPECT_EQ(g_fake.created, g_fake.released) << "what was made before the failure is released";
  RestorePlatformDevice();
}
// The upper end is left out, so this gives 0 to 3. It must match the entries of kRefusals and the
// loop below, and the prefix Each is part of the name that loop builds.
INSTANTIATE_TEST_SUITE_P(Each, ShaderRefusal, ::testing::Range(0, 4));

TEST(ShaderStartUp, EachRefusalFallsBackToTheStageProgrammesWithItsLogLine)
{
  // A child process must not start children of its own.
  if (IsChildRun()) GTEST_SKIP();
  for (int i = 0; i < 4; ++i) {
    std::string name = "Each/ShaderRefusal.Child/" + std::to_string(i);
    EXPECT_EQ(RunChildTest(name.c_str()), 0u) << name;
    std::string log = ReadLogWithoutTimes();
    EXPECT_NE(log.find("プログラマブルシェーダーを使用しません\r\n"), std::string::npos) << name;
    // This line ends in します where the one above has しません, so the search cannot match the line just
    // found.
    EXPECT_EQ(log.find("プログラマブルシェーダーを使用します"), std::string::npos) << name;
    if (kRefusals[i].expectedLine) {
      EXPECT_NE(log.find(kRefusals[i].expectedLine), std::string::npos) << name;
    }
  }
}

}  // namespace
