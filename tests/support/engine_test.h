// Helpers for tests that run the engine: a windowed start-up, and the log as raw bytes.
#pragma once
#include <cstdint>
#include <string>
#include "spine/spine.h"  // StartEngine and ShutdownEngine

// Starts the engine windowed under a caption of the test's own, so that test programs
// running side by side never meet each other's window class. Returns StartEngine's result.
int StartTestEngine(const char* caption);
// The same on the software screen, for tests that draw nothing: the Direct3D device and its
// shaders are most of a start-up and shutdown under Wine (about ten seconds on a busy machine).
int StartTestEngineWithoutDevice(const char* caption);

// Pumps the engine's messages until the handle's loading job has ended (or the handle is gone).
void PumpWhileLoading(int32_t handle);

// The whole of Log.txt in the current directory, byte for byte (Shift-JIS, CR LF).
std::string ReadLogBytes();

// The log lines with their "<ms>:" time stamps removed, for comparing exact texts.
std::string ReadLogWithoutTimes();

// Runs one test of this program in a child process (the test named "Suite.Name") and
// returns the child's exit code. The child test sees IsChildRun return true.
unsigned long RunChildTest(const char* fullName);
// Starts that child without waiting: its process handle, or null when it could not start.
void* StartChildTest(const char* fullName);
bool IsChildRun();
