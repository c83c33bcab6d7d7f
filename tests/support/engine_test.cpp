/*
 * Starts the engine for tests, reads back its log, and reruns single tests in a child process.
 * Parent and child are tied by one environment variable: StartChildTest sets it around the process
 * creation, and IsChildRun finds it inherited in the child. The caption and window mode are set
 * before StartEngine runs.
 */
#include "tests/support/engine_test.h"
#include "core/engine.h"
#include <windows.h>
#include <fstream>
#include <iterator>

int StartTestEngine(const char* caption)
{
  SetWindowCaption(caption);
  ChangeWindowMode(1);
  return StartEngine();
}

int StartTestEngineWithoutDevice(const char* caption)
{
  SetHardwareRenderingAllowed(0);
  int result = StartTestEngine(caption);
  SetHardwareRenderingAllowed(1);  // read at start-up only: later starts get the device again
  return result;
}

void PumpWhileLoading(int32_t handle)
{
  while (IsHandleLoading(handle) == 1) {
    PumpMessages();
    Sleep(1);
  }
}

std::string ReadLogBytes()
{
  std::ifstream file("Log.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ReadLogWithoutTimes()
{
  std::string log = ReadLogBytes(), out;
  bool lineStart = true;
  for (size_t i = 0; i < log.size(); ++i) {
    if (lineStart) {
      size_t j = i;
      while (j < log.size() && log[j] >= '0' && log[j] <= '9') ++j;
      // A stamp is dropped just when digits run straight into a colon: "12:abc" gives "abc", while
      // "12 abc" stays whole.
      if (j > i && j < log.size() && log[j] == ':') i = j + 1;
      if (i >= log.size()) break;
    }
    out += log[i];
    lineStart = log[i] == '\n';
  }
  return out;
}

void* StartChildTest(const char* fullName)
{
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = std::string("\"") + self + "\" --gtest_filter=" + fullName;
  SetEnvironmentVariableA("QOVRA_CHILD_TEST", "1");
  // The child runs the test it is named, whichever part of the program's tests this process
  // runs (GoogleTest has read its shard already).
  SetEnvironmentVariableA("GTEST_TOTAL_SHARDS", nullptr);
  SetEnvironmentVariableA("GTEST_SHARD_INDEX", nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  // The child got its copy of the environment at creation; clearing the variable keeps IsChildRun
  // false in this process.
  SetEnvironmentVariableA("QOVRA_CHILD_TEST", nullptr);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

unsigned long RunChildTest(const char* fullName)
{
  HANDLE process = StartChildTest(fullName);
  // Stays the result when the child could not start.
  DWORD code = 0xDEAD;
  if (process) {
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
  }
  return code;
}

// Without a buffer the call returns the size needed, terminator included, or 0 when the variable
// is missing.
bool IsChildRun() { return GetEnvironmentVariableA("QOVRA_CHILD_TEST", nullptr, 0) > 0; }
