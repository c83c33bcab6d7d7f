// What every benchmark shares: its sides are timed interleaved over repeated rounds on the
// same data (each round runs every side once, in turn, so the noise of a shared machine falls
// on all of them alike), and each result prints as median, spread and ratio beside its goal.
#pragma once
#include <functional>
#include <vector>

struct BenchTimes {
  std::vector<double> seconds;  // one per round
  double Median() const;
  double Spread() const;        // (slowest - fastest) / median over the rounds
};

// Times each side over `rounds` rounds; a side runs `repeats` times per round, so short draws
// are measured as one longer stretch.
std::vector<BenchTimes> TimeInterleaved(const std::vector<std::function<void()>>& sides, int rounds, int repeats);

// "<what>  <median> us  +-<spread>%  <ratio>x <base name>  (goal <goal text>)"; ratio is the
// side's median over the base's median. A goal of 0 prints no goal.
void PrintRatio(const char* what, const BenchTimes& side, const BenchTimes& base, const char* baseName,
                double goal, bool goalIsMaximum = true);
