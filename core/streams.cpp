// The stream function table every file access goes through, its call wrappers, the file
// handle type and the engine's full-path routine.
#include "core/core_local.h"
#include "core/files_local.h"

namespace {

// Sends file access through one replaceable function table and builds full paths from relative
// ones. The wrappers look the table up on each call, so a newly installed table also receives
// streams that the previous one opened. A file handle's record owns its stream and closes it
// through the same table when the handle is deleted. Paths are put together component by component
// in the caller's buffer, which must hold MAX_PATH bytes.
struct FileHandleRecord {
  HandleHeader header;
  StreamHandle stream;
};

struct StreamState {
  StreamFunctionTable table;
  int32_t fileTypeReady;
};
StreamState g_streams;

const StreamFunctionTable kArchiveAwareSet = {VfsOpen, VfsClose, VfsTell, VfsSeek, VfsRead, VfsAtEnd,
                                              VfsIsIdle, VfsSetCurrentDir, VfsGetCurrentDir, VfsFindFirst,
                                              VfsFindNext, VfsFindClose};

const StreamFunctionTable& Table()
{
  // A null open entry means nothing is installed yet, so file calls work before any
  // InstallStreamFunctions call.
  if (!g_streams.table.open) g_streams.table = kArchiveAwareSet;
  return g_streams.table;
}

int IgnoreNewFile(void*) { return 0; }

int OnFileHandleDelete(void* record)
{
  FileHandleRecord* file = static_cast<FileHandleRecord*>(record);
  if (file->stream) CloseFileStream(file->stream);
  // Cleared so that a second pass over this record cannot close the stream twice.
  file->stream = 0;
  return 0;
}

}  // namespace

int InstallStreamFunctions(const StreamFunctionTable* table)
{
  // The table is copied, so the caller need not keep its own; null brings back the archive-aware
  // set.
  g_streams.table = table ? *table : kArchiveAwareSet;
  return 0;
}

const StreamFunctionTable* GetStreamFunctions() { return &Table(); }

StreamHandle OpenFileStream(const char* path, int useCache, int blockRead, int async)
{
  return Table().open(path, useCache, blockRead, async);
}
int CloseFileStream(StreamHandle stream) { return Table().close(stream); }
int32_t TellFileStream(StreamHandle stream) { return Table().tell(stream); }
int SeekFileStream(StreamHandle stream, int32_t offset, int origin) { return Table().seek(stream, offset, origin); }
size_t ReadFileStream(void* buffer, size_t size, size_t count, StreamHandle stream)
{
  return Table().read(buffer, size, count, stream);
}
int IsFileStreamAtEnd(StreamHandle stream) { return Table().atEnd(stream); }
int IsFileStreamIdle(StreamHandle stream) { return Table().idle(stream); }
// Only the archive-aware set's disk file is the file a reader opening the path by itself gets.
int IsFileStreamOnDisk(StreamHandle stream) { return Table().open == VfsOpen && VfsIsOnDisk(stream); }
int SetFileCurrentDir(const char* path) { return Table().setCurrentDir(path); }
int GetFileCurrentDir(char* buffer) { return Table().getCurrentDir(buffer); }

const StreamOps* GetFileStreamOps()
{
  // These point at the wrappers, not at the table's entries, so a holder of the ops follows a
  // later change of table.
  static const StreamOps ops = {TellFileStream, SeekFileStream, ReadFileStream,
                                IsFileStreamAtEnd, IsFileStreamIdle, CloseFileStream};
  return &ops;
}

int InitFileHandleType()
{
  if (g_streams.fileTypeReady) return -1;
  RegisterHandleType(kHandleTypeFile, sizeof(FileHandleRecord), 32768, IgnoreNewFile, OnFileHandleDelete, "ファイル");
  g_streams.fileTypeReady = 1;
  return 0;
}

