// The device's start-up, fall-backs and shutdown through a fake call table: what Wine never
// does (no 9Ex, failed creation, missing formats, a lost device, a jittering blank).
#include <gtest/gtest.h>
#include <atomic>
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/support/engine_test.h"

namespace {

// Runs the engine's device code against a table of fake calls, with the failures chosen in
// FakeDeviceSettings, and checks the calls recorded in g_fake, the state in g_device and the text
// of the log. Settings that apply at start-up are made before Start, which installs the fake and
// then starts the engine; some tests change g_fake.settings later to alter the running device.
// TearDown shuts the engine down while the fake is still installed, so that its releases are
// counted, and only then restores the platform's table.
class DeviceFake : public ::testing::Test {
 protected:
  void Start(const FakeDeviceSettings& settings = FakeDeviceSettings())
  {
    // A failed Ex device is remembered in the profile and outlives a shutdown, so without this
    // line one test's fall-back would keep the next from trying Ex.
    g_device.profile.noEx = 0;
    InstallFakeDevice(settings);
    ASSERT_EQ(StartTestEngine("DeviceFakeTest"), 0);
  }
  void TearDown() override
  {
    ShutdownEngine();
    // Compared after the shutdown, which releases what the engine still holds. Objects a test
    // receives itself must be released by that test, or the counts differ.
    EXPECT_EQ(g_fake.created, g_fake.released) << "every object handed out is released";
    RestorePlatformDevice();
    // Done after the shutdown, since the engine refuses to forbid hardware rendering while it
    // runs.
    SetHardwareRenderingAllowed(1);
  }
  static bool LogHas(const char* text) { return ReadLogBytes().find(text) != std::string::npos; }
  static int LogCount(const char* text)
  {
    std::string log = ReadLogBytes();
    int count = 0;
    // The search goes on one byte after each match, so overlapping matches count too. Callers
    // compare two counts, because a start has already logged some of the lines.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) count++;
    return count;
  }
};

TEST_F(DeviceFake, ExDeviceWindowedAtTheDesktopFormat)
{
  // Asks for 16 bits on purpose: the window must still come out with the desktop's 32-bit format.
  SetScreenMode(640, 480, 16, 60);
  Start();
  EXPECT_EQ(IsDeviceInUse(), 1);
  EXPECT_EQ(g_fake.Count("CreateDeviceEx"), 1);
  // One entry means that the first attempt succeeded, and it makes the index 0 below valid.
  ASSERT_EQ(g_fake.presentParams.size(), 1u);
  const D3DPRESENT_PARAMETERS& p = g_fake.presentParams[0];
  EXPECT_EQ(p.Windowed, TRUE);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(p.BackBufferWidth, 640u);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_COPY);
  EXPECT_EQ(p.Flags, (DWORD)D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
  EXPECT_EQ(p.PresentationInterval, (UINT)D3DPRESENT_INTERVAL_ONE);
  EXPECT_EQ(GetScreenColorBits(), 32) << "a window takes the desktop's depth";
  // Each side is rounded up to a power of two, 640 to 1024 and 480 to 512. No matching call gives
  // a null pointer, which the next line catches before it is read.
  const RecordedCall* depth = g_fake.Last("CreateDepthStencilSurface", 1024);
  ASSERT_NE(depth, nullptr) << "640 x 480 gets a 1024 x 512 depth buffer";
  EXPECT_EQ(depth->b, 512u);
  EXPECT_EQ(g_device.profile.hardwareVertexProcessing, 1);
  EXPECT_TRUE(LogHas("IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します\r\n"));
  EXPECT_TRUE(LogHas("Driver:fake.dll  Description:Fake adapter"));
  EXPECT_TRUE(LogHas("画面のフォーマットは D3DFMT_X8R8G8B8 です"));
}

TEST_F(DeviceFake, FailedExDeviceFallsBackToPlainAndStaysThere)
{
  FakeDeviceSettings settings;
  // Two failures use up both Ex attempts, with hardware and then with software vertex processing,
  // so the plain device is what remains.
  settings.failEx = 2;
  Start(settings);
  EXPECT_EQ(IsDeviceInUse(), 1);
  EXPECT_EQ(g_fake.Count("CreateDeviceEx"), 2) << "the hardware try and the software retry";
  EXPECT_EQ(g_fake.Count("CreateDevice"), 1);
  EXPECT_TRUE(LogHas("Direct3DDevice9Ex の作成に失敗しました"));
  EXPECT_EQ(g_device.d3d.d3dEx, nullptr);
  int lookups = g_fake.ex9Lookups;
  ShutdownEngine();
  // Starts the engine directly, because Start would clear the remembered noEx and install the fake
  // anew, and the lookup count could not show that the Ex object was skipped.
  ASSERT_EQ(StartTestEngine("DeviceFakeTest"), 0);
  EXPECT_EQ(g_fake.ex9Lookups, lookups) << "a later start skips the Ex object";
}

TEST_F(DeviceFake, NoUsableDeviceRunsTheSoftwareScreen)
{
  FakeDeviceSettings settings;
  settings.noEx = true;
  // Both ways to a device are closed. Start still expects success, since the engine goes on
  // without a device, and PresentFrame still returns 0.
  settings.failPlain = 2;
  Start(settings);
  EXPECT_EQ(IsDeviceInUse(), 0);
  EXPECT_EQ(IsDeviceReady(), 0);
  EXPECT_TRUE(LogHas("Direct3DDevice9 の作成に失敗しました"));
  EXPECT_EQ(PresentFrame(), 0);
}

TEST_F(DeviceFake, MissingLibraryFailsStartUp)
{
  FakeDeviceSettings settings;
  settings.noD3d9 = true;
  InstallFakeDevice(settings);
  // Called directly because Start asserts success. A missing library fails the whole start-up,
  // while a device that can't be created does not.
  EXPECT_EQ(StartTestEngine("DeviceFakeTest"), -1);
  EXPECT_TRUE(LogHas("d3d9.dll の読み込みに失敗しました"));
}

TEST_F(DeviceFake, FormatsFallBackOrFailAsTheTableSays)
{
  // Each case takes formats away and names the table entry that must change. Losing a DXT format
  // or the 16-bit integer one leaves the device in use with a substitute or D3DFMT_UNKNOWN. Losing
  // every 16-bit colour or depth format ends with no device, and then the index is not looked at.
  struct Case {
    std::set<D3DFORMAT> missing;
    bool deviceInUse;
    int index;
    D3DFORMAT expected;
    const char* logged;
  } cases[] = {
    {{D3DFMT_DXT1}, true, 6, D3DFMT_A1R5G5B5, "ＤＸＴ１テクスチャフォーマットは使えません"},
    {{D3DFMT_DXT3}, true, 8, D3DFMT_A8R8G8B8, "ＤＸＴ３テクスチャフォーマットは使えません"},
    {{D3DFMT_A16B16G16R16}, true, 14, D3DFMT_UNKNOWN, "使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした"},
    {{D3DFMT_X8R8G8B8}, true, 1, D3DFMT_R5G6B5, "32bit カラーフォーマットは D3DFMT_R5G6B5 です"},
    {{D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, false, 0, D3DFMT_UNKNOWN, "使用できる 16bit カラーフォーマットが見つかりませんでした"},
    {{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32}, false, 27, D3DFMT_UNKNOWN,
     "使用できる Zバッファフォーマットが見つかりませんでした"},
  };
  for (const Case& c : cases) {
    FakeDeviceSettings settings;
    settings.missing = c.missing;
    Start(settings);
    EXPECT_EQ(IsDeviceInUse(), c.deviceInUse ? 1 : 0) << c.logged;
    if (c.deviceInUse) {
      EXPECT_EQ(g_device.profile.textureFormats[c.index], c.expected) << c.logged;
    }
    EXPECT_TRUE(LogHas(c.logged)) << c.logged;
    // Every case starts its own engine and fake, so each must be shut down here for the counts to
    // cover that case alone.
    ShutdownEngine();
    EXPECT_EQ(g_fake.created, g_fake.released) << c.logged;
  }
}

TEST_F(DeviceFake, ScreenDepthEntriesFollowTheScreen)
{
  Start();
  const D3DFORMAT* t = g_device.profile.textureFormats;
  // The entries are compared with each other and not with fixed formats, so the check does not
  // depend on which format was picked.
  EXPECT_EQ(t[25], t[12]);
  EXPECT_EQ(t[26], t[5]);
}

TEST_F(DeviceFake, CapsReachTheProfile)
{
  FakeDeviceSettings settings;
  settings.noReverseSubtract = settings.noShaders = settings.pow2Only = true;
  Start(settings);
  // Without reverse subtraction the blend operation is marked unusable, and the log says that
  // subtraction is emulated.
  EXPECT_EQ(g_device.profile.blendOp, 0);
  EXPECT_EQ(g_device.profile.pow2Only, 1);
  EXPECT_EQ(g_device.profile.pixelShadersUsable, 0);
  EXPECT_EQ(g_device.profile.hardwareVertexProcessing, 0) << "shader model below 2 means software vertex processing";
  EXPECT_TRUE(LogHas("減算合成のハードウェア対応：エミュレート"));
  EXPECT_TRUE(LogHas("ソフトウエア頂点演算を使用します"));
}

TEST_F(DeviceFake, LostDeviceIsReported)
{
  Start();
  EXPECT_EQ(IsDeviceLost(), 0);
  // The running fake is changed directly, so the same device first answers as present and then as
  // lost.
  g_fake.settings.lost = true;
  EXPECT_EQ(IsDeviceLost(), 1);
}

TEST_F(DeviceFake, JitteringBlankNeverSettlesThePeriod)
{
  FakeDeviceSettings settings;
  settings.jitter = true;
  Start(settings);
  // The period stays at -1 when the measured blanks are too uneven to agree on one.
  EXPECT_EQ(g_device.vblank.periodUs, -1);
  EXPECT_EQ(g_device.vblank.selfPaced, 0) << "uneven waits still wait: the engine does not pace on top of them";
}

TEST_F(DeviceFake, DirectDrawWaitsForTheBlankWithoutAWindow)
{
  Start();
  EXPECT_EQ(g_fake.Count("DdSetCooperativeLevel"), 1);
  // The 0 looks for a call made with no window; one bound to a window would not match and the
  // result would be null.
  const RecordedCall* level = g_fake.Last("DdSetCooperativeLevel", 0);
  ASSERT_NE(level, nullptr) << "bound to no window, so the game's window keeps one swap chain";
  EXPECT_EQ(level->b, (DWORD)DDSCL_NORMAL);
}

// Presents that the platform lets through at once are held to 60 a second. Only a lower
// bound on the time is checked: a busy machine can make the frames slower, never faster.
TEST_F(DeviceFake, WaitsThatReturnAtOnceLeaveTheEngineToPaceFrames)
{
  Start();
  EXPECT_EQ(g_device.vblank.selfPaced, 1);
  // The front target presents by its own timer, which would add to the count of presents.
  SetDrawTarget(DrawTargetBack);
  const int frames = 20;
  PumpMessages();
  // This extra present puts the start of the clock just after a frame, and Clear then drops it
  // from the count.
  PresentFrame();
  g_fake.Clear();
  uint64_t start = GetTickUs();
  for (int i = 0; i < frames; ++i) PresentFrame();
  double periods = (double)(GetTickUs() - start) / 16667;
  // A period is 16667 microseconds, a sixtieth of a second. Twenty frames must take at least 19
  // periods, about 317 ms; one period is left as slack for where the clock started.
  EXPECT_GE(periods, frames - 1.0) << "frames come no faster than 60 a second";
  EXPECT_EQ(g_fake.Count("Present"), frames) << "one present a frame";
}

TEST_F(DeviceFake, WaitsThatBlockLeaveThePacingToThePlatform)
{
  FakeDeviceSettings settings;
  // Each blank wait blocks for 12 ms. That is shorter than a 60 Hz frame, but enough for the
  // engine to leave the pacing to the platform.
  settings.blankWaitMs = 12;
  Start(settings);
  EXPECT_EQ(g_device.vblank.selfPaced, 0);
}

TEST_F(DeviceFake, NoVerticalBlankWaitPresentsImmediately)
{
  SetVSyncWait(0);
  Start();
  // The setting only has to be 0 during the start. It is put back at once because TearDown does
  // not restore it for later tests.
  SetVSyncWait(1);
  ASSERT_FALSE(g_fake.presentParams.empty());
  EXPECT_EQ(g_fake.presentParams[0].PresentationInterval, (UINT)D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(g_device.vblank.deviceSyncs, 0) << "so the engine does not pace its presents either";
}

TEST_F(DeviceFake, LostDeviceIsRebuiltWithItsStatesAndCamera)
{
  Start();
  SetDrawTarget(DrawTargetBack);
  Vec3 eye = {1, 2, -300}, target = {1, 2, 0}, up = {0, 1, 0};
  SetCameraLookAt(&eye, &target, &up);
  SetDrawClipRect(10, 20, 300, 200);
  SetBlendState(BlendAdd, 99);
  // A copy, since the rebuild works on the same g_draw and the two are compared afterwards.
  Mat4 view = g_draw.camera.view;
  IDirect3DDevice9* lostDevice = g_device.d3d.device;
  g_fake.settings.lost = true;
  // The loss is noticed while the flag is set. The flag is cleared before the recovery, so that
  // the rebuild finds a working device.
  ASSERT_EQ(IsDeviceLost(), 1);
  g_fake.settings.lost = false;
  // From here the record holds only the rebuild, so a single CreateDeviceEx means one new device.
  g_fake.Clear();
  const char* inputDown = "DirectInput 関連の終了処理... 完了";
  const char* inputUp = "DirectInput 関連の初期化は正常に終了しました";
  int downs = LogCount(inputDown), ups = LogCount(inputUp);
  EXPECT_EQ(RecoverLostDevice(), 0);
  EXPECT_EQ(IsDeviceInUse(), 1);
  EXPECT_EQ(LogCount(inputDown), downs + 1) << "input is shut down";
  EXPECT_EQ(LogCount(inputUp), ups + 1) << "and set up again";
  EXPECT_NE(g_device.d3d.device, lostDevice) << "the device is made anew, not reset";
  EXPECT_EQ(g_fake.Count("CreateDeviceEx"), 1);
  EXPECT_EQ(BytesDiffer(&view, &g_draw.camera.view, sizeof view), 0) << "the camera survives";
  EXPECT_TRUE(g_draw.clip.left == 10 && g_draw.clip.top == 20 && g_draw.clip.right == 300 && g_draw.clip.bottom == 200);
  EXPECT_GE(g_fake.CountState("SetTransform", D3DTS_VIEW), 1);
  EXPECT_GE(g_fake.Count("Present"), 2) << "the rebuilt screen is cleared and shown";
  // The blend state is sent when a draw is prepared, so the cache is read only after this call.
  // Additive blending uses ONE as its destination factor.
  PrepareDeviceForDraw(nullptr, 0);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_DESTBLEND], (DWORD)D3DBLEND_ONE) << "the blend mode reaches the new device";
  EXPECT_EQ(g_draw.lighting.resendAll, 1) << "the next lit draw sends every light";
  SetBlendState(BlendNone, 0);
}

D3DLIGHT9 TestLight(D3DLIGHTTYPE type, D3DVECTOR position, D3DVECTOR direction, float ambient)
{
  // Zeroing the fields that are not set below gives them known values, which the later
  // byte-by-byte comparison of whole lights relies on.
  D3DLIGHT9 light = {};
  light.Type = type;
  light.Diffuse = {1.0f, 0.9f, 0.8f, 1.0f};
  light.Specular = {0.5f, 0.5f, 0.5f, 0.0f};
  light.Ambient = {ambient, ambient, ambient, 1.0f};
  light.Position = position;
  light.Direction = direction;
  light.Range = 500.0f;
  light.Attenuation0 = 1.0f;
  return light;
}

// The device is made anew, so everything the engine had sent must reach the new one again: the
// device's own material, ambient and lights, and the shader registers that mirror them.
TEST_F(DeviceFake, RebuiltDeviceHoldsTheCachedMaterialAmbientAndLights)
{
  Start();
  SetDrawTarget(DrawTargetBack);
  Vec3 eye = {40, -30, -250}, target = {40, -30, 0}, up = {0, 1, 0};
  SetCameraLookAt(&eye, &target, &up);
  const D3DMATERIAL9 material = TestMaterial();
  const D3DLIGHT9 lights[2] = {TestLight(D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0.6f, -0.8f, 0.0f}, 0.25f),
                               TestLight(D3DLIGHT_POINT, {10, 20, 30}, {0.0f, 0.0f, 1.0f}, 0.5f)};
  ASSERT_EQ(SetDeviceMaterial(&material), 0);
  ASSERT_EQ(SetDeviceAmbient(0x80402010), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(SetDeviceLight(&lights[i], i), 0);
    ASSERT_EQ(EnableDeviceLight(i, 1), 0);
  }
  // This must be a copy: the recovery overwrites g_fake.held, and a reference would compare the
  // new state with itself.
  const FakeDeviceStates before = g_fake.held;
  ASSERT_EQ(RecoverLostDevice(), 0);
  const FakeDeviceStates& after = g_fake.held;

