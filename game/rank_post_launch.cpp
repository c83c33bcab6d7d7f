// Starting RankPostTool. The program run is always the one in the game's own folder, never
// one found on the search path, while the working directory stays the caller's, where
// "rankingData.dat" lives. A run that outlasts its wait is ended, so a program that hangs
// cannot freeze the game.
//
// A program started without a window gets a console host that the platform starts beside it.
// Under Wine, a run ended while it was still starting that host left the host waiting for good,
// holding the files the run had inherited: suspended, when the run ended before it let the host
// go on, and stuck in loading, when the host itself was ended before it had loaded. So each run
// is made in a job, which the host joins; a time-out ends the run's own process, lets what it
// started finish loading, and then ends the job.
#include <windows.h>
#include <tlhelp32.h>
#include <vector>
#include "core/engine.h"
#include "game/game.h"
#include "game/ranking_store.h"

namespace {

// Longer than RankPostTool's own wait for a busy store, so a busy store is reported by the
// program rather than cut short.
enum { kRankPostWaitMilliseconds = 30000, kTerminateWaitMilliseconds = 5000, kLongestPath = 32768 };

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

// A run, and the job that holds it and all it starts. Where the platform gives no job (Windows 7
// puts no job inside another), the job is null and a time-out ends the process alone.
struct RankPostRun {
  HANDLE process = nullptr;
  DWORD processId = 0;
  HANDLE job = nullptr;
  HANDLE jobEvents = nullptr;  // the job's completion port: processes joining, ending, the last one gone
};

// A job whose processes end when it is closed, with its events on a port; false when the
// platform refused either.
bool CreateRunJob(RankPostRun* run)
{
  run->jobEvents = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  run->job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT events = {run->job, run->jobEvents};
  return run->jobEvents && run->job &&
         SetInformationJobObject(run->job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
         SetInformationJobObject(run->job, JobObjectAssociateCompletionPortInformation, &events, sizeof events);
}

void CloseRunJob(RankPostRun* run)
{
  if (run->job) CloseHandle(run->job);  // ends whatever of the run is still there
  if (run->jobEvents) CloseHandle(run->jobEvents);
  run->job = run->jobEvents = nullptr;
}

// The process is made suspended and joins the job before it runs, so that nothing it starts
// can come before the job.
bool StartRankPostRun(const std::wstring& program, std::wstring* line, RankPostRun* run)
{
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &(*line)[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                      nullptr, nullptr, &startup, &process))
    return false;
  if (!CreateRunJob(run) || !AssignProcessToJobObject(run->job, process.hProcess)) CloseRunJob(run);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  run->process = process.hProcess;
  run->processId = process.dwProcessId;
  return true;
}

DWORD MillisecondsLeft(DWORD deadline)
{
  int32_t left = (int32_t)(deadline - GetTickCount());
  return left > 0 ? (DWORD)left : 0;
}

// The job's next event and the process it names; false when none came before the deadline.
bool NextJobEvent(HANDLE jobEvents, DWORD deadline, DWORD* message, DWORD* process)
{
  ULONG_PTR key;
  OVERLAPPED* named;
  DWORD left = MillisecondsLeft(deadline);
  if (!left || !GetQueuedCompletionStatus(jobEvents, message, &key, &named, left)) return false;
  *process = (DWORD)(ULONG_PTR)named;
  return true;
}

// Ends the run's own process and returns the processes it started, read from the job's events
// up to the event of its end.
std::vector<DWORD> EndRunProcess(const RankPostRun& run, DWORD deadline)
{
  std::vector<DWORD> started;
  TerminateProcess(run.process, 1);
  DWORD message, process;
  while (NextJobEvent(run.jobEvents, deadline, &message, &process)) {
    if (message == JOB_OBJECT_MSG_NEW_PROCESS && process != run.processId) started.push_back(process);
    bool ended = message == JOB_OBJECT_MSG_EXIT_PROCESS || message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS;
    if (ended && process == run.processId) break;
  }
  return started;
}

// The platform lists a process once it has loaded.
bool Listed(DWORD process)
{
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;  // no list to wait for
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = entry.th32ProcessID == process;
  CloseHandle(snapshot);
  return found;
}

// Waits until the process has loaded or ended. The platform tells of neither, so it looks
// again each millisecond.
void AwaitLoaded(DWORD process, DWORD deadline)
{
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!handle) return;
  while (!Listed(process) && MillisecondsLeft(deadline))
    if (WaitForSingleObject(handle, 1) != WAIT_TIMEOUT) break;  // it ended
  CloseHandle(handle);
}

void AwaitEmptyJob(HANDLE jobEvents, DWORD deadline)
{
  DWORD message, process;
  while (NextJobEvent(jobEvents, deadline, &message, &process))
    if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) return;
}

// The run and all it started end, their files closed before the caller reads them.
void EndRankPostRun(const RankPostRun& run)
{
  if (!run.job) {
    TerminateProcess(run.process, 1);
    WaitForSingleObject(run.process, kTerminateWaitMilliseconds);
    return;
  }
  DWORD deadline = GetTickCount() + kTerminateWaitMilliseconds;
  for (DWORD started : EndRunProcess(run, deadline)) AwaitLoaded(started, deadline);
  TerminateJobObject(run.job, 1);
  AwaitEmptyJob(run.jobEvents, deadline);
}

RankPostOutcome AwaitRankPost(const RankPostRun& run, uint32_t waitMilliseconds)
{
  if (WaitForSingleObject(run.process, waitMilliseconds) != WAIT_OBJECT_0) {
    EndRankPostRun(run);
    return {RankPostEnd::TimedOut, 0};
  }
  DWORD code = 0;
  GetExitCodeProcess(run.process, &code);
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

}  // namespace

RankPostOutcome RunRankPostProcess(const std::string& commandLine, uint32_t waitMilliseconds)
{
  std::wstring program = RankPostToolPath();
  std::wstring line = WidenCommandLine(commandLine);  // CreateProcessW may write into it
  RankPostRun run;
  if (program.empty() || !StartRankPostRun(program, &line, &run)) return {RankPostEnd::NotStarted, 0};
  RankPostOutcome outcome = AwaitRankPost(run, waitMilliseconds);
  CloseHandle(run.process);
  CloseRunJob(&run);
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
