// A Windows program for the test of wine-run.sh: it starts a copy of itself that shares its
// output and ends once that copy runs. The copy stays running ("stays"), or ends after its
// parent has ended ("follows"). "exit CODE" only ends with that code; "reads" says so, then
// reads its input to the end, so that it runs for as long as the caller wants.
// usage: leave_running.exe stays|follows TOKEN | exit CODE | reads
//        (the copy: leave_running.exe copy stays|follows TOKEN READY PARENT)
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HANDLE Inheritable(HANDLE handle)
{
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

// The copy's handles come on its command line: they are inherited under the same numbers.
int StartCopy(const char* mode, const char* token)
{
  HANDLE ready = Inheritable(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE parent = Inheritable(GetCurrentProcess());
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string line = std::string("\"") + self + "\" copy " + mode + " " + token + " " +
                     std::to_string((uintptr_t)ready) + " " + std::to_string((uintptr_t)parent);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION copy = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &copy)) {
    printf("could not start the copy (%lu)\n", GetLastError());
    return 2;
  }
  HANDLE either[2] = {ready, copy.hProcess};
  if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) {
    printf("the copy ended before it was ready\n");
    return 2;
  }
  printf("the copy runs; the parent ends\n");
  return 0;
}

int RunCopy(const char* mode, HANDLE ready, HANDLE parent)
{
  SetEvent(ready);
  if (strcmp(mode, "follows") == 0) return WaitForSingleObject(parent, INFINITE) == WAIT_OBJECT_0 ? 0 : 2;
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
  if (argc == 3 && strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
  if (argc == 2 && strcmp(argv[1], "reads") == 0) return ReadToEnd();
  if (argc == 3) return StartCopy(argv[1], argv[2]);
  if (argc == 6 && strcmp(argv[1], "copy") == 0)
    return RunCopy(argv[2], (HANDLE)(uintptr_t)strtoull(argv[4], nullptr, 10),
                   (HANDLE)(uintptr_t)strtoull(argv[5], nullptr, 10));
  printf("usage: leave_running.exe stays|follows TOKEN | exit CODE | reads\n");
  return 2;
}