  EXPECT_EQ(BytesDiffer(&after.material, &material, sizeof material), 0) << "the material";
  ASSERT_EQ(after.renderStates.count(D3DRS_AMBIENT), 1u);
  // The four bytes all differ, so channels put back in the wrong order would show.
  EXPECT_EQ(after.renderStates.at(D3DRS_AMBIENT), 0x80402010u) << "the ambient, rebuilt from its four channels";
  for (DWORD i = 0; i < 2; ++i) {
    ASSERT_EQ(after.lights.count(i), 1u) << "light " << i;
    EXPECT_EQ(BytesDiffer(&after.lights.at(i), &lights[i], sizeof lights[i]), 0) << "light " << i;
    EXPECT_EQ(after.lightEnabled.at(i), TRUE) << "light " << i;
  }
  struct Registers {
    const char* what;
    int kind, first, count;
  } registers[] = {
      {"vertex material", kVertexFloat, kVsMaterial, 3},
      {"pixel material", kPixelFloat, kPsMaterial, 3},
      {"vertex scene ambient", kVertexFloat, kVsAmbient, 1},
      {"pixel scene ambient", kPixelFloat, kPsAmbient, 1},
      {"vertex lights 0 and 1", kVertexFloat, kVsLights, 2 * kLightRegisters},
      {"pixel lights 0 and 1", kPixelFloat, kPsLights, 2 * kLightRegisters},
      {"pixel light colours", kPixelFloat, kPsLightColors, 6},
  };
  for (const Registers& r : registers) {
    const std::vector<float>& was = before.constants[r.kind];
    const std::vector<float>& is = after.constants[r.kind];
    // A register is four floats. The size is checked first because the iterators below would
    // otherwise run past the end of registers that were never sent again.
    ASSERT_GE(is.size(), (size_t)(r.first + r.count) * 4) << r.what;
    EXPECT_EQ(std::vector<float>(is.begin() + r.first * 4, is.begin() + (r.first + r.count) * 4),
              std::vector<float>(was.begin() + r.first * 4, was.begin() + (r.first + r.count) * 4))
        << r.what;
  }
  // Equal registers before and after could both be wrong, so a few are held against known values:
  // green is the second float of the first material register, and the power is the first float of
  // the third.
  EXPECT_FLOAT_EQ(after.constants[kVertexFloat][kVsMaterial * 4 + 1], 0.8f) << "the material's diffuse green";
  EXPECT_FLOAT_EQ(after.constants[kPixelFloat][(kPsMaterial + 2) * 4], 12.0f) << "the material's power";
  // Light 1 starts one block of kLightRegisters after light 0. Its position is (10, 20, 30), or
  // (-30, 50, 280) from the eye, so it can't be zero in either space.
  const float* point = &after.constants[kVertexFloat][(kVsLights + kLightRegisters) * 4];
  EXPECT_NE(point[0] * point[0] + point[1] * point[1] + point[2] * point[2], 0.0f) << "light 1's position";
}

