// A stand-in for the engine calls the game logic makes, so that the game runs headless in a
// test: keys come from a script, random values from a queue or a seeded generator, and every
// sound and graphic call is recorded.
#pragma once
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

struct FakeCall {
  // "play", "stop", "volume", "loadSound", "loadGraphic", "derive"; the drawing calls "clear",
  // "present", "graphic", "rotated", "box", "text", "ftext"; "wait" (back-to-back waits as one,
  // their milliseconds added) and "waitInput"
  std::string name;
  std::vector<int32_t> args;  // the call's numeric arguments in order
  std::string text;           // a file name, where the call has one
  bool operator==(const FakeCall& other) const
  {
    return name == other.name && args == other.args && text == other.text;
  }
};

struct FakeEngine {
  std::set<int32_t> keysDown;
  int32_t keyReads = 0;
  int32_t padReads = 0;
  std::deque<int32_t> scriptedRandom;   // taken first; checked against the range asked for
  std::vector<int32_t> randomRanges;    // every n passed to RandomUpTo
  uint32_t seed = 0;
  std::set<int32_t> playingSounds;      // IsSoundHandlePlaying reports 1 for these
  int32_t inputKey = 0;                 // what WaitForAnyInput reports
  std::vector<FakeCall> calls;
  int32_t nextHandle = 100;
};
extern FakeEngine g_fake;

void ResetFakeEngine();
// The calls named name, in order.
std::vector<FakeCall> FakeCallsNamed(const std::string& name);
