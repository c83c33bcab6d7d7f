// QVA archives and LzBlock data: round trips through the writer in every version and open
// mode, the format's documented details, and damaged input refused without a stray access.
#include "core/core.h"
#include "core/files_local.h"
#include "core/qva_format.h"
#include "tests/core/qva_fixtures.h"
#include <gtest/gtest.h>
#include <random>

namespace {

std::vector<uint8_t> DecodeAll(const std::vector<uint8_t>& block)
{
  int32_t size = DecodeLzBlockBounded(block.data(), block.size(), nullptr, 0);
  std::vector<uint8_t> out(size > 0 ? size : 0);
  EXPECT_EQ(size, DecodeLzBlockBounded(block.data(), block.size(), out.data(), out.size()));
  return out;
}

std::vector<uint8_t> Block(uint32_t decoded, uint8_t escape, std::vector<uint8_t> tokens)
{
  std::vector<uint8_t> block(9 + tokens.size());
  qva::WriteU32(&block[0], decoded);
  qva::WriteU32(&block[4], (uint32_t)block.size());
  block[8] = escape;
  std::copy(tokens.begin(), tokens.end(), block.begin() + 9);
  return block;
}

// The bytes of one archive file read through a stream, in uneven pieces.
// An asynchronous stream delivers a piece once PollArchiveFile reports it idle.
std::vector<uint8_t> ReadWhole(ArchiveContext* archive, const char* path, int async = 0)
{
  ArchiveFileStream stream;
  std::vector<uint8_t> out;
  if (OpenArchiveFile(&stream, archive, path, async) != 0) return {0xEE};
  uint8_t piece[777];
  for (int32_t got; (got = ReadArchiveFile(&stream, piece, sizeof piece)) > 0;) {
    while (!PollArchiveFile(&stream)) Sleep(0);
    out.insert(out.end(), piece, piece + got);
  }
  EXPECT_EQ(-1, IsArchiveFileAtEnd(&stream));
  CloseArchiveFile(&stream);
  return out;
}

}  // namespace

