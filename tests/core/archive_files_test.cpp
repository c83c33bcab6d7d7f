// The archive-aware file set in a temporary tree: archives beside their folders, files
// missing from an archive, nested folders, relative and lower-case paths, and search.
#include "core/core.h"
#include "core/core_local.h"
#include "tests/core/qva_fixtures.h"
#include <gtest/gtest.h>

namespace {

// An absolute path, set once by SetUpTestSuite, so paths built on it still hold after a test
// changes the current directory.
std::string g_root;

// The bytes are taken without the closing zero, so an entry is exactly as long as its text:
// "archived png" gives 12 bytes.
QvaInputFile File(const char* path, const char* text)
{
  QvaInputFile f;
  f.path = path;
  f.data.assign(text, text + strlen(text));
  f.compress = true;
  return f;
}

// The suite packs its archives with versions 5, 3, 2 and 1, so reading them back covers four
// versions of the format.
void Pack(const std::string& path, std::vector<QvaInputFile> files, int version)
{
  QvaWriteOptions options;
  options.version = version;
  WriteFileBytes(path, WriteQvaArchive(files, options));
}

std::string ReadText(const std::string& path)
{
  StreamHandle s = OpenFileStream(path.c_str(), 0, 1, 0);
  if (!s) return "<none>";
  std::string text;
  char piece[3];
  for (size_t got; (got = ReadFileStream(piece, 1, sizeof piece, s)) > 0;) text.append(piece, got);
  CloseFileStream(s);
  return text;
}

class ArchiveFiles : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    g_root = std::string(cwd) + "\\tree";
    // Parents come before their children because CreateDirectoryA makes only the last folder of a
    // path. The results are ignored, so folders left by an earlier run do no harm.
    for (const char* dir : {"", "\\GAME", "\\PLAIN", "\\OUTER", "\\DEEP", "\\DEEP\\A", "\\DEEP\\A\\B"})
      CreateDirectoryA((g_root + dir).c_str(), nullptr);
    Pack(g_root + "\\GAME.QVA", {File("IMG\\A.PNG", "archived png"), File("README", "inside")}, 5);
    WriteFileBytes(g_root + "\\GAME\\X.TXT", {'d', 'i', 's', 'k'});
    WriteFileBytes(g_root + "\\PLAIN\\F.TXT", {'p', 'l', 'a', 'i', 'n'});
    Pack(g_root + "\\OUTER.QVA", {File("INNER\\F.TXT", "outer wins")}, 3);
    // This archive lies inside the folder that OUTER.QVA stands in for, so OUTER\INNER\F.TXT has
    // two candidates with different texts, and the text read tells which one was used.
    Pack(g_root + "\\OUTER\\INNER.QVA", {File("F.TXT", "inner loses")}, 2);
    // Neither DEEP nor DEEP\A has an archive beside it, so the lookup has to go down to the third
    // folder level before it finds one.
    Pack(g_root + "\\DEEP\\A\\B.QVA", {File("C\\D\\E\\F.TXT", "deep")}, 1);
    InitArchiveLayer();
  }
  static void TearDownTestSuite() { TermArchiveLayer(); }
};

}  // namespace

// A handle is 0xF0000000 plus its index. The first check needs index 0 to be free, so a stream
// left open by an earlier test would make it fail.
TEST_F(ArchiveFiles, DiskFilesTakeTheFirstFreeIndexes)
{
  std::string path = g_root + "\\PLAIN\\F.TXT";
  StreamHandle first = OpenFileStream(path.c_str(), 0, 1, 0);
  StreamHandle second = OpenFileStream(path.c_str(), 0, 1, 0);
  EXPECT_EQ((StreamHandle)0xF0000000u, first);
  EXPECT_EQ((StreamHandle)0xF0000001u, second);
  CloseFileStream(first);
  // Index 0 is free again while index 1 is still open, so the lowest free index is taken and not
  // the next unused one, 2.
  EXPECT_EQ((StreamHandle)0xF0000000u, OpenFileStream(path.c_str(), 0, 1, 0));
  CloseFileStream(0xF0000000u);
  CloseFileStream(second);
  EXPECT_EQ(-1, CloseFileStream(second));
  EXPECT_EQ(-1, TellFileStream(0x12345));
  EXPECT_EQ("plain", ReadText(path));
}

TEST_F(ArchiveFiles, AnArchiveStandsInForItsFolder)
{
  EXPECT_EQ("archived png", ReadText(g_root + "\\GAME\\IMG\\A.PNG"));
  EXPECT_EQ("inside", ReadText(g_root + "\\GAME\\README"));
  EXPECT_EQ("<none>", ReadText(g_root + "\\GAME\\X.TXT"));  // on disk only: not consulted
  EXPECT_EQ("outer wins", ReadText(g_root + "\\OUTER\\INNER\\F.TXT"));
  EXPECT_EQ("deep", ReadText(g_root + "\\DEEP\\A\\B\\C\\D\\E\\F.TXT"));
  // X does not exist in the tree, so this path is found only if "X\.." and "." are resolved in the
  // path before the archive is looked up.
  EXPECT_EQ("deep", ReadText(g_root + "\\DEEP\\A\\X\\..\\B\\C\\D\\.\\E\\F.TXT"));
}

