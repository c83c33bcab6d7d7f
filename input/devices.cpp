// Input devices: the one input record, its set-up through DirectInput (7, else 8) or the plain
// Windows functions, and its shutdown. Graphics re-initialisation shuts input down and sets it
// up again, so set-up keeps the settings that must outlive that.
#include "input/input_local.h"
#include <cstddef>
#include <cstring>

// Keeps all input state in one record that is set up on demand. Its directInput field doubles as
// the status: null means not set up, kPlainInput means the plain Windows functions are in use, and
// anything else is a DirectInput object whose generation directInput8 tells. SetupInputDevices
// obtains that object first, then pads, mouse and keyboard; ShutdownInputDevices releases the
// devices before the object. BeginInputQuery runs the set-up when needed, and settingUp stops a
// second one from starting meanwhile.
InputSystemState g_input;

bool IsVistaOrLater() { return GetOsKind() >= kOsKindVista; }

uint32_t ReadTimeMs() { return g_systemApis.winmm.timeGetTime ? g_systemApis.winmm.timeGetTime() : 0; }

// True lets the caller go on to read. That includes a closing window, where no set-up is started
// and directInput may still be null. After running a set-up the answer is false, and this query
// yields no reading.
bool BeginInputQuery()
{
  if (!IsAppActive()) WaitWhileInactive();
  if (g_input.directInput || IsWindowClosing()) return true;
  // Set-up stands in for the reading; its -1 must not reach callers as "pressed".
  SetupInputDevices();
  return false;
}

namespace {

// Both casts are valid only while directInput8 matches the generation and directInput is not
// kPlainInput.
IDirectInput7A* DirectInput7() { return static_cast<IDirectInput7A*>(g_input.directInput); }
IDirectInput8A* DirectInput8() { return static_cast<IDirectInput8A*>(g_input.directInput); }

template <typename T>
void ReleaseInterface(T*& object)
{
  if (object) object->Release();
  object = nullptr;
}

// The wipe stops at refreshing, so a field declared before it is zeroed at each set-up and one
// from there on survives. Three settings are carried across by hand: without them an unavailable
// DirectInput would be tried again and a changed pad mapping replaced by the defaults.
void ClearRecordKeepingSettings()
{
  static PadKeyMapping keptMapping;
  int32_t unavailable = g_input.directInputUnavailable;
  int32_t mappingReady = g_input.padMappingReady;
  memcpy(keptMapping, g_input.padKeys, sizeof keptMapping);
  memset(&g_input, 0, offsetof(InputSystemState, refreshing));
  g_input.directInputUnavailable = unavailable;
  g_input.padMappingReady = mappingReady;
  memcpy(g_input.padKeys, keptMapping, sizeof keptMapping);
}

void LoadXInputLibrary()
{
  WriteLogPiece("XInput DLL の読み込み中... ");
  HMODULE library = LoadFromSystemDirectory("xinput1_3.dll");
  if (!library) library = LoadFromSystemDirectory("xinput9_1_0.dll");
  if (!library) {
    WriteLog("失敗、XInputは使用しません\n");
    return;
  }
  WriteLog("成功\n");
  // The library may run a thread of its own that outlives FreeLibrary, so it stays mapped
  // for the life of the process; shutdown's FreeLibrary then only drops our reference.
  HMODULE pinned = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(library), &pinned);
  g_input.xinputLibrary = library;
  g_input.xinputGetState = reinterpret_cast<XInputGetStateFunction>(reinterpret_cast<void*>(GetProcAddress(library, "XInputGetState")));
  g_input.xinputSetState = reinterpret_cast<XInputSetStateFunction>(reinterpret_cast<void*>(GetProcAddress(library, "XInputSetState")));
}

// Creates and initialises one DirectInput generation; logs each step. Success leaves the log
// indented one more level, which the end of the device set-up takes back.
bool CreateDirectInput(REFCLSID classId, REFIID interfaceId, DWORD version)
{
  void* object = nullptr;
  // Without a CoCreateInstance to call, an ordinary failure code stands in, so both cases take the
  // same path below.
  HRESULT result = g_systemApis.ole.CoCreateInstance
                       ? g_systemApis.ole.CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId, &object)
                       : REGDB_E_CLASSNOTREG;
  if (FAILED(result)) {
    WriteLog("取得に失敗。\n");
    WriteLogLine("エラーコード 0x%x", (unsigned)result);
    return false;
  }
  WriteLog("成功\n");
  IndentLog();
  WriteLogPiece("引き続き初期化処理... ");
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HRESULT initialised = version == 0x0800 ? static_cast<IDirectInput8A*>(object)->Initialize(instance, version)
                                          : static_cast<IDirectInput7A*>(object)->Initialize(instance, version);
  if (FAILED(initialised)) {
    WriteLog("初期化に失敗。");
    OutdentLog();
    static_cast<IUnknown*>(object)->Release();
    return false;
  }
  WriteLog("初期化成功\n");
  // Stored only after Initialize has succeeded, so the record does not hold an object that is not
  // ready for use.
  g_input.directInput = object;
  g_input.directInput8 = version == 0x0800;
  return true;
}

