#include "tests/support/engine_test.h"
#include "core/engine.h"
#include <fstream>
#include <iterator>

int StartTestEngine(const char* caption)
{
  SetWindowCaption(caption);
  ChangeWindowMode(1);
  return StartEngine();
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
      if (j > i && j < log.size() && log[j] == ':') i = j + 1;
      if (i >= log.size()) break;
    }
    out += log[i];
    lineStart = log[i] == '\n';
  }
  return out;
}
