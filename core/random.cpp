// The engine's random generator: MT19937 seeded by the 1998 rule (multiplier 69069),
// producing tempered words in blocks of 624.
#include "core/core_local.h"
#include <cpuid.h>

namespace {

enum { kWords = 624, kShift = 397 };

struct RandomState {
  uint32_t state[kWords];
  uint32_t block[kWords];
  int32_t readIndex;  // kWords or more: the block is used up
  int32_t seeded;
  int32_t fastPath;   // 1 when the processor has MMX: pairs of words per step
};
RandomState s_random = {{}, {}, kWords, 0, 0};

bool CpuHasMmx()
{
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (d >> 23) & 1;
}

uint32_t Twist(uint32_t current, uint32_t next, uint32_t distant)
{
  uint32_t y = (current & 0x80000000u) | (next & 0x7FFFFFFFu);
  return distant ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
}

uint32_t Temper(uint32_t y)
{
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

void TemperBlock()
{
  for (int k = 0; k < kWords; ++k) s_random.block[k] = Temper(s_random.state[k]);
  s_random.readIndex = 0;
}

}  // namespace

void RefillRandom()
{
  uint32_t* s = s_random.state;
  for (int k = 0; k < kWords; ++k) s[k] = Twist(s[k], s[(k + 1) % kWords], s[(k + kShift) % kWords]);
  TemperBlock();
}

// Two words per step; a word's distant partner (k + 397) is never one of the pair, so the
// result is the same as the one-word walk.
void RefillRandomMmx()
{
  uint32_t* s = s_random.state;
  for (int k = 0; k < kWords; k += 2) {
    uint32_t first = Twist(s[k], s[k + 1], s[(k + kShift) % kWords]);
    uint32_t second = Twist(s[k + 1], s[(k + 2) % kWords], s[(k + 1 + kShift) % kWords]);
    s[k] = first;
    s[k + 1] = second;
  }
  TemperBlock();
}

void SeedRandomState(uint32_t seed)
{
  uint32_t x = seed;
  for (int i = 0; i < kWords; ++i) {
    s_random.state[i] = x & 0xFFFF0000u;
    x = 69069 * x + 1;
    s_random.state[i] |= (x & 0xFFFF0000u) >> 16;
    x = 69069 * x + 1;
  }
  s_random.fastPath = CpuHasMmx() ? 1 : 0;
  s_random.seeded = 1;
  if (s_random.fastPath) RefillRandomMmx();
  else RefillRandom();
}

int SeedRandom(uint32_t seed)
{
  SeedRandomState(seed);
  return 0;
}

uint32_t NextRandom32()
{
  if (s_random.readIndex >= kWords) {
    if (!s_random.seeded) SeedRandomState(4357);
    else if (s_random.fastPath) RefillRandomMmx();
    else RefillRandom();
  }
  return s_random.block[s_random.readIndex++];
}

int32_t RandomUpTo(int32_t n)
{
  return (int32_t)(((uint64_t)NextRandom32() * (uint64_t)((uint32_t)n + 1)) >> 32);
}
