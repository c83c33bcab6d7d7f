// Damaged archives and blocks: a fixed-seed, bounded run of mutations. Each damaged copy
// lies at the very end of its pages, before an inaccessible page, so any read or write past
// its end faults and fails the test program.
#include "core/core.h"
#include "core/files_local.h"
#include "core/qva_format.h"
#include "tests/core/qva_fixtures.h"
#include <gtest/gtest.h>
#include <random>

namespace {

// A buffer whose last byte is followed by a no-access page.
struct GuardedBuffer {
  uint8_t* base = nullptr;
  size_t span = 0;
  uint8_t* data = nullptr;

  explicit GuardedBuffer(size_t size)
  {
    size_t pages = (size + 4095) / 4096;
    span = (pages + 1) * 4096;
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base + pages * 4096, 4096, PAGE_NOACCESS, &old);
    data = base + pages * 4096 - size;
  }
  ~GuardedBuffer() { VirtualFree(base, 0, MEM_RELEASE); }
};

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& random, size_t protectedPrefix)
{
  int changes = 1 + random() % 4;
  for (int i = 0; i < changes; ++i) {
    size_t at = protectedPrefix + random() % (bytes.size() - protectedPrefix);
    switch (random() % 3) {
      case 0: bytes[at] ^= (uint8_t)(1u << (random() % 8)); break;
      case 1: bytes[at] = (uint8_t)random(); break;
      default: bytes[at] = (random() % 2) ? 0xFF : 0x00; break;
    }
  }
}

// Walks everything an archive offers: every listed entry is looked up and read.
void ExerciseImage(ArchiveContext* context)
{
  FoundFileInfo info;
  for (const char* folder : {"*", "IMG\\*", "IMG\\SUB\\*"}) {
    ArchiveFindState* state = FirstArchiveFindEntry(context, folder, &info);
    int guard = 0;
    while (state && guard++ < 64 && (++state->next, NextArchiveFindEntry(state, &info)) == 0) {
    }
    MemFree(state);
  }
  for (const char* path : {"A.TXT", "IMG\\b.bin", "IMG\\SUB\\C.DAT", "BIG.BIN", "IMG\\EMPTY"}) {
    int32_t at, size;
    if (LocateArchiveFile(context, path, &at, &size) == 0) {
      ASSERT_GE(at, 0);
      ASSERT_LE(at, context->imageSize);
    }
  }
}

// Opens a copy of the archive from the caller's memory, before a no-access page, exercises
// it if it opens, and tells whether the caller's bytes came back as they were given.
bool OpenedImageComesBack(const std::vector<uint8_t>& damaged)
{
  GuardedBuffer buffer(damaged.size());
  memcpy(buffer.data, damaged.data(), damaged.size());
  ArchiveContext context;
  ClearArchiveContext(&context);
  if (OpenArchiveImage(&context, buffer.data, (int32_t)damaged.size(), nullptr) == 0) {
    ExerciseImage(&context);
    DisposeArchive(&context);
  }
  return memcmp(buffer.data, damaged.data(), damaged.size()) == 0;
}

}  // namespace

// One case per format version, so that the test run's parts share them out; each version's
// mutations come from a seed of its own.
class QvaVersionDamage : public testing::TestWithParam<int> {};

