// The guarded allocator: block layout, the leak report, traces of empty blocks, and the
// end of the process when a guard is damaged.
#include "core/core_test_hooks.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Header: 16-byte name, id, line, size, two links; the caller's bytes follow two copies of it.
constexpr size_t kHeaderSize = 16 + 2 + 2 + 4 + 2 * sizeof(void*);
constexpr size_t kDataOffset = 2 * kHeaderSize;
static_assert(sizeof(void*) != 4 || kDataOffset == 64, "the 32-bit caller bytes start 64 bytes in");

const unsigned char* HeaderOf(const void* data) { return (const unsigned char*)data - kDataOffset; }
uint16_t IdOf(const void* data)
{
  uint16_t id;
  memcpy(&id, HeaderOf(data) + 16, 2);
  return id;
}

std::string LogSince(size_t before) { return ReadLogBytes().substr(before); }

class Memory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(StartTestEngineWithoutDevice("MemoryTest"), 0); }
  void TearDown() override { ShutdownEngine(); }
};

}  // namespace

TEST_F(Memory, BlockLayoutAndNames)
{
  char* longName = (char*)MemAlloc(100, "abcdefghijklmnopqrst", 12);
  char* shortName = (char*)MemAlloc(8, "abc", 70000);
  ASSERT_TRUE(longName && shortName);
  EXPECT_EQ(memcmp(HeaderOf(longName), "fghijklmnopqrst\0", 16), 0);
  const unsigned char expected[16] = {'a', 'b', 'c', 0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
  EXPECT_EQ(memcmp(HeaderOf(shortName), expected, 16), 0);
  EXPECT_EQ(HeapSize(GetMemHeap(), 0, HeaderOf(longName)), 100 + 3 * kHeaderSize);
  // The copy and the tail guard repeat the header.
  EXPECT_EQ(memcmp(HeaderOf(longName), HeaderOf(longName) + kHeaderSize, kHeaderSize), 0);
  EXPECT_EQ(memcmp(HeaderOf(longName), longName + 100, kHeaderSize), 0);

  uint16_t id = IdOf(longName);
  char* same = (char*)MemRealloc(longName, 100, "x", 1);
  EXPECT_EQ(same, longName);
  EXPECT_NE(IdOf(same), id);
  MemFree(same);
  MemFree(shortName);
  MemFree(nullptr);
}

TEST_F(Memory, OversizedAndNegativeRequestsFailCleanly)
{
  EXPECT_EQ(MemAlloc(-1, "", 0), nullptr);
  char* block = (char*)MemAlloc(16, "", 0);
  ASSERT_NE(block, nullptr);
  strcpy(block, "kept");
  EXPECT_EQ(MemRealloc(block, -100, "", 0), nullptr);
  EXPECT_STREQ(block, "kept");
  char* grown = (char*)MemRealloc(block, 64, "", 0);
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "kept");
  EXPECT_EQ(grown[63], 0);  // new bytes beyond the old tail guard are zero
  MemFree(grown);
}

// Sizes computed in wider types are refused whole, never cut to the low 32 bits (a 4 GiB
// request cut to 0 bytes, or 2^32 + 16 cut to 16, would be a block the caller overruns).
TEST_F(Memory, ComputedSizesBeyondTheSizeTypeAreRefused)
{
  const int64_t sizes[] = {(int64_t)1 << 32, ((int64_t)1 << 32) + 16, (int64_t)INT32_MAX + 1, -16, INT64_MIN};
  for (int64_t size : sizes) {
    EXPECT_EQ(MEM_ALLOC(size), nullptr) << size;
    EXPECT_EQ(MEM_ALLOC_ZEROED(size), nullptr) << size;
  }
  EXPECT_EQ(MEM_ALLOC((size_t)65536 * 65536), nullptr);
  EXPECT_EQ(MEM_ALLOC(~(uint64_t)0), nullptr);
  void* small = MEM_ALLOC((uint64_t)16);
  EXPECT_NE(small, nullptr);
  MemFree(small);
}

