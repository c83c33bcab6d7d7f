// The three stream kinds (memory, plain file direct, plain file threaded), full paths and
// temporary files.
#include "core/core.h"
#include "core/core_test_hooks.h"
#include "tests/core/qva_fixtures.h"
#include <gtest/gtest.h>

// Gives buffers and files of known content to the streams and checks counts, positions and end
// flags step by step, so the order of calls within a test matters. A read that delivers nothing
// leaves the end flag set, and a seek clears it, even one that lands at or beyond the end. A
// memory stream hands over a partial last element, while a plain file drops it. The remaining
// tests cover path building, temporary files and the file handle type, whose delete callback
// closes the stream held in the handle's record.
TEST(MemoryStream, PartialElementsAndClampedSeeks)
{
  const char data[] = "0123456789";
  MemoryStream* m = OpenMemoryStream(data, 10);
  StreamHandle s = (StreamHandle)m;
  char out[16] = {};
  EXPECT_EQ(2u, ReadMemoryStream(out, 4, 3, s));
  EXPECT_EQ(0, memcmp(out, "01234567", 8));
  EXPECT_EQ(1u, ReadMemoryStream(out, 4, 1, s));  // the last 2 bytes count as one element
  EXPECT_EQ(0, memcmp(out, "89", 2));
  EXPECT_EQ(0u, ReadMemoryStream(out, 4, 1, s));
  EXPECT_EQ(1, IsMemoryStreamAtEnd(s));
  // The rows run in order on one stream, so the last one moves from 8 to 9. Positions are clamped
  // to 0..10, and the unknown origin 7 takes the stream from 10 to 0.
  struct {
    int32_t offset;
    int origin, position;
  } seeks[] = {{-5, 0, 0}, {5, 2, 10}, {3, 7, 0}, {-2, 2, 8}, {1, 1, 9}};
  for (const auto& k : seeks) {
    SeekMemoryStream(s, k.offset, k.origin);
    EXPECT_EQ(k.position, TellMemoryStream(s));
    EXPECT_EQ(0, IsMemoryStreamAtEnd(s));
  }
  CloseMemoryStream(s);
}

// Direct and threaded (with and without the cache) plain files read the same, but only
// whole elements: the last 2 bytes of a 10-byte file are not delivered.
TEST(PlainFile, DirectAndThreadedReadWholeElements)
{
  WriteFileBytes("ten.bin", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  for (int useCache : {0, 1}) {
    for (int async : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "cache " << useCache << " async " << async);
      PlainFile* f = PlainFileOpen("ten.bin", useCache, 1, async);
      ASSERT_NE(nullptr, f);
      char out[12] = {};
      // The count can be returned before a threaded read has filled the buffer, so out is compared
      // only after the file is idle.
      EXPECT_EQ(2u, PlainFileRead(out, 4, 3, f));
      while (!PlainFileIsIdle(f)) Sleep(1);
      EXPECT_EQ(0, memcmp(out, "01234567", 8));
      EXPECT_EQ(0u, PlainFileRead(out, 4, 1, f));
      EXPECT_EQ(-1, PlainFileAtEnd(f));
      EXPECT_EQ(0, PlainFileSeek(f, 20, 0));  // beyond the end is accepted
      EXPECT_EQ(20, PlainFileTell(f));
      EXPECT_EQ(0, PlainFileAtEnd(f));
      EXPECT_EQ(0u, PlainFileRead(out, 1, 1, f));
      EXPECT_EQ(-1, PlainFileAtEnd(f));
      // Three bytes before the end of 10 is position 7, hence "789".
      PlainFileSeek(f, -3, 2);
      EXPECT_EQ(3u, PlainFileRead(out, 1, 3, f));
      while (!PlainFileIsIdle(f)) Sleep(1);
      EXPECT_EQ(0, memcmp(out, "789", 3));
      PlainFileClose(f);
    }
  }
  EXPECT_EQ(nullptr, PlainFileOpen("missing.bin", 0, 1, 0));
  EXPECT_EQ(nullptr, PlainFileOpen("missing.bin", 1, 1, 0));
}

