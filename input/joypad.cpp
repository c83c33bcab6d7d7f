// Joypads: up to 16 pads found at input set-up through XInput (the first four Xbox 360 pads),
// DirectInput game controllers, or the winmm joystick functions without DirectInput; read into
// one joystick layout, so ReadPadState treats them alike. Vibration is kept per pad, but nothing
// in this system requests it.
#include "input/input_local.h"
#include <cstring>
#include <initializer_list>

namespace {

// Fills the slots of g_input.pads at set-up and turns them into input bits on request. A slot is
// claimed through NextPadRecord and belongs to a pad once padCount is raised, so slots from
// padCount on must not be read. ReadPadState polls the slot through PollJoypad, which picks the
// reader from the record: winmm without DirectInput, else the device if there is one, else XInput.
// Vibration works by request: callers change the record, and ApplyJoypadVibration sends the
// difference to the hardware.
bool IsXInputPad(const JoypadRecord& pad) { return pad.xinputIndex >= 0; }

// Hands out the slot at padCount without counting it, so a pad that is rejected later leaves the
// slot to the next one. The record is wiped, so a device, effect or event still held in it must be
// released first. The caller checks that padCount is below kMaxPads.
JoypadRecord& NextPadRecord()
{
  JoypadRecord& pad = g_input.pads[g_input.padCount];
  memset(&pad, 0, sizeof pad);
  pad.xinputIndex = -1;
  pad.deadZone = kPadDeadZone;
  pad.vibrationPower = 10000;
  ClearPadInputState(&pad.state);
  return pad;
}

void AddXInputPads()
{
  if (!g_input.xinputGetState) return;
  // Slot and XInput user index can differ: if only user 2 answers, it gets slot 0 with xinputIndex
  // 2.
  for (DWORD user = 0; user < 4 && g_input.padCount < kMaxPads; ++user) {
    XINPUT_STATE state;
    if (g_input.xinputGetState(user, &state) != ERROR_SUCCESS) continue;
    WriteLogLine("ジョイパッドナンバー %d は Xbox360 Controller です", g_input.padCount);
    JoypadRecord& pad = NextPadRecord();
    pad.xinputIndex = (int32_t)user;
    g_input.padCount += 1;
  }
}

// The property comes by value so that its header can be filled in here. DIPH_BYOFFSET names the
// axis by its offset in the data format, so SetDataFormat must have run before.
template <typename Property>
bool SetAxisProperty(IDirectInputDevice7A* device, REFGUID id, DWORD axis, Property property)
{
  property.diph.dwSize = sizeof property;
  property.diph.dwHeaderSize = sizeof property.diph;
  property.diph.dwObj = axis;
  property.diph.dwHow = DIPH_BYOFFSET;
  return SUCCEEDED(device->SetProperty(id, &property.diph));
}

// Range -1000..1000 and a 35 % dead zone on the six axes; X and Y failures are logged.
void SetPadAxisRanges(IDirectInputDevice7A* device)
{
  static const DWORD kAxes[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
  static const char* const kRangeFailures[2] = {"ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n",
                                                "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n"};
  static const char* const kDeadZoneFailures[2] = {"ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n",
                                                   "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n"};
  DIPROPRANGE range = {};
  range.lMin = -1000;
  range.lMax = 1000;
  for (int i = 0; i < 6; ++i) {
    if (!SetAxisProperty(device, DIPROP_RANGE, kAxes[i], range) && i < 2) WriteLog(kRangeFailures[i]);
  }
  DIPROPDWORD deadZone = {};
  // DirectInput applies this dead zone itself, so an axis inside it arrives as 0. PadStateBits
  // relies on that, as it takes any nonzero X or Y for a direction.
  deadZone.dwData = 3499;  // of 10000
  for (int i = 0; i < 6; ++i) {
    if (!SetAxisProperty(device, DIPROP_DEADZONE, kAxes[i], deadZone) && i < 2) WriteLog(kDeadZoneFailures[i]);
  }
}

// A sine wave and a constant force on X and Y; a pad without force feedback has neither.
void CreatePadEffects(JoypadRecord& pad)
{
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG directions[2] = {0, 0};
  DIEFFECT effect = {};
  effect.dwSize = sizeof effect;
  effect.dwDuration = INFINITE;
  effect.dwGain = 10000;
  effect.dwTriggerButton = DIEB_NOTRIGGER;
  effect.cAxes = 2;
  effect.rgdwAxes = axes;
  effect.rglDirection = directions;

  // DirectInput times are in microseconds: the sine swells from 0 to full strength in half a
  // second, and one wave lasts 1.5 seconds.
  DIENVELOPE envelope = {sizeof envelope, 0, 500000, 0, 1000000};
  DIPERIODIC periodic = {10000, 0, 0, 1500000};
  effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
  effect.lpEnvelope = &envelope;
  effect.cbTypeSpecificParams = sizeof periodic;
  effect.lpvTypeSpecificParams = &periodic;
  if (FAILED(pad.device->CreateEffect(GUID_Sine, &effect, &pad.sineEffect, nullptr))) pad.sineEffect = nullptr;

  // The effect structure is reused, so everything specific to the sine has to be replaced: flags,
  // envelope and type parameters.
  DICONSTANTFORCE constant = {10000};
  effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  effect.lpEnvelope = nullptr;
  effect.cbTypeSpecificParams = sizeof constant;
  effect.lpvTypeSpecificParams = &constant;
  if (FAILED(pad.device->CreateEffect(GUID_ConstantForce, &effect, &pad.constantEffect, nullptr))) {
    pad.constantEffect = nullptr;
    WriteLog("周期的エフェクトの作成に失敗しました。\n");
  }
}

void ReleasePadDevice(JoypadRecord& pad)
{
  // Effects go before the device they were created on. Each pointer is cleared, so a second call
  // on the same record does nothing.
  for (IDirectInputEffect** effect : {&pad.constantEffect, &pad.sineEffect}) {
    if (!*effect) continue;
    (*effect)->Stop();
    (*effect)->Release();
    *effect = nullptr;
  }
  if (pad.device) {
    pad.device->Unacquire();
    pad.device->Release();
    pad.device = nullptr;
  }
  if (pad.event) CloseHandle(pad.event);
  pad.event = nullptr;
}

// Steps after the device exists; false when the pad must be skipped.
bool ConfigurePadDevice(JoypadRecord& pad)
{
  // The data format comes first, because the axis properties and effects below address axes by
  // their offsets in it.
  if (FAILED(pad.device->SetDataFormat(&c_dfDIJoystick))) {
    WriteLog("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
    return false;
  }
  // Force feedback needs exclusive access. Foreground access is lost whenever another window comes
  // to the front, which is why PollDirectInputPad has to acquire again.
  if (FAILED(pad.device->SetCooperativeLevel(GetMainWindow(), DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
    WriteLog("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
  }
  SetPadAxisRanges(pad.device);
  CreatePadEffects(pad);
  // A manual-reset event stays signalled until PollDirectInputPad has read the state. It must be
  // attached before Acquire, since DirectInput refuses the change on an acquired device.
  pad.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!IsEventNotificationAccepted(pad.device->SetEventNotification(pad.event))) {
    WriteLog("ジョイパッドイベントのセットアップが失敗しました\n");
    return false;
  }
  // The result is not needed: if the window is in the background now, the first failed read
  // acquires again.
  pad.device->Acquire();
  return true;
}

void EnumerateDirectInputPads()
{
  const DWORD kGameControllers = 4;  // DIDEVCLASS_GAMECTRL and DI8DEVCLASS_GAMECTRL alike
  // The object is stored as an untyped pointer, so directInput8 decides which interface it is cast
  // to.
  if (g_input.directInput8) {
    static_cast<IDirectInput8A*>(g_input.directInput)
        ->EnumDevices(kGameControllers, AddDirectInputJoypad, nullptr, DIEDFL_ATTACHEDONLY);
  } else {
    static_cast<IDirectInput7A*>(g_input.directInput)
        ->EnumDevices(kGameControllers, AddDirectInputJoypad, nullptr, DIEDFL_ATTACHEDONLY);
  }
}

void PollWinmmPad(int32_t index, JoypadRecord& pad)
{
  JOYINFOEX info = {};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  auto getPosition = g_systemApis.winmm.joyGetPosEx;
  // A failed read centres the pad, so a button held at that moment does not stay down.
  if (!getPosition || getPosition((UINT)index, &info) != JOYERR_NOERROR) {
    ClearPadInputState(&pad.state);
    return;
  }
  pad.state.lX = ScaleWinmmAxis(info.dwXpos, pad.deadZone);
  pad.state.lY = ScaleWinmmAxis(info.dwYpos, pad.deadZone);
  pad.state.lZ = pad.hasZAndR ? ScaleWinmmAxis(info.dwZpos, pad.deadZone) : 0;
  pad.state.lRz = pad.hasZAndR ? ScaleWinmmAxis(info.dwRpos, pad.deadZone) : 0;
  pad.state.lRx = pad.hasZAndR ? ScaleWinmmAxis(info.dwUpos, pad.deadZone) : 0;
  // Button i becomes 0x80 as in DirectInput; the 24 buttons are those PadStateBits places in bits
  // 4 to 27.
  for (int i = 0; i < 24; ++i) pad.state.rgbButtons[i] = (info.dwButtons >> i & 1) ? 0x80 : 0;
}

// A failed read re-acquires once and tries again; a pad that stays unreadable keeps its last
// state. -1 when the message processing in between reports the end of the program.
int PollDirectInputPad(JoypadRecord& pad, bool newTick)
{
  // Within the same millisecond the device is read again only if its event reports a change.
  bool signalled = WaitForSingleObject(pad.event, 0) == WAIT_OBJECT_0;
  if (!newTick && !signalled) return 0;
  pad.device->Poll();
  // Read into a local copy, so that a failed read cannot spoil the state kept in the record.
  DIJOYSTATE state;
  if (FAILED(pad.device->GetDeviceState(sizeof state, &state))) {
    pad.device->Acquire();
    // Messages handled here may shut input down and release the device, so DirectInput is checked
    // again before the device is touched.
    if (PumpMessagesUnlocked() != 0 || !HasDirectInput()) return -1;
    if (FAILED(pad.device->GetDeviceState(sizeof state, &state))) return 0;
  }
  pad.state = state;
  // Reset only after a successful read; otherwise the event stays signalled and the next call
  // tries again, even in the same millisecond.
  if (signalled) ResetEvent(pad.event);
  return 0;
}

void PollXInputPad(JoypadRecord& pad)
{
  if (!g_input.xinputGetState || g_input.xinputGetState((DWORD)pad.xinputIndex, &pad.xinputState) != ERROR_SUCCESS) {
    ClearPadInputState(&pad.state);
    return;
  }
  TranslateXInputState(pad.xinputState.Gamepad, pad.deadZone, &pad.state);
}

bool HasVibrationDevice(const JoypadRecord& pad)
{
  // A DirectInput pad counts only when both effects were created.
  return IsXInputPad(pad) || (pad.constantEffect && pad.sineEffect);
}

void SetPadMotors(JoypadRecord& pad, bool on)
{
  if (IsXInputPad(pad)) {
    // Maps 0-10000 to the motor range 0-65535: 10000 gives 65535 and 5000 gives 32767. Both motors
    // run at the same speed.
    WORD speed = on ? (WORD)((int64_t)pad.vibrationPower * 65535 / 10000) : 0;
    XINPUT_VIBRATION vibration = {speed, speed};
    if (g_input.xinputSetState) g_input.xinputSetState((DWORD)pad.xinputIndex, &vibration);
  } else {
    for (IDirectInputEffect* effect : {pad.constantEffect, pad.sineEffect}) {
      if (!effect) continue;
      // One iteration is enough, as the effects have infinite duration and run until Stop.
      // vibrationPower has no influence on them.
      if (on) effect->Start(1, 0);
      else effect->Stop();
    }
  }
  pad.applied[0] = pad.applied[1] = on ? 1 : 0;
}

}  // namespace

// Called by DirectInput once per attached controller. Each early return leaves padCount alone, so
// the slot is reused, and a device already created is released first because NextPadRecord would
// wipe its pointer.
BOOL CALLBACK AddDirectInputJoypad(LPCDIDEVICEINSTANCEA instance, LPVOID)
{
  if (g_input.padCount >= kMaxPads) return DIENUM_STOP;
  JoypadRecord& pad = NextPadRecord();
  pad.device = CreateInputDevice(instance->guidInstance);
  if (!pad.device) {
    WriteLog("入力装置の取得に失敗しました\n");
    return DIENUM_CONTINUE;
  }
  DIDEVICEINSTANCEA found = {};
  // DirectInput requires the structure size to be set before the call.
  found.dwSize = sizeof found;
  pad.device->GetDeviceInfo(&found);
  if (strstr(found.tszInstanceName, "XBOX 360 For Windows")) {  // XInput serves this pad
    ReleasePadDevice(pad);
    return DIENUM_CONTINUE;
  }
  WriteLog("入力装置を見つけました\n");
  IndentLog();
  WriteLogLine("デバイスの登録名:%s", found.tszInstanceName);
  WriteLogLine("デバイスの製品登録名:%s", found.tszProductName);
  OutdentLog();
  memcpy(pad.instanceName, found.tszInstanceName, sizeof pad.instanceName);
  memcpy(pad.productName, found.tszProductName, sizeof pad.productName);
  if (!ConfigurePadDevice(pad)) {
    ReleasePadDevice(pad);
    return DIENUM_CONTINUE;
  }
  // Only a fully configured pad is counted; from here on ReadPadState can reach it.
  g_input.padCount += 1;
  WriteLog("ジョイパッドの追加は正常に終了しました\n");
  return g_input.padCount < kMaxPads ? DIENUM_CONTINUE : DIENUM_STOP;
}

int SetupJoypads()
{
  if (!HasDirectInput()) return -1;
  // Frees what an earlier set-up left, since NextPadRecord would overwrite the pointers without
  // releasing them.
  ReleaseJoypads();
  WriteLog("ジョイパッドの初期化... \n");
  g_input.padCount = 0;
  // XInput pads come first and so take the lowest pad numbers.
  AddXInputPads();
  EnumerateDirectInputPads();
  WriteLog("ジョイパッドの初期化は正常に終了しました\n");
  return 0;
}

int ReleaseJoypads()
{
  if (!HasDirectInput()) return -1;
  for (JoypadRecord& pad : g_input.pads) {
    ReleasePadDevice(pad);
    // A zeroed record has xinputIndex 0, which IsXInputPad takes for an XInput pad, so padCount
    // must drop to 0 along with it.
    memset(&pad, 0, sizeof pad);
  }
  g_input.padCount = 0;
  return 0;
}

int CountWinmmJoypads()
{
  g_input.padCount = 0;
  auto getCaps = g_systemApis.winmm.joyGetDevCapsA;
  if (!getCaps) return 0;
  for (UINT id = 0; id < kMaxPads; ++id) {
    JOYCAPSA caps;
    memset(&caps, 0, sizeof caps);
    // Stopping at the first id that fails keeps slot and winmm id equal, and PollWinmmPad depends
    // on this when it passes the slot index as the id.
    if (getCaps(id, &caps, sizeof caps) != JOYERR_NOERROR) break;
    JoypadRecord& pad = NextPadRecord();
    pad.hasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
    g_input.padCount += 1;
  }
  return g_input.padCount;
}

// Reads the pad at most once per millisecond, except that a signalled DirectInput pad is read
// again at once. When the read is skipped, the state from the last one stands.
int PollJoypad(int32_t index)
{
  if (index < 0 || index >= kMaxPads) return -1;
  JoypadRecord& pad = g_input.pads[index];
  uint32_t now = ReadTimeMs();
  bool newTick = now != pad.lastUpdateMs;
  pad.lastUpdateMs = now;
  if (!HasDirectInput()) {
    if (newTick) PollWinmmPad(index, pad);
    return 0;
  }
  if (pad.device) return PollDirectInputPad(pad, newTick);
  if (IsXInputPad(pad) && newTick) PollXInputPad(pad);
  return 0;
}

int ReadPadState(int32_t padNumber)
{
  if (!BeginInputQuery()) return 0;
  bool withKeys = (padNumber & kPadWithKeys) != 0;
  // 0x1001 gives k = 0, pad 1 with its keys. 0x1000 gives k = -1: no pad is read, and the keys of
  // pad 1's mapping are used.
  int32_t k = (padNumber & ~kPadWithKeys) - 1;
  if ((k < -1 || k >= g_input.padCount) && g_input.padCount != 0 && !withKeys) return 0;
  uint32_t bits = 0;
  if (k >= 0 && k < g_input.padCount) {
    PollJoypad(k);
    bits |= PadStateBits(g_input.pads[k].state);
  }
  if (withKeys && k < kMaxPads) {  // no mapping exists beyond pad 16
    RefreshKeyboardState(1);
    bits |= MappedKeyBits(g_input.padKeys[k < 0 ? 0 : k], g_input.keys);
  }
  return (int)bits;
}

int StopPadVibration(int32_t padNumber)
{
  if (!BeginInputQuery()) return 0;
  int32_t k = padNumber - 1;
  if (k < 0 || k >= g_input.padCount) return 0;
  JoypadRecord& pad = g_input.pads[k];
  // Only the request is dropped here; the call below sees that it no longer matches the applied
  // state and stops the motors.
  if (pad.vibrationRequested && HasVibrationDevice(pad)) {
    pad.vibrationRequested = 0;
    pad.vibrationPower = 10000;
  }
  ApplyJoypadVibration();
  return 0;
}

int UpdatePadVibrationTimers()
{
  if (!HasDirectInput()) return 0;
  int32_t now = (int32_t)ReadTimeMs();
  for (int32_t i = 0; i < g_input.padCount; ++i) {
    JoypadRecord& pad = g_input.pads[i];
    // A negative playMs never runs out. Otherwise the time since the last pass is added: with
    // playMs 500, passes 16 ms apart end the request on the 32nd.
    if (!pad.vibrationRequested || pad.playMs < 0) continue;
    pad.elapsedMs += now - pad.lastTickMs;
    pad.lastTickMs = now;
    if (pad.elapsedMs >= pad.playMs) pad.vibrationRequested = 0;
  }
  ApplyJoypadVibration();
  return 0;
}

// Sends a command only when the wanted state differs from the applied one, so frequent calls are
// cheap and a change of power alone sends nothing. While the application is inactive the motors
// stop but the request remains, so vibration resumes on return unless its time has run out.
int ApplyJoypadVibration()
{
  if (!HasDirectInput()) return 0;
  bool active = IsAppActive() != 0;
  for (int32_t i = 0; i < g_input.padCount; ++i) {
    JoypadRecord& pad = g_input.pads[i];
    bool wanted = active && pad.vibrationRequested && HasVibrationDevice(pad);
    if (wanted != (pad.applied[0] != 0)) SetPadMotors(pad, wanted);
  }
  return 0;
}
