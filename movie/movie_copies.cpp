// The journal of temporary movie copies: one line "process id<TAB>UTF-8 path" per copy in a
// file in the temporary folder. A copy is noted when made and dropped when deleted; at
// start-up the copies of processes that no longer run (a crash) are deleted. A named mutex
// keeps engines running side by side from writing the journal at the same time.
#include "movie/movie_local.h"
#include <string>

static const wchar_t kJournalName[] = L"QovraMovieCopies.txt";
enum { kJournalMaxBytes = 1 << 20 };

namespace {

bool JournalPath(wchar_t* path)
{
  DWORD length = GetTempPathW(MAX_PATH, path);
  return length > 0 && length + lstrlenW(kJournalName) < MAX_PATH && lstrcatW(path, kJournalName);
}

std::string ReadJournal(const wchar_t* path)
{
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text(kJournalMaxBytes, '\0');
  DWORD got = 0;
  if (!ReadFile(file, &text[0], kJournalMaxBytes, &got, nullptr)) got = 0;
  CloseHandle(file);
  text.resize(got);
  return text;
}

void WriteJournal(const wchar_t* path, const std::string& text)
{
  if (text.empty()) {
    DeleteFileW(path);
    return;
  }
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
  CloseHandle(file);
}

std::string Utf8(const wchar_t* text)
{
  char buffer[MAX_PATH * 3];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return n > 0 ? std::string(buffer, n - 1) : std::string();
}

bool IsProcessRunning(DWORD id)
{
  if (id == GetCurrentProcessId()) return false;  // a start-up of ours has made no copy yet
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Rewrites the journal keeping the lines the filter keeps; filter(pid, path) -> keep.
template <class Filter>
void EditJournal(const std::string& added, Filter keep)
{
  wchar_t path[MAX_PATH];
  if (!JournalPath(path)) return;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"QovraMovieCopiesJournal");
  if (mutex) WaitForSingleObject(mutex, 5000);
  std::string text = ReadJournal(path), kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (keep((DWORD)strtoul(line.c_str(), nullptr, 10), line.substr(tab + 1))) kept += line + "\n";
  }
  WriteJournal(path, kept + added);
  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
}

}  // namespace

int NoteMovieCopy(const wchar_t* copy)
{
  EditJournal(std::to_string(GetCurrentProcessId()) + "\t" + Utf8(copy) + "\n", [](DWORD, const std::string&) { return true; });
  return 0;
}

int ForgetMovieCopy(const wchar_t* copy)
{
  std::string mine = Utf8(copy);
  DWORD self = GetCurrentProcessId();
  EditJournal("", [&](DWORD id, const std::string& path) { return id != self || path != mine; });
  return 0;
}

namespace {

// Only a "tmp" file directly in the temporary folder is ever deleted, whatever the journal says.
bool IsTemporaryCopyName(const std::string& path)
{
  wchar_t folder[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, folder);
  std::string prefix = length > 0 && length < MAX_PATH ? Utf8(folder) + "tmp" : std::string();
  return !prefix.empty() && path.size() > prefix.size() && lstrcmpiA(path.substr(0, prefix.size()).c_str(), prefix.c_str()) == 0 &&
         path.find('\\', prefix.size()) == std::string::npos;
}

}  // namespace

int RemoveOrphanedMovieCopies()
{
  EditJournal("", [](DWORD id, const std::string& path) {
    if (IsProcessRunning(id)) return true;
    wchar_t wide[MAX_PATH];
    if (IsTemporaryCopyName(path) && MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH) > 0) DeleteFileW(wide);
    return false;
  });
  return 0;
}
