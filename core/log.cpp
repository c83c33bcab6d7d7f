// The engine's log: every piece is appended to Log.txt in the first start directory with
// a millisecond stamp and an indent at each line start, LF written as CR LF, and copied to
// the debugger output. The file is opened and closed per piece so it survives any crash.
#include "core/core_local.h"
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

struct LogState {
  int32_t startTime;
  char folder[MAX_PATH];
  char fileName[256];
  int32_t indent;
  int32_t midLine;
};
LogState s_log = {0, "", "Log.txt", 0, 0};

// The latest whole lines of the log, for the on-screen log: a ring whose current slot holds the
// line being written. Pieces come from any thread, so the ring is taken with a flag.
enum { kRecentLineCount = 32, kRecentLineBytes = 128 };
struct RecentLines {
  std::atomic_flag busy = ATOMIC_FLAG_INIT;
  char lines[kRecentLineCount][kRecentLineBytes];
  int32_t current;   // slot of the line being written
  uint32_t length;   // its bytes so far
  int32_t finished;  // whole lines kept, at most kRecentLineCount - 1
};
RecentLines s_recent;

void TakeRecentLines()
{
  while (s_recent.busy.test_and_set(std::memory_order_acquire)) Sleep(0);
}

void GiveBackRecentLines() { s_recent.busy.clear(std::memory_order_release); }

void FinishRecentLine()
{
  s_recent.current = (s_recent.current + 1) % kRecentLineCount;
  s_recent.lines[s_recent.current][0] = 0;
  s_recent.length = 0;
  if (s_recent.finished < kRecentLineCount - 1) s_recent.finished++;
}

// Appends a piece to the current line; a line feed ends it, CR is dropped, and bytes past the
// slot are cut at a character boundary (a lead byte without its second byte is dropped).
void KeepRecentLines(const char* text)
{
  TakeRecentLines();
  for (size_t i = 0; text[i]; ++i) {
    uint8_t byte = (uint8_t)text[i];
    if (byte == '\n') {
      FinishRecentLine();
      continue;
    }
    if (byte == '\r') continue;
    size_t width = IsLeadByte(byte, GetCharSet()) ? 2 : 1;
    if (width == 2 && (text[i + 1] == 0 || text[i + 1] == '\n' || text[i + 1] == '\r')) continue;
    char* line = s_recent.lines[s_recent.current];
    if (s_recent.length + width < kRecentLineBytes) {
      memcpy(line + s_recent.length, text + i, width);
      s_recent.length += (uint32_t)width;
      line[s_recent.length] = 0;
    }
    i += width - 1;
  }
  GiveBackRecentLines();
}

bool BuildLogPath(char* path, size_t size)
{
  size_t length = strlen(s_log.folder);
  const char* separator = length && s_log.folder[length - 1] == '\\' ? "" : "\\";
  int written = snprintf(path, size, "%s%s%s", s_log.folder, separator, s_log.fileName);
  return written > 0 && (size_t)written < size;
}

// LF becomes CR LF up to the first LF already preceded by CR; from there the text is copied as is.
size_t ConvertLineFeeds(const char* text, char* out)
{
  size_t used = 0;
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') {
      size_t rest = strlen(text + i);
      memcpy(out + used, text + i, rest);
      return used + rest;
    }
    if (text[i] == '\n') out[used++] = '\r';
    out[used++] = text[i];
  }
  return used;
}

void WriteBoth(HANDLE file, const char* bytes, size_t length)
{
  DWORD written = 0;
  WriteFile(file, bytes, (DWORD)length, &written, nullptr);
  char chunk[513];
  for (size_t done = 0; done < length; done += 512) {
    size_t part = length - done < 512 ? length - done : 512;
    memcpy(chunk, bytes + done, part);
    chunk[part] = 0;
    OutputDebugStringA(chunk);
  }
}

void WriteLineStart(HANDLE file)
{
  char stamp[16];
  int length = snprintf(stamp, sizeof stamp, "%d:", GetTickMs() - s_log.startTime);
  WriteBoth(file, stamp, (size_t)length);
  char tabs[512];
  memset(tabs, '\t', sizeof tabs);
  for (int32_t left = s_log.indent; left > 0; left -= (int32_t)sizeof tabs)
    WriteBoth(file, tabs, left < (int32_t)sizeof tabs ? (size_t)left : sizeof tabs);
}

void AppendToLogFile(const char* converted, size_t length)
{
  char path[512];
  if (!s_log.folder[0] || !BuildLogPath(path, sizeof path)) return;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  if (!s_log.midLine) WriteLineStart(file);
  WriteBoth(file, converted, length);
  s_log.midLine = length == 0 || converted[length - 1] != '\n';
  CloseHandle(file);
}

}  // namespace

int WriteLog(const char* text)
{
  if (!IsWinmmBound()) return -1;
  size_t need = strlen(text) * 2 + 1;
  char fixed[256];
  char* work = fixed;
  if (need > sizeof fixed) {
    if (need > 0x7FFFFFFF) return -1;
    work = (char*)MemAlloc((int32_t)need, nullptr, -1);
    if (!work) return -1;
  }
  KeepRecentLines(text);
  size_t length = ConvertLineFeeds(text, work);
  AppendToLogFile(work, length);
  if (work != fixed) MemFree(work);
  return -1;
}

int WriteLogPiece(const char* text) { return WriteLog(text); }

// At most 1022 bytes of text, so the line feed and the terminator always fit.
int WriteLogLine(const char* format, ...)
{
  char line[1024];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof line - 1, format, args);
  va_end(args);
  strcat(line, "\n");
  return WriteLog(line);
}

int ReadRecentLogLine(int32_t age, char* out, int32_t size)
{
  if (size < 1) return -1;
  TakeRecentLines();
  bool kept = age >= 0 && age < s_recent.finished;
  if (kept) CopyStrN(out, s_recent.lines[(s_recent.current - 1 - age + kRecentLineCount) % kRecentLineCount], size - 1);
  GiveBackRecentLines();
  return kept ? 0 : -1;
}

int IndentLog() { s_log.indent += 1; return 0; }

int OutdentLog()
{
  if (s_log.indent > 0) s_log.indent -= 1;
  return 0;
}

int SetLogFolderIfEmpty(const char* folder)
{
  if (!s_log.folder[0]) CopyStrN(s_log.folder, folder, sizeof s_log.folder - 1);
  return 0;
}

int CreateLogFile()
{
  char path[512];
  if (!BuildLogPath(path, sizeof path)) return 0;
  DeleteFileA(path);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}

int StartLog()
{
  CreateLogFile();
  return ContinueLog();
}

int ContinueLog()
{
  s_log.indent = 0;
  s_log.midLine = 0;
  s_log.startTime = GetTickMs();
  TakeRecentLines();
  s_recent.current = s_recent.finished = 0;
  s_recent.length = 0;
  s_recent.lines[0][0] = 0;
  GiveBackRecentLines();
  return 0;
}
