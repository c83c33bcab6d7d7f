// The local ranking store: parsing and writing it, keeping it in order, and replacing files
// so that a failed or interrupted write never loses what was there before.
#include "game/ranking_store.h"
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char kStoreHeader[] = "BrevantRanking 1\n";
const int64_t kStoreSizeMax = 64 * 1024 * 1024;

bool IsNameByte(unsigned char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xA6 && c <= 0xDF);  // single-byte half-width katakana
}

bool IsValidDate(const std::string& date)
{
  if (date.size() != 10 || date[4] != '/' || date[7] != '/') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (date[i] < '0' || date[i] > '9') return false;
  return true;
}

std::vector<std::string> SplitFields(const std::string& line, char separator)
{
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == separator) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

enum class ReadResult { Ok, Missing, TooLarge, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string* bytes)
{
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size);
  if (ok && size.QuadPart > kStoreSizeMax) {
    CloseHandle(file);
    return ReadResult::TooLarge;
  }
  if (ok) {
    bytes->assign((size_t)size.QuadPart, '\0');
    DWORD read = 0;
    ok = bytes->empty() ||
         (ReadFile(file, &(*bytes)[0], (DWORD)bytes->size(), &read, nullptr) && read == bytes->size());
  }
  CloseHandle(file);
  return ok ? ReadResult::Ok : ReadResult::Failed;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) && written == bytes.size());
  ok = FlushFileBuffers(file) && ok;
  CloseHandle(file);
  return ok;
}

// Moves a damaged store to the first free "<store>.damaged-N"; "" when it cannot be moved.
std::string KeepDamagedStoreAside(const std::string& storePath)
{
  for (int n = 1; n < 1000; ++n) {
    std::string aside = storePath + ".damaged-" + std::to_string(n);
    if (MoveFileExA(storePath.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return aside;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return "";
  }
  return "";
}

// One writer at a time: posts and fetches started side by side wait for each other.
HANDLE LockStore(const std::string& storePath)
{
  std::string lockPath = storePath + ".lock";
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE lock = CreateFileA(lockPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock != INVALID_HANDLE_VALUE) return lock;
    Sleep(50);
  }
  return INVALID_HANDLE_VALUE;
}

// One row as the game reads it: each field in quotes and ended by its comma.
std::string RankingRowLine(const RankingEntry& entry)
{
  return "\"" + entry.name + "\",\"" + std::to_string(entry.score) + "\",\"" + entry.date + "\",\r\n";
}

int Report(int code, const std::string& message)
{
  std::fprintf(stderr, "RankPostTool: %s\n", message.c_str());
  return code;
}

// Reads the store into entries; a damaged one is moved aside and the entries start empty.
int LoadStore(const std::string& storePath, std::vector<RankingEntry>* entries)
{
  std::string bytes;
  ReadResult read = ReadWholeFile(storePath, &bytes);
  if (read == ReadResult::Missing) return kRankPostOk;
  if (read == ReadResult::Failed) return Report(kRankPostFailed, "cannot read the ranking store " + storePath);
  // A store past the size limit is damaged like any other that cannot be read whole.
  if (read == ReadResult::Ok && ParseRankingStore(bytes, entries)) return kRankPostOk;
  entries->clear();
  std::string aside = KeepDamagedStoreAside(storePath);
  if (aside.empty())
    return Report(kRankPostFailed, "the ranking store " + storePath + " is damaged and cannot be moved aside");
  return Report(kRankPostDamaged, "the ranking store " + storePath + " is damaged; kept it as " + aside +
                                      " and started a new one");
}

int PutRanking(const std::string& name, const std::string& scoreText, const std::string& storePath,
               const std::string& today)
{
  int32_t score = 0;
  if (!IsValidRankingName(name))
    return Report(kRankPostRefused, "a name is 1 to 15 letters, digits or half-width katakana");
  if (!ParseRankingScore(scoreText, &score))
    return Report(kRankPostRefused, "a score is 1 to 9 decimal digits");
  std::vector<RankingEntry> entries;
  int loaded = LoadStore(storePath, &entries);
  if (loaded == kRankPostFailed) return loaded;
  InsertRankingEntry(&entries, {name, score, today});
  std::string bytes = FormatRankingStore(entries);
  // Only a store that every later call can read again is written.
  if ((int64_t)bytes.size() > kStoreSizeMax) return Report(kRankPostRefused, "the ranking store is full");
  if (!ReplaceFileContents(storePath, bytes))
    return Report(kRankPostFailed, "cannot write the ranking store " + storePath);
  return loaded;
}

// The full, long form of a path, compared without regard to case as the file system does.
std::string ComparablePath(const std::string& path)
{
  char full[MAX_PATH], longForm[MAX_PATH];
  DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) return "";
  length = GetLongPathNameA(full, longForm, MAX_PATH);
  std::string result = length > 0 && length < MAX_PATH ? longForm : full;
  CharUpperBuffA(&result[0], (DWORD)result.size());
  return result;
}

std::string UpperCase(std::string text)
{
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return text;
}