TEST_F(Memory, LeakReportListsNewestFirstWithTotals)
{
  char* a = (char*)MemAlloc(10, "a.cpp", 1);
  char* b = (char*)MemAlloc(20, "b.cpp", 2);
  memset(a, 'A', 10);
  memcpy(b, "B\x01" "BBBBBBBBBBBBBBBBBB", 20);
  size_t before = ReadLogBytes().size();
  DumpMemBlocks();
  std::string report = LogSince(before);
  char lineB[400], lineA[400];
  snprintf(lineB, sizeof lineB,
           "\tsize:        20(     0.020kb)  file:b.cpp                       line:2      ID:%-5d  addr:%08zx"
           "  data:<B.BBBBBBBBBBBBBB> [42 01 42 42 42 42 42 42 42 42 42 42 42 42 42 42]\r\n",
           IdOf(b), (size_t)b);
  snprintf(lineA, sizeof lineA,
           "\tsize:        10(     0.010kb)  file:a.cpp                       line:1      ID:%-5d  addr:%08zx"
           "  data:<AAAAAAAAAA> [41 41 41 41 41 41 41 41 41 41]\r\n",
           IdOf(a), (size_t)a);
  // The running engine's own blocks (the file handle table) follow the newest two.
  std::string expected = std::string("\r\nAlloc memory dump\r\n") + lineB + lineA;
  std::string log = ReadLogWithoutTimes();
  size_t dump = log.rfind("\r\nAlloc memory dump\r\n");
  ASSERT_NE(dump, std::string::npos);
  EXPECT_EQ(log.substr(dump, expected.size()), expected);
  EXPECT_NE(log.find("\tTotal size:", dump), std::string::npos);
  EXPECT_NE(report.find("Alloc memory dump"), std::string::npos);
  MemFree(a);
  MemFree(b);
}

TEST_F(Memory, EmptyBlocksAreTraced)
{
  size_t before = ReadLogBytes().size();
  void* empty = MemAlloc(0, "zero.cpp", 5);
  MemFree(empty);
  std::string log = LogSince(before);
  EXPECT_NE(log.find("mem alloc  \tsize:         0(     0.000kb)  file:zero.cpp"), std::string::npos) << log;
  EXPECT_NE(log.find("data:<> []\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("mem free  \tsize:         0"), std::string::npos) << log;
}

// In a child process: one byte written past a block ends the process at the next free.
TEST(MemoryChild, WriteBeyondBlock)
{
  if (!IsChildRun()) GTEST_SKIP() << "runs only as the child of DamagedBlockEndsTheProcess";
  ASSERT_EQ(StartTestEngineWithoutDevice("MemoryChildTest"), 0);
  char* block = (char*)MemAlloc(100, "damage.cpp", 7);
  block[100] ^= 0xFF;
  MemFree(block);
  ExitProcess(0);  // not reached
}

TEST(MemoryDamage, DamagedBlockEndsTheProcess)
{
  EXPECT_EQ(RunChildTest("MemoryChild.WriteBeyondBlock"), 0xFFFFFFFFul);
  std::string log = ReadLogWithoutTimes();
  size_t report = log.find("以下のメモリ確保情報が破損しました、強制終了します\r\n");
  ASSERT_NE(report, std::string::npos) << log;
  std::string tail = log.substr(report);
  EXPECT_NE(tail.find("\r\nHEAD  BASE:64 61 6d 61  67 65 2e 63"), std::string::npos) << tail;  // "damage.c"
  EXPECT_NE(tail.find("\r\nHEAD TEMP1:64 61 6d 61  67 65 2e 63"), std::string::npos);
  EXPECT_NE(tail.find("\r\nHEAD TEMP2:9b 61 6d 61  67 65 2e 63"), std::string::npos);  // 'd' ^ 0xFF
  EXPECT_NE(tail.find("file:damage.cpp" + std::string(16 + 2, ' ') + "line:7"), std::string::npos);
  EXPECT_EQ(tail.find("Alloc memory dump"), std::string::npos);  // no shutdown ran
}
