/*
 * Turns performance-counter readings into seconds per run, then condenses them into a median and a
 * relative spread. TimeInterleaved fills one BenchTimes per side, in the order of the sides given,
 * and PrintRatio reads two of those to compare them. No state outlives a call.
 */
#include "tests/support/bench.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>

namespace {

double Now()
{
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return (double)now.QuadPart / (double)frequency.QuadPart;
}

}  // namespace

double BenchTimes::Median() const
{
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  size_t n = sorted.size();
  return n == 0 ? 0 : (n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2);
}

double BenchTimes::Spread() const
{
  // With no rounds both iterators are the end and must not be read; Median is then 0, which keeps
  // them unread below.
  auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
  double median = Median();
  return median > 0 ? (*high - *low) / median : 0;
}

std::vector<BenchTimes> TimeInterleaved(const std::vector<std::function<void()>>& sides, int rounds, int repeats)
{
  std::vector<BenchTimes> times(sides.size());
  for (const auto& side : sides) side();  // warm caches and first-touch pages before timing
  for (int round = 0; round < rounds; round++)
    for (size_t i = 0; i < sides.size(); i++) {
      double start = Now();
      for (int r = 0; r < repeats; r++) sides[i]();
      times[i].seconds.push_back((Now() - start) / repeats);
    }
  return times;
}

void PrintRatio(const char* what, const BenchTimes& side, const BenchTimes& base, const char* baseName, double goal,
                bool goalIsMaximum)
{
  double ratio = base.Median() > 0 ? side.Median() / base.Median() : 0;
  char goalText[64] = "";
  if (goal > 0)
    snprintf(goalText, sizeof(goalText), "  (goal %s %.1fx)%s", goalIsMaximum ? "<=" : ">=", goal,
             (goalIsMaximum ? ratio <= goal : ratio >= goal) ? "" : "  MISSED");
  // Spread is the full range over the median, so times 50 gives half of it in percent: 0.2 prints
  // as +-10%.
  printf("  %-34s %10.2f us  +-%4.0f%%  %6.2fx %s%s\n", what, side.Median() * 1e6, side.Spread() * 50, ratio, baseName,
         goalText);
}