// CON, NUL, COM1 and the like name a device in every folder, with any extension.
bool IsDeviceName(const std::string& name)
{
  std::string base = UpperCase(name.substr(0, name.find('.')));
  base.erase(base.find_last_not_of(' ') + 1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == device) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

bool IsProgramName(const std::string& name)
{
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = UpperCase(name.substr(dot + 1));
  for (const char* program : {"EXE", "DLL", "COM", "BAT", "CMD", "SCR", "CPL", "SYS", "DRV", "OCX", "MSI", "PIF"})
    if (extension == program) return true;
  return false;
}

// The game names the file for the rows, in the folder it runs in: only a plain file name is
// taken, so no argument reaches another folder, a device, a namespace or a program.
bool IsPlainFileName(const std::string& name)
{
  if (name.empty() || name.size() >= MAX_PATH) return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
  // Windows drops a trailing dot or space, so the file would not be the one named.
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name) && !IsProgramName(name);
}

// Writing the rows, or their temporary file, over the store or any file named after it (its
// lock, its temporary file, a damaged store kept aside) would lose scores.
bool IsStoreFile(const std::string& outputPath, const std::string& storePath)
{
  std::string store = ComparablePath(storePath);
  for (const std::string& output : {outputPath, outputPath + ".tmp"}) {
    std::string candidate = ComparablePath(output);
    if (candidate.empty() || store.empty() || candidate.compare(0, store.size(), store) == 0) return true;
  }
  return false;
}

int GetRanking(const std::string& outputPath, const std::string& storePath)
{
  std::vector<RankingEntry> entries;
  int loaded = LoadStore(storePath, &entries);
  if (loaded == kRankPostFailed) return loaded;
  if (!ReplaceFileContents(outputPath, FormatRankingRows(entries)))
    return Report(kRankPostFailed, "cannot write " + outputPath);
  return loaded;
}

}  // namespace

bool IsValidRankingName(const std::string& name)
{
  if (name.empty() || name.size() > kRankingNameMax) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsNameByte((unsigned char)c); });
}

bool ParseRankingScore(const std::string& text, int32_t* score)
{
  if (text.empty() || text.size() > kRankingScoreDigitsMax) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');  // at most 9 digits: no overflow
  }
  *score = value;
  return true;
}

std::string FormatRankingStore(const std::vector<RankingEntry>& entries)
{
  std::string bytes = kStoreHeader;
  for (const RankingEntry& entry : entries)
    bytes += std::to_string(entry.score) + "\t" + entry.date + "\t" + entry.name + "\n";
  return bytes;
}

// Every line must be whole and valid, in order: anything else is a damaged store.
bool ParseRankingStore(const std::string& bytes, std::vector<RankingEntry>* entries)
{
  entries->clear();
  if (bytes.compare(0, sizeof kStoreHeader - 1, kStoreHeader) != 0) return false;
  size_t at = sizeof kStoreHeader - 1;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) return false;
    std::vector<std::string> fields = SplitFields(bytes.substr(at, end - at), '\t');
    RankingEntry entry;
    if (fields.size() != 3 || !ParseRankingScore(fields[0], &entry.score) ||
        std::to_string(entry.score) != fields[0] || !IsValidDate(fields[1]) ||
        !IsValidRankingName(fields[2]))
      return false;
    if (!entries->empty() && entries->back().score < entry.score) return false;
    entry.date = fields[1];
    entry.name = fields[2];
    entries->push_back(entry);
    at = end + 1;
  }
  return true;
}

void InsertRankingEntry(std::vector<RankingEntry>* entries, const RankingEntry& entry)
{
  auto place = std::upper_bound(entries->begin(), entries->end(), entry,
                                [](const RankingEntry& a, const RankingEntry& b) { return a.score > b.score; });
  entries->insert(place, entry);
}

// The game keeps whatever a row of the file leaves out from its last reading, so all ten rows
// are written, those past the stored scores with empty fields: a ranking that shrank (a damaged
// store set aside) shows no row that is no longer stored.
std::string FormatRankingRows(const std::vector<RankingEntry>& entries)
{
  std::string rows;
  for (size_t i = 0; i < kRankingRowsShown; ++i)
    rows += i < entries.size() ? RankingRowLine(entries[i]) : "\"\",\"\",\"\",\r\n";
  return rows;
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes)
{
  std::string temporary = path + ".tmp";
  if (WriteWholeFile(temporary, bytes) &&
      MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileA(temporary.c_str());
  return false;
}

int RunRankPostTool(const std::vector<std::string>& args, const std::string& storePath,
                    const std::string& today)
{
  bool put = args.size() == 3 && args[0] == "putRanking";
  bool get = args.size() == 2 && args[0] == "getRanking" && IsPlainFileName(args[1]) &&
             !IsStoreFile(args[1], storePath);
  if (!put && !get)
    return Report(kRankPostUsage,
                  "usage: RankPostTool putRanking NAME SCORE | getRanking FILE\n"
                  "  FILE is a plain file name in the current folder: no drive, folder or device, not a\n"
                  "  program, and not the ranking store or a file named after it");
  HANDLE lock = LockStore(storePath);
  if (lock == INVALID_HANDLE_VALUE) return Report(kRankPostFailed, "the ranking store is busy");
  int result = put ? PutRanking(args[1], args[2], storePath, today) : GetRanking(args[1], storePath);
  CloseHandle(lock);
  return result;
}