// The timer presents only while the window is active, and the engine's pump waits while it is
// not: another test's window that takes the activation for a while stalls the count (on two
// busy cores for seconds), so the presents are awaited by their count, not for a fixed time.
TEST_F(DeviceFake, FrontScreenTimerPresentsUntilAnotherTargetIsSelected)
{
  Start();
  ASSERT_EQ(GetDrawTarget(), DrawTargetFront);
  g_fake.Clear();
  while (g_fake.Count("Present") < 2) WaitMilliseconds(32);  // the front screen presents every 32 ms
  SetDrawTarget(DrawTargetBack);
  // Three timer periods pass before the record is cleared, so a present already under way is not
  // counted. The 200 ms after that would hold about six presents if the timer still ran.
  WaitMilliseconds(100);
  g_fake.Clear();
  WaitMilliseconds(200);
  EXPECT_EQ(g_fake.Count("Present"), 0);
}

// Starts at 1, which is not S_OK, so a job that never ran fails the check. It is atomic because
// the worker writes it and the main thread reads it.
std::atomic<int32_t> g_workerResult{1};
IDirect3DTexture9* g_workerTexture;

void CreateTextureFromWorker(AsyncJob*)
{
  int dummy;
  g_workerResult = CreateTextureAsync(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &g_workerTexture, nullptr, &dummy);
}