TEST(LzBlock, DocumentedTokens)
{
  EXPECT_EQ((std::vector<uint8_t>{0x41, 0x40, 0x42}), DecodeAll(Block(3, 0x40, {0x41, 0x40, 0x40, 0x42})));
  // E = 0x10, C = 0x08 (below E): K = 8, length 5, mode 0 with one distance byte (distance 1).
  EXPECT_EQ((std::vector<uint8_t>{7, 7, 7, 7, 7, 7}), DecodeAll(Block(6, 0x10, {7, 0x10, 0x08, 0x00})));
  // C = 0x20 above E: K = 0x1F, extension byte 1 gives length (3 | 32) + 4 = 39, mode 3
  // repeats the previous distance (2) without distance bytes.
  std::vector<uint8_t> tokens = {1, 2, 0x10, 0x08, 0x01, 0x10, 0x20, 0x01};
  std::vector<uint8_t> out = DecodeAll(Block(2 + 5 + 39, 0x10, tokens));
  ASSERT_EQ(46u, out.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(i % 2 ? 2 : 1, out[i]) << i;
}

TEST(LzBlock, RoundTripsThroughTheEncoder)
{
  std::vector<std::vector<uint8_t>> inputs = {{}, {0x55}, std::vector<uint8_t>(20000, 0), PatternBytes(200000, 3),
                                              std::vector<uint8_t>(256)};
  for (int i = 0; i < 256; ++i) inputs.back()[i] = (uint8_t)i;  // every byte: the escape occurs
  for (const auto& input : inputs) {
    std::vector<uint8_t> block = EncodeLzBlock(input.data(), input.size());
    EXPECT_EQ(input, DecodeAll(block));
    std::vector<uint8_t> out(input.size() + 1);
    EXPECT_EQ((int32_t)input.size(), DecodeLzBlock(block.data(), out.data()));
  }
}

// Every short distance (the overlapping copies) and lengths across the 8-, 16- and 64-byte
// moves, at the very end of the output (exact copies), a little before it (the careful loop's
// whole moves that run over the copy's end) and with room for the main loop, against a
// byte-at-a-time copy.
TEST(LzBlock, BackReferencesCopyAsIfByteByByte)
{
  const uint8_t escape = 0xFF;
  for (int distance = 1; distance <= 70; ++distance)
    for (int length : {4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100})
      for (int tail : {0, 3, 48, 100}) {
        std::vector<uint8_t> tokens, expected;
        for (int i = 0; i < 80; ++i) tokens.push_back((uint8_t)(i * 37 % 255)), expected.push_back(tokens.back());
        int lengthCode = length - qva::kLzMinLength;
        uint8_t k = (uint8_t)((lengthCode & 31) << 3 | (lengthCode >= 32 ? qva::kLzExtendBit : 0));  // mode 0
        tokens.insert(tokens.end(), {escape, k});
        if (lengthCode >= 32) tokens.push_back((uint8_t)(lengthCode >> 5));
        tokens.push_back((uint8_t)(distance - 1));
        for (int i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
        for (int i = 0; i < tail; ++i) tokens.push_back((uint8_t)i), expected.push_back((uint8_t)i);
        EXPECT_EQ(expected, DecodeAll(Block((uint32_t)expected.size(), escape, tokens)))
            << "distance " << distance << " length " << length << " tail " << tail;
      }
}

// Tokens followed by enough literals that the decoder's main loop, not its careful loop for a
// block's last bytes, meets the first of them.
std::vector<uint8_t> WithLiteralsBehind(std::vector<uint8_t> tokens)
{
  tokens.insert(tokens.end(), 100, 7);
  return tokens;
}

TEST(LzBlock, RefusesBlocksThatLieAboutTheirData)
{
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"distance before the output", Block(5, 0x10, {0x10, 0x08, 0x00})},
      {"copy beyond the decoded size", Block(6, 0x10, {7, 0x10, 0x08, 0x00, 9})},
      {"fewer bytes than the decoded size", Block(4, 0x10, {1, 2})},
      {"escape as the last byte", Block(1, 0x10, {1, 0x10})},
      {"missing distance bytes", Block(9, 0x10, {1, 0x10, 0x09, 0x00})},
      {"literal beyond the decoded size", Block(1, 0x10, {1, 2})},
      {"distance before the output, main loop", Block(105, 0x10, WithLiteralsBehind({0x10, 0x08, 0x00}))},
      // K = 0x0C with extension 6: length 197 from one byte back, past a decoded size of 120.
      {"copy beyond the decoded size, main loop", Block(120, 0x10, WithLiteralsBehind({7, 0x10, 0x0C, 6, 0x00}))},
  };
  uint8_t out[256];
  for (const Case& c : cases) {
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(-1, DecodeLzBlockBounded(c.block.data(), c.block.size(), out, sizeof out)) << c.what;
    uint32_t decoded = qva::ReadU32(c.block.data());  // nothing is written past the decoded size
    EXPECT_EQ(std::vector<uint8_t>(sizeof out - decoded, 0xEE), std::vector<uint8_t>(out + decoded, out + sizeof out)) << c.what;
  }
  std::vector<uint8_t> truncated = Block(3, 0x40, {0x41, 0x40, 0x40, 0x42});
  EXPECT_EQ(-1, DecodeLzBlockBounded(truncated.data(), truncated.size() - 1, out, sizeof out));
}

