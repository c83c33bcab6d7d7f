// A Windows program for the test of wine-run.sh: it starts copies of itself that share its output
// and ends once they run. A copy stays running ("stays"), ends after its parent has ended
// ("follows"), or stays with a window on a desktop of its own ("desktop"), which makes Wine start
// that desktop's program with this run's mark and output. A program chooses the command line its
// child shows: "stays" starts one copy for each line given, showing it. "exit CODE" only ends with
// that code; "reads" says so, then reads its input to the end, so that it runs for as long as the
// caller wants.
// usage: leave_running.exe exit CODE | reads | follows TOKEN | desktop TOKEN
//        | stays TOKEN [SHOWN_COMMAND_LINE...]
// (a copy shows "leave_running.exe copy MODE TOKEN" unless given a line; it finds its part in
// LEAVE_RUNNING_COPY)
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kCopyVariable[] = "LEAVE_RUNNING_COPY";

HANDLE Inheritable(HANDLE handle)
{
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

std::string OwnPath()
{
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return self;
}

// The copy's handles come in its environment, inherited under the same numbers: its command line
// may be any.
int StartCopy(const char* mode, std::string line, char* desktop)
{
  HANDLE ready = Inheritable(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string part = std::string(mode) + " " + std::to_string((uintptr_t)ready) + " " +
                     std::to_string((uintptr_t)Inheritable(GetCurrentProcess()));
  SetEnvironmentVariableA(kCopyVariable, part.c_str());
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION copy = {};
  if (!CreateProcessA(OwnPath().c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &copy)) {
    printf("could not start the copy (%lu)\n", GetLastError());
    return 2;
  }
  HANDLE either[2] = {ready, copy.hProcess};
  if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) {
    printf("the copy ended before it was ready\n");
    return 2;
  }
  printf("the copy runs: %s\n", line.c_str());
  return 0;
}

std::string CopyLine(const char* mode, const char* token)
{
  return "\"" + OwnPath() + "\" copy " + mode + " " + token;
}

int StartCopies(int count, char** lines, const char* token)
{
  if (count == 0) return StartCopy("stays", CopyLine("stays", token), nullptr);
  for (int i = 0; i < count; ++i) {
    if (int failed = StartCopy("stays", lines[i], nullptr)) return failed;
  }
  return 0;
}

int StartCopyOnItsDesktop(const char* token)
{
  std::string name = std::string("leave_running-") + token;
  if (!CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr)) {
    printf("could not create the desktop (%lu)\n", GetLastError());
    return 2;
  }
  return StartCopy("desktop", CopyLine("desktop", token), &name[0]);
}

int RunCopy(const char* part)
{
  char mode[16] = "";
  unsigned long long ready = 0, parent = 0;
  if (sscanf(part, "%15s %llu %llu", mode, &ready, &parent) != 3) return 2;
  if (strcmp(mode, "desktop") == 0 &&
      !CreateWindowExA(0, "STATIC", "leave_running", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr)) {
    printf("could not open a window on the desktop (%lu)\n", GetLastError());
    return 2;
  }
  SetEvent((HANDLE)(uintptr_t)ready);
  if (strcmp(mode, "follows") == 0) return WaitForSingleObject((HANDLE)(uintptr_t)parent, INFINITE) == WAIT_OBJECT_0 ? 0 : 2;
  Sleep(INFINITE);
  return 0;
}

int ReadToEnd()
{
  printf("reading\n");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv)
{
  if (const char* part = getenv(kCopyVariable)) return RunCopy(part);
  if (argc == 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
  if (argc == 2 && strcmp(argv[1], "reads") == 0) return ReadToEnd();
  if (argc == 3 && strcmp(argv[1], "follows") == 0) return StartCopy("follows", CopyLine("follows", argv[2]), nullptr);
  if (argc == 3 && strcmp(argv[1], "desktop") == 0) return StartCopyOnItsDesktop(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "stays") == 0) return StartCopies(argc - 3, argv + 3, argv[2]);
  printf("usage: leave_running.exe exit CODE | reads | follows TOKEN | desktop TOKEN"
         " | stays TOKEN [SHOWN_COMMAND_LINE...]\n");
  return 2;
}