TEST(PlainFile, CachedReaderServesLargeFilesInOrder)
{
  std::vector<uint8_t> bytes = PatternBytes(400000, 5);
  WriteFileBytes("large.bin", bytes);
  PlainFile* f = PlainFileOpen("large.bin", 1, 1, 0);
  ASSERT_NE(nullptr, f);
  while (PlainFileCachedBytes(f) == 0) Sleep(1);  // the reader fills its cache ahead when idle
  std::vector<uint8_t> out(bytes.size());
  size_t at = 0;
  // The pieces grow as 1000, 1500, 2250 and so on, so reads both smaller and much larger than
  // before must join up without a gap.
  for (size_t piece = 1000; at < out.size(); piece = piece * 3 / 2) {
    size_t n = piece < out.size() - at ? piece : out.size() - at;
    ASSERT_EQ(n, PlainFileRead(out.data() + at, 1, n, f));
    at += n;
  }
  EXPECT_EQ(bytes, out);
  // The whole file has been read by now, so going back must not deliver bytes left over from the
  // old position.
  PlainFileSeek(f, 123, 0);
  uint8_t one;
  PlainFileRead(&one, 1, 1, f);
  EXPECT_EQ(bytes[123], one);
  PlainFileClose(f);
}

TEST(FullPath, ResolvesDotsDrivesAndNetworkPaths)
{
  struct {
    const char *path, *base, *expected;
  } cases[] = {
      {"..\\a\\.\\b", "C:\\x\\y", "C:\\x\\a\\b"},
      {"..", "C:", "C:"},
      {"\\\\srv\\share\\f", "C:\\x", "\\\\srv\\share\\f"},
      {"/d/e", "C:\\x", "C:\\d\\e"},
      {"d:/a//b/", "C:\\x", "d:\\a\\b"},
      {"a\\..", "C:\\x\\", "C:\\x"},
      {"\x95\x5C\\b", "C:\\x", "C:\\x\\\x95\x5C\\b"},  // 0x5C as a second byte splits nothing
      {"\x95\x5C\\..", "C:\\x", "C:\\x"},
  };
  // A ".." at the drive root stays there, a path starting with a slash takes only the drive from
  // the base, and repeated or trailing separators vanish.
  for (const auto& c : cases) {
    char out[MAX_PATH];
    MakeFullPath(c.path, out, c.base);
    EXPECT_STREQ(c.expected, out) << c.path;
  }
  char out[MAX_PATH];
  MakeFullPath(nullptr, out, "C:\\base");
  EXPECT_STREQ("C:\\base", out);
}

TEST(TempFile, CreatesAFreshFileForWriting)
{
  char path[MAX_PATH] = "";
  HANDLE file = CreateTempFile(path);
  ASSERT_NE(nullptr, file);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "x", 1, &written, nullptr));
  // The file must outlive its handle, so it is looked up after closing and then deleted here.
  CloseHandle(file);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  DeleteFileA(path);
}

TEST(FileHandleType, RegistersOnceAndClosesStreamsOnDelete)
{
  ASSERT_EQ(0, InitFileHandleType());
  EXPECT_EQ(-1, InitFileHandleType());
  WriteFileBytes("handle.bin", {1, 2, 3});
  HandleId h = CreateHandle(kHandleTypeFile, -1);
  ASSERT_NE(-1, h);
  // Must match the layout of the registered record: the common header first, then the stream.
  struct FileRecord {
    HandleHeader header;
    StreamHandle stream;
  };
  FileRecord* record = reinterpret_cast<FileRecord*>(GetHandleRecord(h));
  record->stream = OpenFileStream("handle.bin", 0, 1, 0);
  // Copied out first, because the record must not be read once its handle is deleted.
  StreamHandle stream = record->stream;
  ASSERT_NE(0, stream);
  EXPECT_EQ(0, DeleteHandle(h));
  EXPECT_EQ(-1, TellFileStream(stream));  // closed by the delete callback
  EXPECT_EQ(0, TermFileHandleType());
  EXPECT_EQ(-1, TermFileHandleType());
}