TEST(QvaArchive, NameKeysAndWildcards)
{
  qva::NameKey key;
  EXPECT_EQ(3u, qva::MakeNameKey("abc\\x", 1, &key));
  EXPECT_EQ(1, key.wordCount);
  EXPECT_EQ(0xC6, key.checksum);
  EXPECT_EQ(0, memcmp(key.words, "ABC", 4));
  qva::MakeNameKey("abcd", 1, &key);
  EXPECT_EQ(2, key.wordCount);
  EXPECT_EQ(2u, qva::MakeNameKey("\x95\x5C", 1, &key));  // the 0x5C is no separator

  ArchiveContext context;
  ClearArchiveContext(&context);
  struct {
    const char *name, *pattern;
    int result;
  } cases[] = {{"A.PNG", "*.PNG", 0},  {"A.B.PNG", "*.PNG", -1}, {"ANY.NAME", "*", 0}, {"AB", "A?", 0},
               {"A", "A?", -1},        {"ABC", "ABC", 0},       {"ABC", "AB", -1},    {"\x95\x5C" "X", "\x95\x5C?", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.result, MatchWildcard(c.name, c.pattern, &context)) << c.name << " " << c.pattern;
}

TEST(QvaArchive, EveryVersionAndModeReadsBackWhatWasWritten)
{
  for (int version = 1; version <= 5; ++version) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (compress ? " compressed" : " stored"));
      std::vector<uint8_t> archive = SampleArchive(version, compress);
      ASSERT_FALSE(archive.empty());
      WriteFileBytes("round.qva", archive);
      std::vector<QvaInputFile> files = SampleFiles(compress);
      for (int mode = 0; mode < 3; ++mode) {  // whole file, streamed, streamed asynchronously
        ArchiveContext context;
        ClearArchiveContext(&context);
        ASSERT_EQ(0, mode == 0 ? LoadArchiveToMemory(&context, "round.qva", nullptr, 1)
                               : OpenArchiveStreaming(&context, "round.qva", nullptr));
        EXPECT_EQ(version >= 4 ? 1 : 0, context.charSet);
        for (const QvaInputFile& f : files) EXPECT_EQ(f.data, ReadWhole(&context, f.path.c_str(), mode == 2)) << f.path;
        EXPECT_EQ(std::vector<uint8_t>{'d'}, ReadWhole(&context, "表/d.txt"));  // lower case, slash
        DisposeAndClearArchive(&context);
      }
      // From the caller's memory: located in place, and the bytes come back unchanged.
      std::vector<uint8_t> image = archive;
      ArchiveContext context;
      ClearArchiveContext(&context);
      ASSERT_EQ(0, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));
      int32_t at = 0, size = 0;
      ASSERT_EQ(0, LocateArchiveFile(&context, "IMG\\SUB\\C.DAT", &at, &size));
      EXPECT_EQ(100000, size);
      const uint8_t* stored = static_cast<uint8_t*>(GetArchiveImage(&context)) + at;
      std::vector<uint8_t> bytes(size);
      if (compress && version >= 2) {
        EXPECT_EQ(size, DecodeLzBlock(stored, bytes.data()));
      } else {
        memcpy(bytes.data(), stored, size);
      }
      EXPECT_EQ(files[2].data, bytes);
      DisposeArchive(&context);
      EXPECT_EQ(archive, image);
    }
  }
}

// A compressed file's decode buffer passes from a closed stream to the next open: streams
// open side by side, larger after smaller and smaller after larger, each read their own bytes.
TEST(QvaArchive, CompressedStreamsSideBySideReadTheirOwnBytes)
{
  WriteFileBytes("side.qva", SampleArchive(5, true));
  std::vector<QvaInputFile> files = SampleFiles(true);
  const QvaInputFile* order[] = {&files[5], &files[1], &files[2], &files[0], &files[5]};
  for (int mode = 0; mode < 3; ++mode) {  // whole file, streamed, streamed asynchronously
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    ArchiveContext context;
    ClearArchiveContext(&context);
    ASSERT_EQ(0, mode == 0 ? LoadArchiveToMemory(&context, "side.qva", nullptr, 0)
                           : OpenArchiveStreaming(&context, "side.qva", nullptr));
    ArchiveFileStream streams[2];
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
      const QvaInputFile* pair[2] = {order[i], order[i + 1]};
      for (int k = 0; k < 2; ++k) ASSERT_EQ(0, OpenArchiveFile(&streams[k], &context, pair[k]->path.c_str(), mode == 2));
      std::vector<uint8_t> got[2];
      uint8_t piece[4096];
      for (bool more = true; more;) {  // a piece of each in turn
        more = false;
        for (int k = 0; k < 2; ++k) {
          int32_t n = ReadArchiveFile(&streams[k], piece, sizeof piece);
          while (!PollArchiveFile(&streams[k])) Sleep(0);
          got[k].insert(got[k].end(), piece, piece + n);
          more = more || n > 0;
        }
      }
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(pair[k]->data, got[k]) << pair[k]->path;
        CloseArchiveFile(&streams[k]);
      }
    }
    DisposeAndClearArchive(&context);
  }
  ReleaseKeptArchiveBuffer();
}

