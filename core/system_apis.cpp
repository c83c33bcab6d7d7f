// The system libraries bound at run time, the machine report written at start-up, and
// COM for the DirectX and DirectShow objects. Libraries are loaded by their full path in
// the system directory, so a file of the same name beside the program is never picked up.
#include "core/core_local.h"
#include <cpuid.h>
#include <x86intrin.h>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Fills one shared table with module handles and function pointers looked up by name, and clears
// it again on release. BindLibrary and UnbindLibrary treat each library's part of the table as raw
// bytes: a handle, then its pointers in name order. A missing library or export leaves null, so
// the functions here test a pointer before calling it. LoadSystemApis must therefore run before
// LogSystemInfo and InitComLibrary, and EndComLibrary before ReleaseSystemApis. The start-up
// report also stores the processor count, system kind and MMX flag in g_window for later steps.
SystemApiTable g_systemApis;

namespace {

// The order of entryNames must match the order of the pointer members in the table. A swapped name
// would bind the wrong function to a member with no error at build or run time.
struct LibraryEntry {
  const char* dllName;
  size_t moduleOffset;                // of the HMODULE in SystemApiTable
  const char* const* entryNames;      // entry points stored right after the module handle
  int entryCount;
};

const char* const kWs2Names[] = {"WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect",
  "getaddrinfo", "gethostbyaddr", "gethostbyname", "gethostname", "ntohs", "htons", "connect",
  "socket", "send", "sendto", "recvfrom", "accept", "closesocket", "shutdown", "listen", "bind",
  "inet_addr", "recv"};
const char* const kImmNames[] = {"ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus",
  "ImmGetConversionStatus", "ImmNotifyIME", "ImmSetOpenStatus", "ImmGetCandidateListA",
  "ImmGetCompositionStringA", "ImmSetCompositionStringA"};
const char* const kWinmmNames[] = {"timeSetEvent", "timeKillEvent", "timeBeginPeriod",
  "timeEndPeriod", "timeGetTime", "timeGetDevCaps", "joyGetPosEx", "joyGetDevCapsA", "mciSendCommandA"};
const char* const kOleNames[] = {"CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree",
  "CoInitializeEx", "CoFreeUnusedLibraries", "CoUninitialize"};
const char* const kComctlNames[] = {"InitCommonControls"};
const char* const kDwmNames[] = {"DwmEnableComposition"};
const char* const kUserNames[] = {"WINNLSEnableIME"};

// The count comes from the name array itself, so it follows when a name is added; the matching
// struct member still has to be added by hand.
#define QOVRA_LIBRARY(dll, member, names) \
  {dll, offsetof(SystemApiTable, member), names, (int)(sizeof names / sizeof names[0])}
// Load order.
const LibraryEntry kLibraries[] = {
  QOVRA_LIBRARY("ws2_32.dll", ws2, kWs2Names),
  QOVRA_LIBRARY("Imm32.dll", imm, kImmNames),
  QOVRA_LIBRARY("winmm.dll", winmm, kWinmmNames),
  QOVRA_LIBRARY("ole32.dll", ole, kOleNames),
  QOVRA_LIBRARY("comctl32.dll", comctl, kComctlNames),
  QOVRA_LIBRARY("dwmapi.dll", dwm, kDwmNames),
  QOVRA_LIBRARY("User32.dll", user, kUserNames),
};
#undef QOVRA_LIBRARY
// These are indexes into kLibraries, so a change to that table's order or length must be carried
// over here, with each index listed once.
const int kReleaseOrder[] = {5, 6, 0, 1, 2, 3, 4};  // dwmapi, User32, ws2_32, Imm32, winmm, ole32, comctl32

// The offset arithmetic in BindLibrary relies on a handle followed by exactly this many pointers,
// with no padding. With 8-byte pointers the winmm struct must be 8 + 9 * 8 = 80 bytes.
static_assert(sizeof(Ws2Apis) == sizeof(HMODULE) + kWs2ApiCount * sizeof(FARPROC), "ws2 entries follow the module");
static_assert(sizeof(WinmmApis) == sizeof(HMODULE) + 9 * sizeof(FARPROC), "winmm entries follow the module");

unsigned char* ModuleSlot(const LibraryEntry& library) { return (unsigned char*)&g_systemApis + library.moduleOffset; }

}  // namespace

HMODULE LoadFromSystemDirectory(const char* dllName)
{
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  // The 2 covers the backslash and the terminator: a 19-character directory and "winmm.dll" need
  // 19 + 9 + 2 = 30 bytes. The test also catches a directory too long for the buffer, since the
  // call then returns the size it would need.
  if (length == 0 || length + strlen(dllName) + 2 > MAX_PATH) return nullptr;
  snprintf(path + length, MAX_PATH - length, "\\%s", dllName);
  return LoadLibraryA(path);
}