TEST_P(QvaVersionDamage, MutatedArchivesAreRefusedOrReadWithinBounds)
{
  const int version = GetParam();
  std::mt19937 random(20261214 + version);
  std::vector<uint8_t> original = SampleArchive(version, version >= 2);
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> damaged = original;
    Mutate(damaged, random, round % 2 ? qva::HeaderSize(version) : 0);
    if (round % 7 == 0) damaged.resize(random() % damaged.size());
    ASSERT_TRUE(OpenedImageComesBack(damaged)) << "version " << version << " round " << round;
    ArchiveContext context;

    WriteFileBytes("damaged.qva", damaged);
    for (int mode = 0; mode < 2; ++mode) {
      ClearArchiveContext(&context);
      int opened = mode ? OpenArchiveStreaming(&context, "damaged.qva", nullptr) : LoadArchiveToMemory(&context, "damaged.qva", nullptr, 0);
      if (opened != 0) continue;
      for (const char* path : {"A.TXT", "IMG\\b.bin", "IMG\\SUB\\C.DAT", "BIG.BIN", "表\\D.TXT"}) {
        ArchiveFileStream stream;
        if (OpenArchiveFile(&stream, &context, path, mode == 1 && round % 2) != 0) continue;
        std::vector<uint8_t> out(400000);
        int32_t total = 0;
        for (int32_t got; (got = ReadArchiveFile(&stream, out.data() + total, 65536 < 400000 - total ? 65536 : 400000 - total)) > 0;)
          total += got;
        EXPECT_LE(total, stream.size);
        CloseArchiveFile(&stream);
      }
      DisposeArchive(&context);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachVersion, QvaVersionDamage, testing::Range(1, 6));

TEST(QvaDamage, MutatedBlocksNeverLeaveTheirBuffers)
{
  std::mt19937 random(7);
  std::vector<uint8_t> input = PatternBytes(30000, 11);
  std::vector<uint8_t> block = EncodeLzBlock(input.data(), input.size());
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> damaged = block;
    Mutate(damaged, random, round % 3 == 0 ? 0 : qva::kLzHeaderSize);
    if (round % 5 == 0) damaged.resize(random() % damaged.size());
    GuardedBuffer in(damaged.size());
    memcpy(in.data, damaged.data(), damaged.size());
    GuardedBuffer out(input.size());
    int32_t result = DecodeLzBlockBounded(in.data, damaged.size(), out.data, input.size());
    EXPECT_TRUE(result == -1 || (result >= 0 && (size_t)result <= input.size())) << "round " << round;
  }
}

// Structures that byte mutations of scrambled tables seldom make, made on the plain tables of
// version 5: more paths to a folder record or to a folder's entries, and file data laid over
// the header or the tables.
// Each archive is refused or read within bounds, and the caller's bytes come back unchanged.
TEST(QvaDamage, StructurallyDamagedTablesAreRefusedOrRestored)
{
  std::mt19937 random(1214);
  std::vector<uint8_t> original = SampleArchive(5, false);
  for (int round = 0; round < 400; ++round) {
    int kind = round % 4;
    std::vector<uint8_t> damaged = EditPlainTables(original, [&](uint8_t* header, uint8_t* table) {
      PlainTables t = {header, table};
      uint8_t* entry = t.Entry(random() % t.EntryCount());
      uint32_t tableStart = t.Field(qva::kHeaderTableStart), tableSize = t.Field(qva::kHeaderTableSize);
      switch (kind) {
        case 0:  // a folder entry to any folder record, the root and its own included
          qva::WriteU32(entry + qva::kEntryAttributes, qva::kDirectoryAttribute);
          qva::WriteU32(entry + qva::kEntryData, (uint32_t)(random() % t.DirCount()) * qva::kDirRecordSize);
          break;
        case 1:  // a folder record sharing another's entries
          qva::WriteU32(t.Dir(random() % t.DirCount()) + qva::kDirFirstEntry,
                        qva::ReadU32(t.Dir(random() % t.DirCount()) + qva::kDirFirstEntry));
          break;
        case 2:  // file data over the table block, or running into it
          qva::WriteU32(entry + qva::kEntryAttributes, 0);
          qva::WriteU32(entry + qva::kEntryData, tableStart - t.Field(qva::kHeaderDataStart) - 8 + random() % (tableSize + 8));
          break;
        default:  // data starting inside the header
          qva::WriteU32(header + qva::kHeaderDataStart, random() % qva::HeaderSize(5));
          break;
      }
    });
    ASSERT_TRUE(OpenedImageComesBack(damaged)) << "kind " << kind << " round " << round;
  }
}
