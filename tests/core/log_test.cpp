// Log.txt byte for byte: the start-up and shutdown lines of the core, time stamps, indents,
// and the CR LF conversion of pieces.
#include "core/core_local.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ExpectedLine {
  const char* text;
  bool prefixOnly;  // the rest of the line depends on the machine
};

std::vector<std::string> SplitCrLfLines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the log ends mid-line";
  return lines;
}

// Every line starts with "<ms>:" and the stamps never go back.
void ExpectStampedLines(const std::string& log)
{
  long previous = 0;
  for (const std::string& line : SplitCrLfLines(log)) {
    char* end = nullptr;
    long ms = strtol(line.c_str(), &end, 10);
    ASSERT_TRUE(end != line.c_str() && *end == ':') << line;
    EXPECT_GE(ms, previous);
    previous = ms;
  }
}

void ExpectLines(const std::vector<std::string>& actual, size_t from, const std::vector<ExpectedLine>& expected)
{
  ASSERT_GE(actual.size(), from + expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = actual[from + i];
    if (expected[i].prefixOnly) EXPECT_EQ(line.compare(0, strlen(expected[i].text), expected[i].text), 0) << line;
    else EXPECT_EQ(line, expected[i].text);
  }
}

const std::vector<ExpectedLine> kReportHead = {
  {"システムの情報を出力します", false},
  {"\tＱＶライブラリ Ver1.00", false},
  {"\t論理プロセッサの数 : ", true},
  {"\tＯＳ  Windows7 ( Build ", true}};

const std::vector<ExpectedLine> kWindowStart = {
  {"ＣＯＭの初期化... 成功しました", false},
  {"メモリ総量:", true},
  {"タイマーの精度を検査します", false},
  {"精度結果 更新回数 マルチメディアタイマー：", true},
  {" ", true},
  {" ソフトの二重起動検査... 二重起動はされていませんでした", false},
  {"ウインドウクラスを登録します... 登録に成功しました", false},
  {"ウインドウモード起動用のウインドウを作成します", false},
  {"ウインドウの作成に成功しました", false},
  {"ウインドウを表示します", false},
  {"ＩＭＥを無効にしました", false},
  {"ウインドウスタイルをウインドウモード用に変更します... 完了", false}};

// Input runs through DirectInput 7 under Wine, with no pads attached.
const std::vector<ExpectedLine> kInputStart = {
  {"DirectInput関係初期化処理", false},
  {"\tXInput DLL の読み込み中... 成功", false},
  {"\tDirectInput7 の取得中... 成功", false},
  {"\t\t引き続き初期化処理... 初期化成功", false},
  {"\tジョイパッドの初期化... ", false},
  {"\tジョイパッドの初期化は正常に終了しました", false},
  {"\tマウスデバイスの初期化... 初期化成功", false},
  {"\tキーボードデバイスの初期化... 初期化成功", false},
  {"DirectInput 関連の初期化は正常に終了しました", false}};

const std::vector<ExpectedLine> kShutdown = {
  {"フォントの初期化を行います", false},
  {"フォントの初期化は正常に終了しました", false},
  {"Direct3DDevice9 の解放 2", false},
  {"Direct3D9 DLL の解放 1", false},
  {"DirectInput 関連の終了処理... 完了", false},
  {"ウインドウを閉じようとしています", false},
  {"ウインドウが破棄されようとしています", false},
  {"ソフトを終了する準備が整いました", false},
  {"ＣＯＭを終了... 完了", false},
  {"", false},
  {"Alloc memory dump", false},
  {"\tTotal size:0(0.000kb)  Alloc num:0", false},
  {"", false}};

size_t IndexOf(const std::vector<std::string>& lines, const std::string& text)
{
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  ADD_FAILURE() << "missing line " << text;
  return lines.size();
}

// Appends a piece and returns the bytes it added to Log.txt.
std::string LogBytesOf(void (*write)())
{
  size_t before = ReadLogBytes().size();
  write();
  return ReadLogBytes().substr(before);
}

std::string WithoutStamp(const std::string& bytes)
{
  size_t colon = bytes.find(':');
  return colon == std::string::npos ? bytes : bytes.substr(colon + 1);
}

}  // namespace

