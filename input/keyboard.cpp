// The keyboard: one 256-byte array by DirectInput key code, filled from the DirectInput device
// before Windows Vista and from GetKeyboardState through KeyCodeTable otherwise; the key and
// any-input queries, and the mouse buttons.
#include "input/input_local.h"
#include <cstring>

// Keeps g_input.keys current and answers key, mouse button and any-input queries from it. Queries
// go through RefreshKeyboardState, which picks the DirectInput device or the Windows key state;
// the latter is translated by this table and also yields the mouse buttons. A refresh may be
// skipped, for instance twice in one millisecond, and the query then uses the array as it stands.
// Refreshing can pump messages, so a flag in g_input blocks a second refresh inside the first.
const KeyCodeRow KeyCodeTable[] = {
    {'A', 0x1E}, {'B', 0x30}, {'C', 0x2E}, {'D', 0x20}, {'E', 0x12}, {'F', 0x21}, {'G', 0x22},
    {'H', 0x23}, {'I', 0x17}, {'J', 0x24}, {'K', 0x25}, {'L', 0x26}, {'M', 0x32}, {'N', 0x31},
    {'O', 0x18}, {'P', 0x19}, {'Q', 0x10}, {'R', 0x13}, {'S', 0x1F}, {'T', 0x14}, {'U', 0x16},
    {'V', 0x2F}, {'W', 0x11}, {'X', 0x2D}, {'Y', 0x15}, {'Z', 0x2C},
    {'0', 0x0B}, {'1', 0x02}, {'2', 0x03}, {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},
    {'7', 0x08}, {'8', 0x09}, {'9', 0x0A},
    {VK_LEFT, 0xCB}, {VK_UP, 0xC8}, {VK_RIGHT, 0xCD}, {VK_DOWN, 0xD0},
    {VK_OEM_PLUS, 0x27}, {VK_OEM_1, 0x92}, {VK_OEM_4, 0x1A}, {VK_OEM_6, 0x1B}, {VK_OEM_3, 0x91},
    {VK_OEM_102, 0x2B},
    {VK_OEM_COMMA, 0x33}, {VK_OEM_7, 0x90}, {VK_OEM_MINUS, 0x0C}, {VK_OEM_5, 0x7D},
    {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35},
    {VK_DELETE, 0xD3}, {VK_ESCAPE, 0x01}, {VK_SPACE, 0x39}, {VK_BACK, 0x0E}, {VK_TAB, 0x0F},
    {VK_RETURN, 0x1C},
    {VK_NUMPAD0, 0x52}, {VK_NUMPAD1, 0x4F}, {VK_NUMPAD2, 0x50}, {VK_NUMPAD3, 0x51},
    {VK_NUMPAD4, 0x4B}, {VK_NUMPAD5, 0x4C}, {VK_NUMPAD6, 0x4D}, {VK_NUMPAD7, 0x47},
    {VK_NUMPAD8, 0x48}, {VK_NUMPAD9, 0x49},
    {VK_MULTIPLY, 0x37}, {VK_ADD, 0x4E}, {VK_SUBTRACT, 0x4A}, {VK_DECIMAL, 0x53},
    {VK_DIVIDE, 0xB5}, {VK_RETURN, 0x9C},  // one Enter key sets both Enter codes
    {VK_LSHIFT, 0x2A}, {VK_RSHIFT, 0x36}, {VK_LCONTROL, 0x1D}, {VK_RCONTROL, 0x9D},
    {VK_PRIOR, 0xC9}, {VK_NEXT, 0xD1}, {VK_END, 0xCF}, {VK_HOME, 0xC7}, {VK_INSERT, 0xD2},
    {VK_LMENU, 0x38}, {VK_RMENU, 0xB8}, {VK_SCROLL, 0x46}, {VK_CAPITAL, 0x3A}, {VK_PAUSE, 0xC5},
    {VK_F1, 0x3B}, {VK_F2, 0x3C}, {VK_F3, 0x3D}, {VK_F4, 0x3E}, {VK_F5, 0x3F}, {VK_F6, 0x40},
    {VK_F7, 0x41}, {VK_F8, 0x42}, {VK_F9, 0x43}, {VK_F10, 0x44}, {VK_F11, 0x57}, {VK_F12, 0x58},
    {0xFFFF, 0},
};

