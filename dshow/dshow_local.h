// What the dshow module's files share: its one state record.
#pragma once
#include "dshow/dshow.h"
#include <atomic>

enum { kDefaultGraphTimeLimitMs = 10000 };

// Wine's ntdll exports its version; Windows' has none.
inline GraphPlatform PlatformOfThisProcess()
{
  bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine ? kWineGraphs : kWindowsGraphs;
}

struct DshowModuleState {
  std::atomic<uint32_t> graphTimeLimitMs{kDefaultGraphTimeLimitMs};
  GraphPlatform platform = PlatformOfThisProcess();  // asked once, as the process starts
};
extern DshowModuleState g_dshow;