// A reader that opens the path by itself (a movie graph) gets the stream's bytes only from a disk
// file of the archive-aware set: not from an archive, nor through a table installed in its place.
TEST_F(ArchiveFiles, OnlyADiskFileOfTheSetIsTheFileItsPathNames)
{
  std::string plain = g_root + "\\PLAIN\\F.TXT", archived = g_root + "\\GAME\\README";
  // Gives -1 when the open itself fails, so a file that is not served is not mistaken for a served
  // one that is not on disk, which gives 0.
  auto onDisk = [](const std::string& path) {
    StreamHandle s = OpenFileStream(path.c_str(), 0, 1, 0);
    int answer = s ? IsFileStreamOnDisk(s) : -1;
    if (s) CloseFileStream(s);
    return answer;
  };
  EXPECT_EQ(onDisk(plain), 1);
  EXPECT_EQ(onDisk(archived), 0);
  EXPECT_EQ(onDisk(g_root + "\\GAME\\X.TXT"), -1) << "on the disk beside the archive: not served";
  EXPECT_EQ(IsFileStreamOnDisk(0), 0);
  // Only open is replaced in this copy, and it forwards to VfsOpen. The bytes stay the same, yet
  // the answer must drop from 1 to 0.
  StreamFunctionTable wrapped = *GetStreamFunctions();  // the same files through another table
  wrapped.open = [](const char* path, int useCache, int blockRead, int async) { return VfsOpen(path, useCache, blockRead, async); };
  InstallStreamFunctions(&wrapped);
  int throughTable = onDisk(plain);
  // Taken out before the check and before wrapped goes out of scope, so later tests do not open
  // files through it.
  InstallStreamFunctions(nullptr);
  EXPECT_EQ(throughTable, 0);
}

TEST_F(ArchiveFiles, RelativeLowerCasePathsFindUpperCaseEntries)
{
  char saved[MAX_PATH];
  GetFileCurrentDir(saved);
  SetFileCurrentDir(g_root.c_str());
  EXPECT_EQ("archived png", ReadText("game\\img\\a.png"));
  EXPECT_EQ("archived png", ReadText("game/img/A.png"));
  EXPECT_EQ("plain", ReadText("PLAIN\\F.TXT"));
  SetFileCurrentDir(saved);
}

TEST_F(ArchiveFiles, SeekTellAndEndInsideAnArchive)
{
  StreamHandle s = OpenFileStream((g_root + "\\GAME\\IMG\\A.PNG").c_str(), 0, 1, 0);
  ASSERT_NE(0, s);
  char out[8] = {};
  // Origin 2 counts from the end: the entry has 12 bytes, so -3 lands on 9.
  EXPECT_EQ(0, SeekFileStream(s, -3, 2));
  EXPECT_EQ(9, TellFileStream(s));
  EXPECT_EQ(1u, ReadFileStream(out, 2, 2, s));  // 3 bytes left: one whole element counted
  // The odd third byte was consumed by the read above although it did not count as an element, so
  // nothing is left here.
  EXPECT_EQ(0u, ReadFileStream(out, 1, 1, s));
  EXPECT_EQ(-1, IsFileStreamAtEnd(s));
  EXPECT_EQ(1, IsFileStreamIdle(s));
  CloseFileStream(s);
}

TEST_F(ArchiveFiles, SearchListsTheArchiveOrTheDisk)
{
  const StreamFunctionTable* table = GetStreamFunctions();
  auto list = [&](const std::string& pattern) {
    FoundFileInfo info;
    intptr_t find = table->findFirst(pattern.c_str(), &info);
    // The first match is already in info when findFirst succeeds, so the loop adds a name before
    // it asks for the next one.
    if (find == -1) return std::string("none");
    std::string names;
    do names += std::string(info.name) + " ";
    while (table->findNext(find, &info) == 0);
    table->findClose(find);
    return names;
  };
  EXPECT_EQ(". .. A.PNG ", list(g_root + "\\GAME\\IMG\\*"));
  // The pattern matches without regard to case and, unlike "*", leaves out the two dot entries.
  EXPECT_EQ("A.PNG ", list(g_root + "\\game\\img\\*.png"));
  EXPECT_EQ("F.TXT ", list(g_root + "\\PLAIN\\*.TXT"));
  EXPECT_EQ("none", list(g_root + "\\GAME\\NONE\\*"));
}