// Codes without a row stay 0. The whole byte is copied, including the toggle state in bit 0, so
// readers must test 0x80 rather than nonzero: a held 'A' may arrive in keys[0x1E] as 0x80 or 0x81.
void TranslateVirtualKeys(const uint8_t virtualKeys[256], uint8_t keys[256])
{
  memset(keys, 0, 256);
  for (const KeyCodeRow* row = KeyCodeTable; row->virtualKey != 0xFFFF; ++row) {
    keys[row->keyCode] = virtualKeys[row->virtualKey];
  }
}

namespace {

enum { kKeyCapital = 0x3A, kKeyKana = 0x70, kKeyKanji = 0x94, kKeyF10 = 0x44 };

// Clears the flag on every way out of a refresh. It may be created only after the flag was found
// clear, or a nested call would lift the outer one's protection.
struct RefreshGuard {
  RefreshGuard() { g_input.refreshing = 1; }
  ~RefreshGuard() { g_input.refreshing = 0; }
};

bool IsMainWindowThread()
{
  HWND window = GetMainWindow();
  // GetKeyboardState reports the calling thread's view of the keys, and key messages go to the
  // thread that owns the window.
  return window && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId();
}

bool IsKeyboardEventSignalled() { return WaitForSingleObject(g_input.keyboardEvent, 0) == WAIT_OBJECT_0; }

// Pumps first when asked; false when the pump reports the end of the program.
bool PumpIfAsked(int32_t processMessagesFirst) { return !processMessagesFirst || PumpMessagesUnlocked() == 0; }

template <typename Device>
bool ReadDeviceState(Device* device, DWORD size, void* data)
{
  // A device is lost when the window leaves the foreground, so one failed read is followed by one
  // attempt to acquire it and read again.
  if (SUCCEEDED(device->GetDeviceState(size, data))) return true;
  return SUCCEEDED(device->Acquire()) && SUCCEEDED(device->GetDeviceState(size, data));
}

int RefreshFromDirectInput(int32_t processMessagesFirst)
{
  uint32_t now = ReadTimeMs();
  bool signalled = IsKeyboardEventSignalled();
  // The event lets a key change through even within the same millisecond.
  if (now == g_input.lastRefreshMs && !signalled) return 0;
  if (!PumpIfAsked(processMessagesFirst)) return 0;
  if (!ReadDeviceState(g_input.keyboard, sizeof g_input.keys, g_input.keys)) return 0;
  // Stored only after a successful read, so a failed one may be repeated at once.
  g_input.lastRefreshMs = now;
  if (signalled) ResetEvent(g_input.keyboardEvent);
  uint8_t virtualKeys[256];
  GetKeyboardState(virtualKeys);
  // The right Shift key is taken from Windows, replacing what the device reported for it.
  g_input.keys[DIK_RSHIFT] = virtualKeys[VK_RSHIFT];
  return 1;
}

int RefreshFromKeyboardState(int32_t processMessagesFirst)
{
  if (!IsMainWindowThread()) return 0;
  uint32_t now = ReadTimeMs();
  if (now == g_input.lastRefreshMs) return 0;
  // Stored before the pump, so a refresh that ends there also counts for this millisecond.
  g_input.lastRefreshMs = now;
  if (!PumpIfAsked(processMessagesFirst)) return 0;
  uint8_t virtualKeys[256];
  GetKeyboardState(virtualKeys);
  TranslateVirtualKeys(virtualKeys, g_input.keys);
  // The shift leaves just the down bit, as 1 or 0, which ReadMouseButtons can combine directly.
  g_input.plainMouseButtons[0] = virtualKeys[VK_LBUTTON] >> 7;
  g_input.plainMouseButtons[1] = virtualKeys[VK_RBUTTON] >> 7;
  g_input.plainMouseButtons[2] = virtualKeys[VK_MBUTTON] >> 7;
  g_input.plainMouseStored = 1;
  return 1;
}

// Returns the lowest key code that is down, so with ESC (0x01) and SPACE (0x39) held it gives 1.
// F10 is also known from its own flag, which is consulted only when the array shows no key.
int FindKeyDown()
{
  RefreshKeyboardState(1);
  for (int32_t code = 0; code < 256; ++code) {
    if (code == kKeyCapital || code == kKeyKana || code == kKeyKanji) continue;  // lock keys
    if (g_input.keys[code] & 0x80) return code;
  }
  return g_input.f10Held ? kKeyF10 : 0;
}

bool IsAnyPadInput()
{
  for (int32_t pad = 1; pad <= g_input.padCount; ++pad) {
    // Without kPadWithKeys only the pad itself counts, so keys mapped to it are not taken for pad
    // input.
    if (ReadPadState(pad) != 0) return true;
  }
  return false;
}

bool IsMouseClickInClient()
{
  int32_t x = 0, y = 0;
  RECT client;
  ReadMousePosition(&x, &y);
  GetClientScreenRect(&client);
  // The position is compared with the client area's size, not its screen corners, so it is taken
  // as relative to that area.
  if (x < 0 || y < 0 || !IsAppActive()) return false;
  if (x > client.right - client.left || y > client.bottom - client.top) return false;
  return ReadMouseButtons() != 0;
}

int ReadDirectInputMouseButtons()
{
  DIMOUSESTATE2 state;
  if (!ReadDeviceState(g_input.mouse, sizeof state, &state)) return 0;
  int buttons = 0;
  for (int i = 0; i < 8; ++i) {
    // Button i becomes bit i: buttons 0 and 2 held give 1 + 4 = 5.
    if (state.rgbButtons[i] & 0x80) buttons |= 1 << i;
  }
  return buttons;
}

}  // namespace