namespace {

void BindLibrary(const LibraryEntry& library)
{
  unsigned char* slot = ModuleSlot(library);
  HMODULE module;
  memcpy(&module, slot, sizeof module);
  // A library already bound is left alone, so calling LoadSystemApis twice does not raise its
  // reference count.
  if (module) return;
  module = LoadFromSystemDirectory(library.dllName);
  if (!module) return;
  memcpy(slot, &module, sizeof module);
  for (int i = 0; i < library.entryCount; ++i) {
    FARPROC entry = GetProcAddress(module, library.entryNames[i]);
    // Entry i lies i pointers after the handle: with 8-byte pointers, entry 4 goes to offset 8 + 4
    // * 8 = 40. An export that is not found is stored as null.
    memcpy(slot + sizeof(HMODULE) + i * sizeof(FARPROC), &entry, sizeof entry);
  }
}

void UnbindLibrary(const LibraryEntry& library)
{
  unsigned char* slot = ModuleSlot(library);
  HMODULE module;
  memcpy(&module, slot, sizeof module);
  if (module) FreeLibrary(module);
  // Clearing the pointers along with the handle keeps the callers' null tests valid after the code
  // is unloaded, and lets BindLibrary load the library again.
  memset(slot, 0, sizeof(HMODULE) + library.entryCount * sizeof(FARPROC));
}

}  // namespace

int LoadSystemApis()
{
  for (const LibraryEntry& library : kLibraries) BindLibrary(library);
  return 0;
}

int ReleaseSystemApis()
{
  for (int index : kReleaseOrder) UnbindLibrary(kLibraries[index]);
  return 0;
}

int IsWinmmBound() { return g_systemApis.winmm.module ? 1 : 0; }

uint32_t ReadTimerMinPeriod()
{
  TIMECAPS caps = {0, 0};
  // timeGetDevCaps returns 0 on success. A result of 0 from this function means that the period is
  // unknown.
  if (!g_systemApis.winmm.timeGetDevCaps || g_systemApis.winmm.timeGetDevCaps(&caps, sizeof caps) != 0) return 0;
  return caps.wPeriodMin;
}

int IsMmxUsable() { return g_window.mmx; }

// Every 64-bit processor has SSE2; a 32-bit one is asked.
int IsSse2Usable()
{
  // The static is set on the first call, so the processor query runs at most once.
  static const int usable = sizeof(void*) == 8 || IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
  return usable;
}

namespace {

// The suffix is joined directly to "Windows" in the log. A kind of -1 marks a version that was not
// recognised.
struct OsName {
  const char* suffix;
  int32_t kind;
};

OsName NameWindows9x(const OSVERSIONINFOA& info)
{
  if (info.dwMinorVersion == 0) return {info.szCSDVersion[0] == 'C' ? "95OSR2" : "95", 1};
  if (info.dwMinorVersion == 10) return {info.szCSDVersion[0] == 'A' ? "98SE" : "98", 2};
  if (info.dwMinorVersion == 90) return {"Me", 3};
  return {"", -1};
}

OsName NameWindowsNt(const OSVERSIONINFOA& info)
{
  // The kinds rise with the version, so code can compare them: LogMemoryReport tests for 0x106,
  // Windows 2000, or later. Versions without a row, such as 6.2, give an empty suffix and kind -1.
  static const struct { DWORD major, minor; OsName name; } kNt[] = {
    {3, 51, {"NT 3.51", 0x104}}, {4, 0, {"4.0", 0x105}}, {5, 0, {"2000", 0x106}},
    {5, 1, {"XP", 0x107}}, {6, 0, {"Vista", 0x108}}, {6, 1, {"7", 0x109}}};
  for (const auto& row : kNt) {
    bool minorMatters = row.major >= 5;  // NT 3 and 4 are told apart by the major version alone
    if (info.dwMajorVersion == row.major && (!minorMatters || info.dwMinorVersion == row.minor)) return row.name;
  }
  return {"", -1};
}

void LogOsVersion()
{
  WriteLogPiece("ＯＳ  ");
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof info);
  // GetVersionExA uses this size to tell which structure it was given, and fails if it is not set.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&info);
#pragma GCC diagnostic pop
  OsName name = {"3.1", 0};
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) name = NameWindows9x(info);
  else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) name = NameWindowsNt(info);
  // An unrecognised version keeps the kind g_window already had.
  if (name.kind >= 0) g_window.osKind = name.kind;
  char text[512];
  // On Windows 9x the high word of the build number repeats the version, so the low 16 bits are
  // printed.
  FormatText(text, sizeof text, "Windows%s ( Build %d %s )", name.suffix, (int)(info.dwBuildNumber & 0xFFFF),
             info.szCSDVersion);
  WriteLogLine("%s", text);
}

struct CpuFacts {
  int32_t level;  // 0 no CPUID, 1 CPUID, 3 MMX, 4 SSE, 5 SSE2
  int32_t hasTsc;
  char vendor[13];
  char name[49];
};