TEST_F(DeviceFake, WorkerDeviceCallsRunOnTheMainThread)
{
  Start();
  g_fake.Clear();
  AsyncJob* job = AllocAsyncJob(0);
  job->function = CreateTextureFromWorker;
  QueueAsyncJob(job);
  // The main thread must keep serving requests here: the worker's device call is carried out by
  // RunMainThreadRequests, and a plain wait for the queue to empty would never end.
  while (CountQueuedAsyncJobs() > 0) {
    RunMainThreadRequests();
    Sleep(1);
  }
  EXPECT_EQ(g_workerResult, S_OK);
  ASSERT_EQ(g_fake.Count("CreateTexture"), 1);
  // The fake notes the calling thread in this field. The count asserted above guarantees that the
  // record is not empty.
  EXPECT_EQ(g_fake.calls.back().a, GetCurrentThreadId()) << "the device was called on the main thread";
  EXPECT_EQ(ReleaseComObjectAsync(reinterpret_cast<IUnknown*>(g_workerTexture), nullptr), 0u) << "at once";
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(CreateVertexBufferAsync(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), 0);
  // Released by the test itself, because the counts of created and released objects are compared
  // in TearDown.
  g_deviceCalls.ReleaseComObject(buffer);
  ShutdownEngine();
  EXPECT_EQ(CreateVertexBufferAsync(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), -1) << "no device, no call";
}

