// Starting RankPostTool. The program run is always the one in the game's own folder, never
// one found on the search path, while the working directory stays the caller's, where
// "rankingData.dat" lives. A run that outlasts its wait is ended, so a program that hangs
// cannot freeze the game.
//
// The run gets no console at all (DETACHED_PROCESS): a console program started only without a
// window gets a console host beside it, and under Wine a run ended while that host was starting
// left the host waiting for good, holding the files the run had inherited.
#include <windows.h>
#include "core/engine.h"
#include "game/game.h"
#include "game/ranking_store.h"

namespace {

// Longer than RankPostTool's own wait for a busy store, so a busy store is reported by the
// program rather than cut short.
enum { kRankPostWaitMilliseconds = 30000, kTerminateWaitMilliseconds = 5000, kLongestPath = 32768, kStartAttempts = 3 };

// "RankPostTool.exe" in the folder of the running exe; empty when that cannot be found.
std::wstring RankPostToolPath()
{
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, &path[0], (DWORD)path.size());
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= kLongestPath) return std::wstring();
    path.resize(path.size() * 2);  // a long path was cut short: try a larger buffer
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"RankPostTool.exe";
}

// The command line as the program reads it back: through the ANSI code page, as
// CreateProcessA would pass it.
std::wstring WidenCommandLine(const std::string& commandLine)
{
  int length = MultiByteToWideChar(CP_ACP, 0, commandLine.data(), (int)commandLine.size(), nullptr, 0);
  std::wstring wide((size_t)length, L'\0');
  MultiByteToWideChar(CP_ACP, 0, commandLine.data(), (int)commandLine.size(), &wide[0], length);
  return wide;
}

RankPostOutcome AwaitRankPost(HANDLE process, uint32_t waitMilliseconds)
{
  if (WaitForSingleObject(process, waitMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, kTerminateWaitMilliseconds);  // its files closed before they are read
    return {RankPostEnd::TimedOut, 0};
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return {RankPostEnd::Exited, code};
}

// What each of RankPostTool's exit codes means, for the log line that names it.
const char* RankPostExitMeaning(uint32_t code)
{
  switch (code) {
    case kRankPostUsage: return "the command line was refused";
    case kRankPostRefused: return "the name or score was refused, or the store is full; nothing was stored";
    case kRankPostDamaged:
      return "the ranking store was damaged and was set aside as rankingStore.txt.damaged-N; the command ran on a new, "
             "empty store";
    case kRankPostFailed: return "a file could not be read or written, or the store stayed busy; nothing was changed";
    default: return "not one of RankPostTool's own codes";
  }
}

// Under load, Wine now and then loses a process while it starts and then says ERROR_INTERNAL_ERROR
// (about one start in a thousand at a load of 15 to 25); such a start is tried again.
bool CreateRankPostProcess(const std::wstring& program, std::wstring* line, PROCESS_INFORMATION* process)
{
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program.c_str(), &(*line)[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                       &startup, process))
      return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return false;
  }
}

}  // namespace

RankPostOutcome RunRankPostProcess(const std::string& commandLine, uint32_t waitMilliseconds)
{
  std::wstring program = RankPostToolPath();
  std::wstring line = WidenCommandLine(commandLine);  // CreateProcessW may write into it
  PROCESS_INFORMATION process = {};
  if (program.empty() || !CreateRankPostProcess(program, &line, &process)) return {RankPostEnd::NotStarted, 0};
  CloseHandle(process.hThread);
  RankPostOutcome outcome = AwaitRankPost(process.hProcess, waitMilliseconds);
  CloseHandle(process.hProcess);
  return outcome;
}

RankPostOutcome RunRankPost(const std::string& commandLine)
{
  RankPostOutcome outcome = g_game.runRankPost(commandLine, kRankPostWaitMilliseconds);
  const char* line = commandLine.c_str();
  if (outcome.end == RankPostEnd::NotStarted)
    WriteLogLine("RankPostTool could not be started: %s", line);
  else if (outcome.end == RankPostEnd::TimedOut)
    WriteLogLine("RankPostTool did not end within %d s and was stopped: %s", kRankPostWaitMilliseconds / 1000, line);
  else if (outcome.exitCode != kRankPostOk)
    WriteLogLine("RankPostTool ended with exit code %u (%s): %s", (unsigned)outcome.exitCode,
                 RankPostExitMeaning(outcome.exitCode), line);
  return outcome;
}

// A damaged store was kept aside and the command still ran on a new one.
bool RankPostSucceeded(const RankPostOutcome& outcome)
{
  return outcome.end == RankPostEnd::Exited &&
         (outcome.exitCode == kRankPostOk || outcome.exitCode == kRankPostDamaged);
}