CpuFacts ReadCpuFacts()
{
  CpuFacts facts = {0, 0, "", ""};
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) == 0) return facts;
  __cpuid(0, a, b, c, d);
  // Leaf 0 returns the twelve vendor letters in EBX, EDX, ECX order, hence b, d, c. The thirteenth
  // byte is still zero from the initialiser and ends the string.
  memcpy(facts.vendor, &b, 4);
  memcpy(facts.vendor + 4, &d, 4);
  memcpy(facts.vendor + 8, &c, 4);
  __cpuid(1, a, b, c, d);
  facts.hasTsc = (d >> 4) & 1;
  bool mmx = (d >> 23) & 1, sse = (d >> 25) & 1, sse2 = (d >> 26) & 1;
  // The first missing feature decides the level: MMX and SSE without SSE2 give 4, and no MMX gives
  // 1 whatever the other bits say.
  facts.level = !mmx ? 1 : !sse ? 3 : !sse2 ? 4 : 5;
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    unsigned* words = (unsigned*)facts.name;
    // Three leaves of 16 bytes fill the first 48 bytes of the name, leaving the last for the
    // terminator. Without these leaves the name stays empty and LogSystemInfo skips its line.
    for (unsigned leaf = 0; leaf < 3; ++leaf) __cpuid(0x80000002 + leaf, words[leaf * 4], words[leaf * 4 + 1], words[leaf * 4 + 2], words[leaf * 4 + 3]);
    facts.name[48] = 0;
  }
  return facts;
}

// Time-stamp ticks over at least 100 ms of the millisecond clock, in MHz.
void LogCpuSpeed()
{
  uint64_t before = __rdtsc();
  int32_t start = GetTickMs();
  while (GetTickMs() - start < 100) {
  }
  // 100 ms are 100,000 microseconds, and ticks per microsecond are MHz: 300,000,000 ticks give
  // 3000, logged as 3.00GHz.
  uint64_t mhz = (__rdtsc() - before) / 100000;
  WriteLogLine("ＣＰＵ動作速度：大体%.2fGHz", (double)mhz / 1000.0);
}

void LogFeatureLevel(int32_t level)
{
  if (level == 0) WriteLog("ＣＰＵＩＤ命令は使えません\n");
  if (level == 1) WriteLog("ＭＭＸは使えません\n");
  if (level >= 3) {
    WriteLog("ＭＭＸ命令を使用します\n");
    // IsMmxUsable returns this flag, so its answer depends on the report having run.
    g_window.mmx = 1;
  }
  if (level >= 4) WriteLog("ＳＳＥ命令が使用可能です\n");
  if (level >= 5) WriteLog("ＳＳＥ２命令が使用可能です\n");
}

}  // namespace

int LogSystemInfo()
{
  WriteLog("システムの情報を出力します\n");
  IndentLog();
  WriteLogLine("ＱＶライブラリ Ver%s", kEngineVersion);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // CreateMainWindow later passes this count to StartAsyncLoadWorkers; ResetWindowState carries it
  // across the reset.
  g_window.processorCount = (int32_t)system.dwNumberOfProcessors;
  WriteLogLine("論理プロセッサの数 : %d", g_window.processorCount);
  LogOsVersion();
  uint32_t period = ReadTimerMinPeriod();
  if (g_systemApis.winmm.timeBeginPeriod) g_systemApis.winmm.timeBeginPeriod(period);
  CpuFacts cpu = ReadCpuFacts();
  if (cpu.hasTsc) LogCpuSpeed();
  LogFeatureLevel(cpu.level);
  if (cpu.level > 0) {
    WriteLogPiece("ＣＰＵベンダ：");
    WriteLogPiece(cpu.vendor);
    WriteLog("\n");
    if (cpu.name[0]) WriteLogLine("ＣＰＵ名：%s", cpu.name);
  }
  OutdentLog();
  return 0;
}

int InitComLibrary()
{
  if (g_engine.comStarted) return -1;
  WriteLogPiece("ＣＯＭの初期化... ");
  // FAILED is true for negative codes alone, so COM already being initialised on this thread in
  // the same mode counts as success and still needs its matching CoUninitialize.
  if (!g_systemApis.ole.CoInitializeEx || FAILED(g_systemApis.ole.CoInitializeEx(nullptr, 0))) {
    WriteLog("ＣＯＭの初期化に失敗しました\n");
    return -1;
  }
  WriteLog("成功しました\n");
  g_engine.comStarted = 1;
  return 0;
}

int EndComLibrary()
{
  if (!g_engine.comStarted) return -1;
  // COM is counted per thread, so this must run on the thread that called InitComLibrary.
  if (g_systemApis.ole.CoUninitialize) g_systemApis.ole.CoUninitialize();
  WriteLog("ＣＯＭを終了... 完了\n");
  g_engine.comStarted = 0;
  return 0;
}
