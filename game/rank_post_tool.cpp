// RankPostTool: the console program the game starts to post a score and to fetch the
// ranking. The ranking is kept in "rankingStore.txt" beside the program.
#include <windows.h>
#include <cstdio>
#include "game/ranking_store.h"

namespace {

std::string StorePathBesideProgram()
{
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "rankingStore.txt";
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1) + "rankingStore.txt";
}

std::string Today()
{
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[16];
  std::snprintf(date, sizeof date, "%04u/%02u/%02u", now.wYear % 10000u, now.wMonth % 100u, now.wDay % 100u);
  return date;
}

}  // namespace

int main(int argc, char** argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunRankPostTool(args, StorePathBesideProgram(), Today());
}
