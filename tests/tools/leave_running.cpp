// A Windows program for the test of wine-run.sh: it starts copies of itself that share its output
// and ends once they run, saying so ("the copy runs: LINE"). A copy stays running ("stays"), ends
// after its parent has ended ("follows"), stays with a window on a desktop of its own ("desktop"),
// which makes Wine start that desktop's program with this run's mark and output, or ends with its
// parent there ("desktop-follows"), after which Wine's program of that desktop ends by itself. A
// copy may also map Wine's own images first ("maps": LoadLibrary of each, as a program may load any
// file), so that it looks like Wine's session programs to whoever judges a process by what it maps.
// A program chooses the command line its child shows: "stays" starts one copy for each line given,
// showing it. "starts" runs each command line given (Wine's own programs) and leaves them running,
// saying "started: LINE" once each runs its image. "exit CODE" only ends with that code; "reads"
// says so, then reads its input to the end, so that it runs for as long as the caller wants.
// usage: leave_running.exe exit CODE | reads | follows TOKEN | desktop TOKEN | desktop-follows TOKEN
//        | stays TOKEN [SHOWN_COMMAND_LINE...] | maps TOKEN IMAGE... | starts COMMAND_LINE...
// (a copy shows "leave_running.exe copy MODE TOKEN" unless given a line; it finds its part in
// LEAVE_RUNNING_COPY)
#include <windows.h>
#include <psapi.h>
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
// may be any. What follows them (the images a copy maps) is the mode's.
int StartCopy(const char* mode, std::string line, char* desktop, const std::string& rest = "")
{
  HANDLE ready = Inheritable(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::string part = std::string(mode) + " " + std::to_string((uintptr_t)ready) + " " +
                     std::to_string((uintptr_t)Inheritable(GetCurrentProcess())) + rest;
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

int StartCopyMapping(int count, char** images, const char* token)
{
  std::string rest;
  for (int i = 0; i < count; ++i) rest += std::string(" ") + images[i];
  return StartCopy("maps", CopyLine("maps", token), nullptr, rest);
}

int StartCopyOnItsDesktop(const char* mode, const char* token)
{
  std::string name = std::string("leave_running-") + token;
  if (!CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr)) {
    printf("could not create the desktop (%lu)\n", GetLastError());
    return 2;
  }
  return StartCopy(mode, CopyLine(mode, token), &name[0]);
}

// A started program runs its image once the platform's loader lists it as the process's first
// module; one that never gets there (the platform failed to start it) is said to have failed.
bool RunsItsImage(HANDLE process)
{
  const int kLooks = 1200;  // a minute, for a saturated machine
  char name[MAX_PATH];
  for (int look = 0; look < kLooks; ++look) {
    if (K32GetModuleBaseNameA(process, nullptr, name, MAX_PATH) > 0) return true;
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return false;
  }
  return false;
}

int StartPrograms(int count, char** lines)
{
  for (int i = 0; i < count; ++i) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, lines[i], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
      printf("could not start %s (%lu)\n", lines[i], GetLastError());
      return 2;
    }
    if (!RunsItsImage(started.hProcess)) {
      printf("%s did not come to run its image\n", lines[i]);
      return 2;
    }
    printf("started: %s\n", lines[i]);
  }
  return 0;
}

// Each of the images, by name, as a program loads a library.
bool MapImages(const char* images)
{
  char image[MAX_PATH];
  int used = 0;
  while (sscanf(images, " %259s%n", image, &used) == 1) {
    if (!LoadLibraryA(image)) {
      printf("could not map %s (%lu)\n", image, GetLastError());
      return false;
    }
    images += used;
  }
  return true;
}

int RunCopy(const char* part)
{
  char mode[16] = "";
  unsigned long long ready = 0, parent = 0;
  int used = 0;
  if (sscanf(part, "%15s %llu %llu%n", mode, &ready, &parent, &used) != 3) return 2;
  bool on_desktop = strncmp(mode, "desktop", 7) == 0;
  if (on_desktop && !CreateWindowExA(0, "STATIC", "leave_running", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr)) {
    printf("could not open a window on the desktop (%lu)\n", GetLastError());
    return 2;
  }
  if (strcmp(mode, "maps") == 0 && !MapImages(part + used)) return 2;
  SetEvent((HANDLE)(uintptr_t)ready);
  if (strstr(mode, "follows")) return WaitForSingleObject((HANDLE)(uintptr_t)parent, INFINITE) == WAIT_OBJECT_0 ? 0 : 2;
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
  if (argc == 3 && strcmp(argv[1], "desktop") == 0) return StartCopyOnItsDesktop("desktop", argv[2]);
  if (argc == 3 && strcmp(argv[1], "desktop-follows") == 0) return StartCopyOnItsDesktop("desktop-follows", argv[2]);
  if (argc >= 3 && strcmp(argv[1], "stays") == 0) return StartCopies(argc - 3, argv + 3, argv[2]);
  if (argc >= 4 && strcmp(argv[1], "maps") == 0) return StartCopyMapping(argc - 3, argv + 3, argv[2]);
  if (argc >= 3 && strcmp(argv[1], "starts") == 0) return StartPrograms(argc - 2, argv + 2);
  printf("usage: leave_running.exe exit CODE | reads | follows TOKEN | desktop TOKEN | desktop-follows TOKEN"
         " | stays TOKEN [SHOWN_COMMAND_LINE...] | maps TOKEN IMAGE... | starts COMMAND_LINE...\n");
  return 2;
}
