// The file layer inside a running engine: its log lines, byte for byte, and the file handle
// type that window creation registers.
#include "core/core.h"
#include "core/handles_local.h"
#include "core/engine.h"
#include "tests/core/qva_fixtures.h"
#include "tests/support/engine_test.h"
#include <gtest/gtest.h>

namespace {

class FileLayerLog : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, StartTestEngine("FileLayerLogTest")); }
  void TearDown() override { ShutdownEngine(); }
};

// Searches the whole log with its time stamps removed, since those differ from run to run.
bool LogHas(const std::string& text) { return ReadLogWithoutTimes().find(text) != std::string::npos; }

}  // namespace

TEST_F(FileLayerLog, FullHandleTableIsLogged)
{
  ASSERT_EQ(0, RegisterHandleType(23, sizeof(HandleHeader), 1, nullptr, nullptr, "テスト"));
  // The type's maximum is 1, so this handle fills the table and the next creation must fail; the
  // logged line starts with the registered name and quotes the maximum.
  ASSERT_NE(-1, CreateHandle(23, -1));
  EXPECT_EQ(-1, CreateHandle(23, -1));
  EXPECT_TRUE(LogHas("テストハンドルの数が限界数( 1 )に達していて新たなハンドルを作成できません\r\n"));
  UnregisterHandleType(23);
}

TEST_F(FileLayerLog, FileMissingFromItsArchiveIsLogged)
{
  QvaInputFile file;
  file.path = "IN.TXT";
  file.data.assign(3, 'x');
  CreateDirectoryA("LOGTREE", nullptr);
  WriteFileBytes("LOGTREE.QVA", WriteQvaArchive({file}, QvaWriteOptions()));
  // The folder on disk holds this file but LOGTREE.QVA does not. The open below must still return
  // 0: the archive stands in for the folder, with no fall-back to the disk.
  WriteFileBytes("LOGTREE\\DISK.TXT", {'d'});
  StreamHandle in = OpenFileStream("LOGTREE\\IN.TXT", 0, 1, 0);
  EXPECT_NE(0, in);
  CloseFileStream(in);
  EXPECT_EQ(0, OpenFileStream("LOGTREE\\DISK.TXT", 0, 1, 0));
  EXPECT_TRUE(LogHas("ＱＶＡファイルの中に指定のファイルは見つかりませんでした\r\n"));
  EXPECT_TRUE(HandleTypeTable[kHandleTypeFile].registered);
}
