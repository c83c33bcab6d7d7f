// The engine's lifecycle records and the per-frame message pump: the message loop, the waits
// and the fatal exit. What they ask of the other modules goes through the spine's hooks.
#include "core/core_local.h"
#include <cstdarg>

// Pumps window messages for the engine and keeps its state flags. PumpMessages takes the engine
// lock around PumpMessagesUnlocked, which dispatches messages, waits while the application is
// inactive, replays queued activation changes and then runs the upkeep hook. Once the quit flag is
// set, a completed pump call returns -1, which also ends WaitWhileInactive.
EngineState g_engine;
MainWindowState g_window;

namespace {

int DoNothing() { return 0; }
int ReadNoSize(int32_t* width, int32_t* height)
{
  *width = *height = 0;
  return 0;
}
int IgnoreActivation(int32_t) { return 0; }
int PaintNothing(HDC, const RECT&) { return 0; }
bool HandleNoMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }
void ForwardNoMessage(UINT, WPARAM, LPARAM) {}

bool IsMainThread() { return GetCurrentThreadId() == g_window.mainThreadId; }

// A queued activation change ends the wait, as it is replayed only after the loop.
bool IsWaiting()
{
  return IsAppInactive() && !g_window.closing && g_window.activations.count == 0;
}

// One pass over the thread's queue; at most five messages are dispatched per pass.
// Returns false when the quit flag cut the pass short.
bool DispatchOnePass(int32_t& messageCount, int32_t& done)
{
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_ACTIVATEAPP && g_window.windowed) g_window.active = LOWORD(msg.wParam) != 0;
    if (g_window.quit) return false;
    if (msg.message == WM_QUIT) {
      g_window.quit = 1;
      SetEndRequest();
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    // The count carries over between passes, and `done` stays 1 when a pass finds the queue empty.
    // With 7 messages waiting and the application active, 5 are dispatched and 2 stay for the next
    // pump call.
    if (++messageCount == 5) {
      messageCount = 0;
      done = 1;
      return true;
    }
    done = 0;
  }
  return true;
}

void RunMessageLoop()
{
  int32_t messageCount = 0, passCount = 0, done = 0;
  for (;;) {
    if (!IsWaiting() && (done || g_window.quit)) break;
    if (IsAppInactive()) {
      Sleep(1);
      if (g_window.repaintPending && GetTickMs() - g_window.lastRepaintMs > 64) {
        g_spineHooks.repaintScreen();
        g_window.lastRepaintMs = GetTickMs();
        g_window.repaintPending = 0;
      }
    }
    done = 1;
    if (!DispatchOnePass(messageCount, done)) break;
    if (IsAppInactive()) g_spineHooks.serveWhileInactive();
    // PeekMessage serves just the calling thread's messages, so a thread other than the main one
    // leaves after one pass instead of waiting for activation.
    if (g_window.quit || !IsMainThread()) break;
    ++passCount;
    // Keeps shutdown from waiting for an inactive application to become active.
    if (g_window.ending && passCount >= 10) break;
  }
}

void ReplayActivationChanges()
{
  if (g_window.closing) return;
  ActivationQueue& queue = g_window.activations;
  while (queue.count > 0) {
    ActivationEntry entry = queue.entries[queue.readIndex];
    queue.readIndex = (queue.readIndex + 1) % kActivationQueueSize;
    // The entry leaves the queue before it is handled, so the call finds the queue consistent.
    queue.count -= 1;
    OnActivationChange(entry.wParam, entry.fromActivateApp);
  }
}

int PumpResult() { return g_window.quit ? -1 : 0; }

}  // namespace

SpineHooks g_spineHooks = {DoNothing, DoNothing, DoNothing, DoNothing, DoNothing, DoNothing,
                           ReadNoSize, ReadNoSize, DoNothing, DoNothing, DoNothing,
                           IgnoreActivation, PaintNothing, HandleNoMessage, ForwardNoMessage};

// Copies the whole set over the defaults. Hooks are called without a null test, so each must be
// filled in.
void InstallSpineHooks(const SpineHooks& hooks) { g_spineHooks = hooks; }

int IsAppInactive() { return !g_window.active || g_window.minimised ? 1 : 0; }

int PumpMessagesUnlocked()
{
  if (g_engine.pumpGuard) return 0;
  g_window.insidePump = 1;
  if (!g_window.window) {
    g_window.insidePump = 0;
    return PumpResult();
  }
  RunMessageLoop();
  if (IsMainThread()) g_spineHooks.updateMenuAutoShow();
  ReplayActivationChanges();
  g_spineHooks.runPumpUpkeep();
  g_window.insidePump = 0;
  return PumpResult();
}

int PumpMessages()
{
  LockEngine();
  int result = PumpMessagesUnlocked();
  UnlockEngine();
  return result;
}

int ClearEndRequest() { g_engine.endRequest = 0; return 0; }
int SetEndRequest() { g_engine.endRequest = 1; return 0; }
int IsEndRequested() { return g_engine.endRequest; }
int IsEngineRunning() { return g_engine.running; }
int IsEngineStarting() { return g_engine.starting; }

// Logs before the shutdown hook runs, and keeps the engine lock until that hook has returned,
// since its code may take the lock. Does not return.
void FatalExit(const char* text)
{
  WriteLog(text);
  WriteLog("\n");
  g_spineHooks.shutdownEngine();
  TearDownEngineLock();
  ExitProcess((UINT)-1);
}

void FatalExitFormat(const char* format, ...)
{
  char text[1024];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof text, format, args);  // bounded: a longer text is cut at 1023 bytes
  va_end(args);
  FatalExit(text);
}

int MustWaitWhileInactive()
{
  if (g_spineHooks.isFramePresentInProgress() || g_window.painting) return 0;
  return IsAppInactive();
}

void WaitWhileInactive()
{
  // Without a window the pump returns 0 at once, and the loop below would spin for as long as the
  // application is inactive.
  if (!MustWaitWhileInactive() || g_window.quit || !g_window.window) return;
  while (PumpMessagesUnlocked() == 0 && IsAppInactive()) {
  }
}
