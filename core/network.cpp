// The per-frame, shutdown and notification side of the socket layer. Nothing in this
// system starts the network, so every operation answers for the not-started state.
#include "core/core_local.h"

namespace {

struct NetworkState {
  int32_t started;
  HWND notifyWindow;
  int32_t listenHandle;
  int32_t receiving;
  int32_t sending;
};
NetworkState s_network = {0, nullptr, -1, 0, 0};

}  // namespace

// Without a notification window there is nothing to serve.
int PumpNetMessages(int32_t) { return 0; }

int EndNetwork()
{
  if (!s_network.started) return 0;
  s_network = {0, nullptr, -1, 0, 0};
  return 0;
}
int AcceptNetWork() { return s_network.started ? 0 : -1; }
int RecvSocket(int32_t) { return -1; }
int SendSocket(int32_t) { return -1; }

// No connection holds any socket while the network is not started.
int OnSocketMessage(HWND, UINT, WPARAM, LPARAM)
{
  WriteLog("通信エラー No.1\n");
  return 0;
}

int LogNetError(const char* format, ...)
{
  char text[1024];
  va_list args;
  va_start(args, format);
  FormatTextV(text, sizeof text, format, args);
  va_end(args);
  int error = 0;
  if (g_systemApis.ws2.entries[0]) error = ((int(WINAPI*)())(void*)g_systemApis.ws2.entries[0])();
  return WriteLogLine("ネットワークログ。%s[%d]", text, error);
}