TEST(Log, PiecesBeforeTheFirstStartAreDropped)
{
  DeleteFileA("Log.txt");
  EXPECT_EQ(WriteLog("early\n"), -1);
  EXPECT_EQ(GetFileAttributesA("Log.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST(Log, StartUpAndShutdownLines)
{
  ASSERT_EQ(StartTestEngine("LogTest"), 0);
  std::vector<std::string> started = SplitCrLfLines(ReadLogWithoutTimes());
  ExpectLines(started, 0, kReportHead);
  size_t com = IndexOf(started, "ＣＯＭの初期化... 成功しました");
  for (size_t i = 1; i < com; ++i) EXPECT_EQ(started[i][0], '\t') << "report line " << started[i];
  ExpectLines(started, com, kWindowStart);
  ExpectLines(started, com + kWindowStart.size(), kInputStart);
  // Sound starts after the input devices; what it reports depends on the sound device.
  size_t sound = com + kWindowStart.size() + kInputStart.size();
  ASSERT_GT(started.size(), sound + 1);
  EXPECT_EQ(started[sound], "DirectSound の初期化を行います");
  bool soundUp = std::find(started.begin(), started.end(), "DirectSound の初期化は正常に終了しました") != started.end();
  EXPECT_EQ(started.back(), "文字コードバッファの初期化を行います... 完了しました");
  const std::string& choice = started[com + 4];
  EXPECT_TRUE(choice.find(" パフォーマンスカウンターを使用します タイマー精度 : ") == 0 ||
              choice.find(" Multi Media Timer を使用します Timer 精度 : ") == 0) << choice;

  ASSERT_EQ(ShutdownEngine(), 0);
  std::string log = ReadLogBytes();
  ExpectStampedLines(log);
  std::vector<std::string> all = SplitCrLfLines(ReadLogWithoutTimes());
  std::vector<ExpectedLine> shutdown = kShutdown;  // sound ends right after input
  if (soundUp) shutdown.insert(shutdown.begin() + 5, {"DirectSound の終了処理は正常に終了しました", false});
  ExpectLines(all, started.size(), shutdown);
  EXPECT_EQ(all.size(), started.size() + shutdown.size());
}

TEST(Log, PiecesStampsIndentsAndLineFeeds)
{
  ASSERT_EQ(StartTestEngineWithoutDevice("LogTest"), 0);
  std::string bytes = LogBytesOf([] {
    IndentLog();
    IndentLog();
    WriteLog("a\nb\n");
    OutdentLog();
    OutdentLog();
  });
  EXPECT_EQ(WithoutStamp(bytes), "\t\ta\r\nb\r\n");  // one stamp and indent per piece

  bytes = LogBytesOf([] {
    WriteLogPiece("x");
    WriteLog("y\n");
  });
  EXPECT_EQ(WithoutStamp(bytes), "xy\r\n");

  bytes = LogBytesOf([] {
    WriteLog("a\r\nb\nc");
    WriteLog("\n");
  });
  EXPECT_EQ(WithoutStamp(bytes), "a\r\nb\nc\r\n");  // conversion stops at the existing CR LF

  bytes = LogBytesOf([] { WriteLog(std::string(300, '\n').c_str()); });
  std::string pairs;
  for (int i = 0; i < 300; ++i) pairs += "\r\n";
  EXPECT_EQ(WithoutStamp(bytes), pairs);

  bytes = LogBytesOf([] {
    OutdentLog();
    WriteLog("z\n");
  });
  EXPECT_EQ(WithoutStamp(bytes), "z\r\n");

  bytes = LogBytesOf([] { WriteLogLine("%s", std::string(3000, 'q').c_str()); });
  EXPECT_EQ(WithoutStamp(bytes), std::string(1022, 'q') + "\r\n");  // a long line is cut, never overrun

  EXPECT_EQ(WriteLog(""), -1);
  ASSERT_EQ(ShutdownEngine(), 0);
}

// The on-screen log's lines: whole lines only, pieces joined, CR dropped, a long line cut at a
// character boundary, the oldest of more than the ring holds forgotten.
TEST(Log, RecentLinesForTheScreen)
{
  ASSERT_EQ(StartTestEngineWithoutDevice("LogTest"), 0);
  auto line = [](int32_t age) {
    char out[128];
    return ReadRecentLogLine(age, out, sizeof out) == 0 ? std::string(out) : std::string("(none)");
  };
  WriteLogPiece("x");
  WriteLog("y\r\nz");
  EXPECT_EQ(line(0), "xy");
  WriteLog("\n");
  EXPECT_EQ(line(0), "z");
  EXPECT_EQ(line(1), "xy");

  // 63 two-byte characters after one byte fill 127 bytes; the 64th would split.
  std::string wide = "a";
  for (int i = 0; i < 70; ++i) wide += "日";
  WriteLog((wide + "\n").c_str());
  EXPECT_EQ(line(0), wide.substr(0, 127));
  WriteLog("\x93\n");  // a lead byte with nothing after it
  EXPECT_EQ(line(0), "");

  for (int i = 0; i < 40; ++i) WriteLogLine("line %d", i);
  EXPECT_EQ(line(0), "line 39");
  EXPECT_EQ(line(30), "line 9");
  EXPECT_EQ(line(31), "(none)") << "the ring keeps 31 whole lines";
  EXPECT_EQ(line(-1), "(none)");
  char tiny[1];
  EXPECT_EQ(ReadRecentLogLine(0, tiny, 0), -1);
  ASSERT_EQ(ShutdownEngine(), 0);
}