TEST(QvaArchive, EntryLayoutFollowsTheVersion)
{
  for (int version : {1, 2}) {
    std::vector<uint8_t> image = SampleArchive(version, true);
    ArchiveContext context;
    ClearArchiveContext(&context);
    ASSERT_EQ(0, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));
    const uint8_t* a = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry("A.TXT", &context));
    const uint8_t* big = reinterpret_cast<const uint8_t*>(FindArchiveFileEntry("BIG.BIN", &context));
    ASSERT_TRUE(a && big);
    EXPECT_EQ(3 * (version == 1 ? 40 : 44), big - a);  // A.TXT, IMG, 表, BIG.BIN in the root
    int32_t at = 0, size = 0;
    ASSERT_EQ(0, LocateArchiveFile(&context, "A.TXT", &at, &size));
    if (version == 1) {
      EXPECT_EQ(0, memcmp(image.data() + at, "hello", 5));  // stored even when asked to compress
    }
    DisposeArchive(&context);
  }
}

TEST(QvaArchive, KeysAndHeadersDecideWhatOpens)
{
  std::vector<QvaInputFile> files = SampleFiles(false);
  QvaWriteOptions options;
  options.useSecondKey = true;
  std::vector<uint8_t> image = WriteQvaArchive(files, options);
  ArchiveContext context;
  ClearArchiveContext(&context);
  ASSERT_EQ(0, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));
  EXPECT_EQ(-1, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));  // already open
  DisposeArchive(&context);

  options.useSecondKey = false;
  options.keyString = "another key";
  image = WriteQvaArchive(files, options);
  ClearArchiveContext(&context);
  EXPECT_EQ(-1, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));
  std::vector<uint8_t> before = image;
  ClearArchiveContext(&context);
  ASSERT_EQ(0, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), "another key"));
  DisposeArchive(&context);
  EXPECT_EQ(before, image);

  // Version 6 is refused, and the refused image is left as it was.
  options.keyString.clear();
  options.version = 3;
  image = WriteQvaArchive(files, options);
  uint8_t key[12];
  qva::DeriveKey(nullptr, key);
  image[2] = (uint8_t)(6 ^ key[2]);
  before = image;
  ClearArchiveContext(&context);
  EXPECT_EQ(-1, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));
  EXPECT_EQ(before, image);
}

TEST(QvaArchive, PathsAndSearch)
{
  std::vector<uint8_t> image = SampleArchive(5, false);
  ArchiveContext context;
  ClearArchiveContext(&context);
  ASSERT_EQ(0, OpenArchiveImage(&context, image.data(), (int32_t)image.size(), nullptr));
  EXPECT_EQ(nullptr, FindArchiveFileEntry("A.TXT\\X", &context));  // a file is no folder
  EXPECT_EQ(nullptr, FindArchiveFileEntry("IMG", &context));       // a folder is no file
  EXPECT_EQ(nullptr, FindArchiveFileEntry("NONE\\A.TXT", &context));
  EXPECT_EQ(-1, EnterArchivePath(&context, "..", 1, nullptr));  // the root has no parent
  EXPECT_EQ(-1, EnterArchivePath(&context, "IMG\\NONE", 1, nullptr));
  EXPECT_EQ(nullptr, FindArchiveFileEntry("b.bin", &context));  // restored to the root
  ASSERT_EQ(0, EnterArchivePath(&context, "IMG\\", 1, nullptr));
  EXPECT_NE(nullptr, FindArchiveFileEntry("b.bin", &context));
  ASSERT_EQ(0, EnterArchivePath(&context, "..", 1, nullptr));
  EXPECT_NE(nullptr, FindArchiveFileEntry("A.TXT", &context));

  auto list = [&](const char* pattern) {
    std::string names;
    FoundFileInfo info;
    ArchiveFindState* state = FirstArchiveFindEntry(&context, pattern, &info);
    if (!state) return std::string("none");
    do names += std::string(info.name) + (info.directory ? "/ " : " ");
    while ((++state->next, NextArchiveFindEntry(state, &info)) == 0);
    MemFree(state);
    return names;
  };
  EXPECT_EQ("./ A.TXT IMG/ 表/ BIG.BIN ", list("*"));
  EXPECT_EQ("./ ../ b.bin SUB/ EMPTY ", list("img\\*"));
  EXPECT_EQ("b.bin ", list("IMG\\*.BIN"));
  EXPECT_EQ("none", list("NONE\\*"));

  // Folder parts are copied into MAX_PATH buffers: the longest that fits, and one that does not.
  char name[MAX_PATH], folder[MAX_PATH];
  std::string longest = std::string(MAX_PATH - 1, 'D') + "\\*";
  ASSERT_EQ(0, SplitArchivePath(longest.c_str(), &context, name, folder));
  EXPECT_EQ(std::string(MAX_PATH - 1, 'D'), folder);
  EXPECT_STREQ("*", name);
  EXPECT_EQ("none", list(longest.c_str()));
  std::string tooLong = std::string(300, 'D') + "\\*";
  EXPECT_EQ(-1, SplitArchivePath(tooLong.c_str(), &context, name, folder));
  EXPECT_EQ("none", list(tooLong.c_str()));
}