int RefreshKeyboardState(int32_t processMessagesFirst)
{
  // The pump inside a refresh can lead back here; the inner call returns and leaves the array to
  // the outer one.
  if (g_input.refreshing) return 0;
  RefreshGuard guard;
  if (HasDirectInput() && g_input.keyboard && !IsVistaOrLater()) return RefreshFromDirectInput(processMessagesFirst);
  return RefreshFromKeyboardState(processMessagesFirst);
}

int IsKeyDown(int32_t keyCode)
{
  if (!BeginInputQuery() || IsWindowClosing()) return 0;
  // Checked before the code is used as an index into the 256 keys.
  if (keyCode < 0 || keyCode > 255) return 0;
  RefreshKeyboardState(1);
  return g_input.keys[keyCode] >> 7;
}

// Sources are tried in the order keyboard, pads, mouse, and the first hit ends the search: with
// sources 3, a held key gives its code even if a pad button is down too.
int FindAnyInput(int32_t sources)
{
  if (!GetMainWindow()) return -1;
  if (!BeginInputQuery()) return 0;
  if (sources & 1) {
    int key = FindKeyDown();
    if (key) return key;
  }
  if ((sources & 2) && IsAnyPadInput()) return -1;
  if ((sources & 4) && IsMouseClickInClient()) return -1;
  return 0;
}

int ReadMouseButtons()
{
  if (HasDirectInput() && g_input.mouse && !IsVistaOrLater()) return ReadDirectInputMouseButtons();
  RefreshKeyboardState(1);
  if (g_input.plainMouseStored) {
    return g_input.plainMouseButtons[0] | g_input.plainMouseButtons[1] << 1 | g_input.plainMouseButtons[2] << 2;
  }
  // Reached while no refresh has stored the buttons yet, for example when the refresh was refused
  // on another thread.
  uint8_t virtualKeys[256];
  GetKeyboardState(virtualKeys);
  return virtualKeys[VK_LBUTTON] >> 7 | (virtualKeys[VK_RBUTTON] >> 7) << 1 | (virtualKeys[VK_MBUTTON] >> 7) << 2;
}

int SetHookF10Flag()
{
  g_input.f10Held = 1;
  return 0;
}

int ClearHookF10Flag()
{
  g_input.f10Held = 0;
  return 0;
}

// The hook library's second report carries nothing that input reports.
int SetHookSecondFlag() { return 0; }
int ClearHookSecondFlag() { return 0; }