bool ObtainDirectInput()
{
  WriteLogPiece("DirectInput7 の取得中... ");
  if (CreateDirectInput(CLSID_DirectInput, IID_IDirectInput7A, 0x0700)) return true;
  WriteLogPiece("DirectInput8 の取得を試みます...");
  if (CreateDirectInput(CLSID_DirectInput8, IID_IDirectInput8A, 0x0800)) return true;
  WriteLog("DirectInput を使用しません。\n");
  return false;
}

// Callers rely on this not returning: they use the device right after their null check. Since the
// pointer comes by reference, the field in g_input is cleared too.
[[noreturn]] void FailDeviceSetup(IDirectInputDevice7A*& device, const char* text)
{
  ReleaseInterface(device);
  g_input.settingUp = 0;
  FatalExit(text);
}

void SetupMouse()
{
  WriteLogPiece("マウスデバイスの初期化... ");
  IDirectInputDevice7A*& mouse = g_input.mouse;
  mouse = CreateInputDevice(GUID_SysMouse);
  if (!mouse) FailDeviceSetup(mouse, "マウスデバイスの取得に失敗しました");
  if (FAILED(mouse->SetDataFormat(&c_dfDIMouse2))) FailDeviceSetup(mouse, "マウスデバイスのデータ形式の設定に失敗しました");
  if (FAILED(mouse->SetCooperativeLevel(GetMainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    FailDeviceSetup(mouse, "マウスデバイスの協調レベルの設定に失敗しました");
  }
  WriteLog("初期化成功\n");
  g_input.lastRefreshMs = ReadTimeMs();
}

void SetKeyboardBufferSize()
{
  DIPROPDWORD property = {};
  property.diph.dwSize = sizeof property;
  property.diph.dwHeaderSize = sizeof property.diph;
  property.diph.dwHow = DIPH_DEVICE;
  property.dwData = 100;
  // DirectInput accepts a new buffer size only while the device is not acquired, so this has to
  // run before Acquire. A refusal is logged and set-up goes on.
  if (FAILED(g_input.keyboard->SetProperty(DIPROP_BUFFERSIZE, &property.diph))) {
    WriteLog("キーボードのプロパティ設定に失敗しました\n");
  }
}

// 0, or -1 when the change notification is refused.
int SetupKeyboard()
{
  WriteLogPiece("キーボードデバイスの初期化... ");
  IDirectInputDevice7A*& keyboard = g_input.keyboard;
  keyboard = CreateInputDevice(GUID_SysKeyboard);
  if (!keyboard) FailDeviceSetup(keyboard, "キーボードデバイスの取得に失敗しました");
  if (FAILED(keyboard->SetDataFormat(&c_dfDIKeyboard))) {
    FailDeviceSetup(keyboard, "キーボードデバイスのデータ形式の設定に失敗しました");
  }
  if (FAILED(keyboard->SetCooperativeLevel(GetMainWindow(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    FailDeviceSetup(keyboard, "キーボードデバイスの協調レベルの設定に失敗しました");
  }
  SetKeyboardBufferSize();
  // A manual-reset event that starts unsignalled; once signalled it stays so until it is reset
  // explicitly.
  g_input.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!IsEventNotificationAccepted(keyboard->SetEventNotification(g_input.keyboardEvent))) {
    WriteLog("キーボードイベントのセットアップが失敗しました\n");
    g_input.settingUp = 0;
    return -1;
  }
  if (FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) {
    FailDeviceSetup(keyboard, "キーボードデバイスの取得に失敗しました");
  }
  WriteLog("初期化成功\n");
  g_input.lastRefreshMs = ReadTimeMs();
  return 0;
}

// Steps with DirectInput; false when DirectInput cannot be had.
bool SetupWithDirectInput(int* result)
{
  WriteLog("DirectInput関係初期化処理\n");
  IndentLog();
  LoadXInputLibrary();
  if (!ObtainDirectInput()) {
    OutdentLog();
    g_input.directInput = nullptr;
    // This flag survives the wipe, so later set-ups go straight to the plain functions.
    g_input.directInputUnavailable = 1;
    return false;
  }
  // Takes back the indent left by CreateDirectInput; the later one takes back this function's own.
  OutdentLog();
  PumpMessagesUnlocked();
  SetupJoypads();
  SetupMouse();
  *result = SetupKeyboard();
  OutdentLog();
  if (*result == 0) WriteLog("DirectInput 関連の初期化は正常に終了しました\n");
  return true;
}

void SetupPlainInput()
{
  IndentLog();
  WriteLogLine("パッドの数は %d 個です", CountWinmmJoypads());
  OutdentLog();
  // A marker, not an object: it makes input count as set up but must not be released or called
  // through.
  g_input.directInput = kPlainInput;
  WriteLog("入力関連の初期化をしました\n");
}

void ReleaseDevice(IDirectInputDevice7A*& device)
{
  if (device) device->Unacquire();
  ReleaseInterface(device);
}

void ReleaseDirectInput()
{
  if (g_input.directInput8) {
    IDirectInput8A* object = DirectInput8();
    ReleaseInterface(object);
  } else {
    IDirectInput7A* object = DirectInput7();
    ReleaseInterface(object);
  }
  // ReleaseInterface cleared only the local copy, so the field needs its own reset.
  g_input.directInput = nullptr;
}

}  // namespace

IDirectInputDevice7A* CreateInputDevice(REFGUID device)
{
  if (g_input.directInput8) {
    IDirectInputDevice8A* created = nullptr;
    // IDirectInputDevice8A derives from IDirectInputDevice7A, so one pointer type serves both
    // generations. The caller owns the returned reference.
    return SUCCEEDED(DirectInput8()->CreateDevice(device, &created, nullptr)) ? created : nullptr;
  }
  void* created = nullptr;
  if (FAILED(DirectInput7()->CreateDeviceEx(device, IID_IDirectInputDevice7A, &created, nullptr))) return nullptr;
  return static_cast<IDirectInputDevice7A*>(created);
}

// DI_POLLEDDEVICE is a success code too: it says that the device must be polled before it signals
// anything.
bool IsEventNotificationAccepted(HRESULT result) { return result == DI_OK || result == DI_POLLEDDEVICE; }

int SetupInputDevices()
{
  // Set-up pumps messages, so a handler that asks for input could land here again; settingUp makes
  // that call return without starting over.
  if (g_input.directInput || g_input.settingUp) return 0;
  g_input.settingUp = 1;
  ClearRecordKeepingSettings();
  int result = 0;
  if (g_input.directInputUnavailable || !SetupWithDirectInput(&result)) SetupPlainInput();
  if (result != 0) return result;  // the keyboard step has cleared the in-progress flag
  if (!g_input.padMappingReady) {
    g_input.padMappingReady = 1;
    FillDefaultPadKeyMapping(g_input.padKeys);
  }
  g_input.settingUp = 0;
  return 0;
}

int ShutdownInputDevices()
{
  if (!g_input.directInput) return 0;
  if (g_input.directInput == kPlainInput) {
    WriteLog("入力関連の終了処理... 完了\n");
    g_input.directInput = nullptr;
    return 0;
  }
  WriteLog("DirectInput 関連の終了処理... 完了\n");
  ReleaseJoypads();
  ReleaseDevice(g_input.keyboard);
  // The event is closed only after the keyboard is released, because the device was given it for
  // its notifications.
  if (g_input.keyboardEvent) CloseHandle(g_input.keyboardEvent);
  g_input.keyboardEvent = nullptr;
  ReleaseDevice(g_input.mouse);
  ReleaseDirectInput();
  if (g_input.xinputLibrary) FreeLibrary(g_input.xinputLibrary);
  g_input.xinputLibrary = nullptr;
  g_input.xinputGetState = nullptr;
  g_input.xinputSetState = nullptr;
  return 0;
}

int ReacquireInputDevices()
{
  if (!HasDirectInput()) return 0;
  // Pads are exclusive only while the application is active and shared otherwise. DirectInput
  // refuses a new level on an acquired device, hence Unacquire before the change and Acquire after
  // it.
  DWORD level = IsAppActive() ? DISCL_EXCLUSIVE | DISCL_FOREGROUND : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  for (int32_t i = 0; i < g_input.padCount; ++i) {
    IDirectInputDevice7A* device = g_input.pads[i].device;
    if (!device) continue;
    device->Unacquire();
    device->SetCooperativeLevel(GetMainWindow(), level);
    device->Acquire();
  }
  if (g_input.keyboard) {
    g_input.keyboard->Unacquire();
    g_input.keyboard->Acquire();
  }
  return 0;
}

namespace {

// Pumps and sleeps while the input report equals "present"; false when the pump reported the end.
bool PumpWhileInputIs(bool present)
{
  if (PumpMessages() != 0) return false;
  while ((FindAnyInput(7) != 0) == present) {
    Sleep(1);
    if (PumpMessages() != 0) return false;
  }
  return true;
}

}  // namespace

// Input already held at the call does not count: it must be let go before a new press ends the
// wait. The result is 0 when the message pump reports the end.
int WaitForAnyInput()
{
  if (!PumpWhileInputIs(true)) return 0;
  if (!PumpWhileInputIs(false)) return 0;
  return FindAnyInput(7);
}