int TermFileHandleType()
{
  if (!g_streams.fileTypeReady) return -1;
  UnregisterHandleType(kHandleTypeFile);
  g_streams.fileTypeReady = 0;
  return 0;
}

// ---- Full paths ----

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

struct PathBuilder {
  char* out;
  size_t length;
  bool upperCase;

  void Append(const char* text, size_t count)
  {
    // Stops at MAX_PATH - 1 characters to leave room for the terminator; the rest is dropped.
    for (size_t i = 0; i < count && length + 1 < MAX_PATH; ++i) out[length++] = text[i];
    out[length] = 0;
  }

  // Removes the last component; a colon (the drive root) is never crossed.
  void DropLast()
  {
    size_t i = length;
    while (i > 0) {
      // Steps back by whole characters, because the second byte of a Shift-JIS character can have
      // the value of a back slash.
      size_t step = ClassifyDoubleByte(out, (int32_t)i - 1, GetCharSet()) == 2 ? 2 : 1;
      char c = out[i - step];
      if (step == 1 && (IsSeparator(c) || c == ':')) break;
      i -= step;
    }
    // From "C:\a\b" repeated calls leave "C:\a", then "C:", and then change nothing.
    if (i > 0 && out[i - 1] == ':') return;
    length = i > 0 ? i - 1 : 0;
    out[length] = 0;
  }

  void AddComponent(const char* component, size_t count)
  {
    // Skipping empty components makes doubled and trailing separators vanish.
    if (count == 0 || (count == 1 && component[0] == '.')) return;
    if (count == 2 && component[0] == '.' && component[1] == '.') {
      DropLast();
      return;
    }
    Append("\\", 1);
    size_t start = length;
    Append(component, count);
    // Only the new component is upper-cased; text taken from the base keeps its case.
    if (upperCase) UpperStr(out + start);
  }

  // Splits the rest of a path into components, double-byte characters whole.
  void Walk(const char* p)
  {
    while (*p) {
      const char* start = p;
      while (*p && !IsSeparator(*p)) p += IsLeadByte((unsigned char)*p, GetCharSet()) && p[1] ? 2 : 1;
      AddComponent(start, (size_t)(p - start));
      if (*p) ++p;
    }
  }
};

}  // namespace

// The archive layer's form differs only by upper-casing and by skipping only a back slash
// after a drive letter.
int BuildFullPath(const char* path, char* output, const char* base, bool archiveForm)
{
  PathBuilder b = {output, 0, archiveForm};
  // The output is emptied before the path and base are read, so it must not share memory with
  // either.
  output[0] = 0;
  if (!path) {
    b.Append(base, strlen(base));
    return 0;
  }
  const char* p = path;
  if (IsSeparator(p[0]) && IsSeparator(p[1])) {
    // One back slash is enough here: AddComponent puts another before the first component, so
    // "\\server\share" keeps its leading pair.
    b.Append("\\", 1);
    p += 2;
  } else if (IsSeparator(p[0])) {
    // Takes just the drive from the base: "\data" against "C:\game" becomes "C:\data".
    b.Append(base, strlen(base) < 2 ? strlen(base) : 2);
    p += 1;
  } else if (p[0] && p[1] == ':') {
    b.Append(p, 2);
    if (archiveForm) UpperStr(output);
    p += 2;
    if (archiveForm ? *p == '\\' : IsSeparator(*p)) ++p;
  } else {
    size_t length = strlen(base);
    // The base's closing separator is left out because AddComponent adds its own; "C:\" and "a"
    // give "C:\a".
    b.Append(base, length > 0 && IsSeparator(base[length - 1]) ? length - 1 : length);
  }
  b.Walk(p);
  return 0;
}

int MakeFullPath(const char* path, char* output, const char* base)
{
  char current[MAX_PATH] = "";
  if (!base) {
    GetFileCurrentDir(current);
    base = current;
  }
  return BuildFullPath(path, output, base, false);
}