// Version 5 opens walk the folder tree once to unscramble every file in the caller's image.
// Each damaged tree below is refused, quickly, and the image comes back byte for byte.
TEST(QvaArchive, Version5TreesMustBeTreesWithDataClearOfTheTables)
{
  // Thirty levels, each holding the next level's folder and a file: edited, each level reaches
  // the next by two paths, 2^29 in all.
  std::vector<QvaInputFile> chain;
  std::string path;
  for (int level = 0; level < 30; ++level) {
    path += "A\\";
    chain.push_back({path + "B", {'b', (uint8_t)level}});
  }
  std::vector<uint8_t> deep = WriteQvaArchive(chain, QvaWriteOptions());
  std::vector<uint8_t> sample = SampleArchive(5, false);
  auto twoPathsPerLevel = [](uint8_t* header, uint8_t* table) {
    PlainTables t = {header, table};
    for (size_t d = 0; d < t.DirCount(); ++d) {
      uint8_t* dir = t.Dir(d);
      if (qva::ReadU32(dir + qva::kDirCount) != 2) continue;
      uint8_t* first = t.DirEntry(dir, 0);
      uint8_t* second = t.DirEntry(dir, 1);
      uint8_t* folder = t.IsFolder(first) ? first : second;
      uint8_t* file = folder == first ? second : first;
      qva::WriteU32(file + qva::kEntryAttributes, qva::kDirectoryAttribute);
      qva::WriteU32(file + qva::kEntryData, qva::ReadU32(folder + qva::kEntryData));
    }
  };
  auto folderHoldsTheRoot = [](uint8_t* header, uint8_t* table) {
    qva::WriteU32(PlainTables{header, table}.EntryNamed("SUB") + qva::kEntryData, 0);
  };
  auto dataOverTheTables = [](uint8_t* header, uint8_t* table) {
    PlainTables t = {header, table};
    qva::WriteU32(t.EntryNamed("A.TXT") + qva::kEntryData, t.Field(qva::kHeaderTableStart) - t.Field(qva::kHeaderDataStart));
  };
  auto dataOverTheHeader = [](uint8_t* header, uint8_t* table) {
    qva::WriteU32(header + qva::kHeaderDataStart, 0);
    qva::WriteU32(PlainTables{header, table}.EntryNamed("A.TXT") + qva::kEntryData, 20);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"two paths to every level", EditPlainTables(deep, twoPathsPerLevel)},
      {"a folder holding the root", EditPlainTables(sample, folderHoldsTheRoot)},
      {"file data over the tables", EditPlainTables(sample, dataOverTheTables)},
      {"file data over the header", EditPlainTables(sample, dataOverTheHeader)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> before = c.image;
    ArchiveContext context;
    ClearArchiveContext(&context);
    if (OpenArchiveImage(&context, c.image.data(), (int32_t)c.image.size(), nullptr) == 0) {
      ADD_FAILURE() << "opened";
      DisposeArchive(&context);
    }
    EXPECT_EQ(before, c.image);
    WriteFileBytes("tree.qva", c.image);
    ClearArchiveContext(&context);
    EXPECT_EQ(-1, LoadArchiveToMemory(&context, "tree.qva", nullptr, 0));
  }

  // The thirty levels as written are a tree, and read back.
  ArchiveContext context;
  ClearArchiveContext(&context);
  ASSERT_EQ(0, OpenArchiveImage(&context, deep.data(), (int32_t)deep.size(), nullptr));
  int32_t at = 0, size = 0;
  ASSERT_EQ(0, LocateArchiveFile(&context, (path + "B").c_str(), &at, &size));
  EXPECT_EQ((std::vector<uint8_t>{'b', 29}), std::vector<uint8_t>(deep.begin() + at, deep.begin() + at + size));
  DisposeArchive(&context);
}
