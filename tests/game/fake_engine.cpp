// The fake engine calls: see fake_engine.h.
#include "tests/game/fake_engine.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include "core/engine.h"

// Answers the engine calls from one shared record, g_fake, and writes those that load, play, draw,
// wait or log into its call list. A test sets the inputs there (keys down, scripted random values,
// the key to report), runs game code, then reads the calls back in order. Loads and cuts take
// handles from a single counter, so a sound and a graphic never share one. Key and pad reads raise
// counters and stay out of the list.
FakeEngine g_fake;

// Handles start again at 100 and the seed at 0, so a handle the game still holds from before can
// be given out a second time. Reset first, then let the game load.
void ResetFakeEngine() { g_fake = FakeEngine(); }

std::vector<FakeCall> FakeCallsNamed(const std::string& name)
{
  std::vector<FakeCall> found;
  for (const FakeCall& call : g_fake.calls)
    if (call.name == name) found.push_back(call);
  return found;
}

namespace {
int32_t Record(const char* name, std::vector<int32_t> args, const char* text = "")
{
  g_fake.calls.push_back({name, std::move(args), text});
  return 0;
}
}  // namespace

int IsKeyDown(int32_t keyCode)
{
  ++g_fake.keyReads;
  return g_fake.keysDown.count(keyCode) ? 1 : 0;
}

int32_t ReadPadState(int32_t padNumber)
{
  EXPECT_EQ(padNumber, 0x1001);
  ++g_fake.padReads;
  return 0;
}

int SeedRandom(uint32_t seed)
{
  g_fake.seed = seed;
  return 0;
}

int32_t RandomUpTo(int32_t n)
{
  g_fake.randomRanges.push_back(n);
  if (!g_fake.scriptedRandom.empty()) {
    // A scripted value leaves the seed as it was. One above n fails the test but is still
    // returned, as EXPECT_LE does not stop the run.
    int32_t value = g_fake.scriptedRandom.front();
    g_fake.scriptedRandom.pop_front();
    EXPECT_LE(value, n) << "scripted random value out of the range asked for";
    return value;
  }
  // The state wraps at 32 bits. The high half of state times n + 1 scales it to 0 through n, both
  // ends included: from seed 0 the state becomes 1013904223, and n = 9 gives 2.
  g_fake.seed = g_fake.seed * 1664525u + 1013904223u;
  return (int32_t)(((uint64_t)g_fake.seed * (uint64_t)(n + 1)) >> 32);
}

int IsSoundHandlePlaying(int32_t sound)
{
  if (sound < 0) return -1;
  return g_fake.playingSounds.count(sound) ? 1 : 0;
}

int PlaySoundHandle(int32_t sound, int32_t playType, int32_t fromStart)
{
  // A sound counts as playing until StopSoundHandle removes it; it never ends by itself.
  g_fake.playingSounds.insert(sound);
  return Record("play", {sound, playType, fromStart});
}

int StopSoundHandle(int32_t sound)
{
  g_fake.playingSounds.erase(sound);
  return Record("stop", {sound});
}

int SetSoundHandleVolume(int32_t volume, int32_t sound) { return Record("volume", {volume, sound}); }

int32_t LoadSoundFile(const char* fileName, int32_t bufferCount, int32_t unionHandle)
{
  Record("loadSound", {bufferCount, unionHandle}, fileName);
  return g_fake.nextHandle++;
}

int32_t LoadGraphicFile(const char* fileName, int32_t flag)
{
  // The handle is recorded before the return raises the counter, so args[1] equals the handle the
  // caller gets.
  Record("loadGraphic", {flag, g_fake.nextHandle}, fileName);
  return g_fake.nextHandle++;
}

int32_t DeriveGraphic(int32_t x, int32_t y, int32_t width, int32_t height, int32_t source)
{
  Record("derive", {x, y, width, height, source, g_fake.nextHandle});
  return g_fake.nextHandle++;
}

// ---- Drawing, presenting and waiting: recorded in call order ------------------------------

uint32_t MakeScreenColor(int32_t red, int32_t green, int32_t blue)
{
  return (uint32_t)((red & 255) << 16 | (green & 255) << 8 | (blue & 255));
}

int ClearDrawTarget(const RECT* rect)
{
  EXPECT_EQ(rect, nullptr);
  return Record("clear", {});
}

int PresentFrame() { return Record("present", {}); }

int DrawGraphic(int32_t x, int32_t y, int32_t graphic, int32_t transparent)
{
  return Record("graphic", {x, y, graphic, transparent});
}

// Scale and angle are kept in thousandths.
int DrawGraphicRotated(int32_t x, int32_t y, double scale, double angle, int32_t graphic, int32_t transparent,
                       int32_t mirror)
{
  return Record("rotated", {x, y, (int32_t)std::lround(scale * 1000), (int32_t)std::lround(angle * 1000), graphic,
                            transparent, mirror});
}

void DrawRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t filled)
{
  Record("box", {x1, y1, x2, y2, (int32_t)color, filled});
}

int DrawPlainText(int32_t x, int32_t y, const char* text, uint32_t colour, uint32_t edgeColour)
{
  return Record("text", {x, y, (int32_t)colour, (int32_t)edgeColour}, text);
}

// Recorded as the text the format makes, with the edge colour argument left out.
int DrawFormattedText(int32_t x, int32_t y, uint32_t colour, const char* format, ...)
{
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return Record("ftext", {x, y, (int32_t)colour}, text);
}

// A wait taken in slices reads as the one wait it makes up.
int WaitMilliseconds(int32_t milliseconds)
{
  // Only a wait recorded directly after another joins it: 10 then 6 leaves one entry of 16, while
  // 10, a present and 6 leave three entries.
  if (!g_fake.calls.empty() && g_fake.calls.back().name == "wait") {
    g_fake.calls.back().args[0] += milliseconds;
    return 0;
  }
  return Record("wait", {milliseconds});
}

int WaitForAnyInput()
{
  Record("waitInput", {});
  return g_fake.inputKey;
}

// ---- The log: each line recorded as "log" with the text the format makes -------------------

int WriteLogLine(const char* format, ...)
{
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Record("log", {}, text);
  return -1;
}