TEST_F(DeviceFake, MultisampleTypeIsLoweredOrRefused)
{
  Start();
  // Without strict, the request is lowered to what is supported: quality 9 becomes 2, and 8
  // samples become 2. With strict, the same 8 samples give -1; the type is then left as it was,
  // but the quality is set to 0.
  struct Case {
    D3DMULTISAMPLE_TYPE type;
    DWORD quality;
    int strict, result;
    D3DMULTISAMPLE_TYPE adjusted;
    DWORD adjustedQuality;
  } cases[] = {
    {D3DMULTISAMPLE_2_SAMPLES, 9, 0, 0, D3DMULTISAMPLE_2_SAMPLES, 2},
    {D3DMULTISAMPLE_8_SAMPLES, 1, 0, 0, D3DMULTISAMPLE_2_SAMPLES, 1},  // the depth format allows 2
    {D3DMULTISAMPLE_8_SAMPLES, 1, 1, -1, D3DMULTISAMPLE_8_SAMPLES, 0},
  };
  for (const Case& c : cases) {
    // Copies, because the function writes its answer through the two pointers and the case must
    // keep its input.
    D3DMULTISAMPLE_TYPE type = c.type;
    DWORD quality = c.quality;
    EXPECT_EQ(AdjustMultiSampleType(D3DFMT_X8R8G8B8, &type, &quality, c.strict), c.result) << c.type;
    EXPECT_EQ(type, c.adjusted) << c.type;
    EXPECT_EQ(quality, c.adjustedQuality) << c.type;
  }
}

TEST_F(DeviceFake, HardwareRenderingCanOnlyBeForbiddenBeforeStart)
{
  Start();
  // A refused change returns -1 and leaves the setting as it was, which the next line confirms.
  EXPECT_EQ(SetHardwareRenderingAllowed(0), -1);
  EXPECT_EQ(IsHardwareRenderingAllowed(), 1);
}

}  // namespace
