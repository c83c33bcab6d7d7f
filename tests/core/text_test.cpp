// The core's text, number, random, matrix, clipping and ring-buffer routines on the edge
// cases that callers depend on. No engine is started.
#include "core/core.h"
#include "core/core_local.h"
#include <gtest/gtest.h>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

// Calls plain routines with small inputs and compares the results with fixed answers, often in
// tables walked by a loop. Several routines read shared state instead of an argument: the
// character set, the random generator, the rounding mode and the projection's screen size. Tests
// that depend on such state set it first, and the rounding mode and screen size are put back so
// that later tests in the process don't inherit them. Some answers differ from those of the
// similar C library function, so a standard call is not a drop-in replacement.
TEST(CharSet, LeadBytesAndClassification)
{
  struct { uint8_t byte; int32_t set; int expected; } leads[] = {
    {0x81, 1, 1}, {0xA0, 1, 0}, {0xA0, 2, 1}, {0x7F, 4, 0}, {0xFC, 0, 1}, {0xFD, 1, 0}, {0x80, 3, 1}};
  for (const auto& c : leads) EXPECT_EQ(IsLeadByte(c.byte, c.set), c.expected) << std::hex << (int)c.byte << " set " << c.set;

  const char text[] = "\x41\x83\x5C\x42";
  // 0 is a single byte, 1 a lead byte, 2 a second byte and -1 the end. The 0x5C at index 2 would
  // be a backslash alone, but it counts as 2 because 0x83 precedes it.
  int expected[] = {0, 1, 2, 0, -1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ClassifyDoubleByte(text, i, 1), expected[i]) << i;
  EXPECT_EQ(ClassifyDoubleByte("\x83", 1, 1), -1);  // a lead byte cut off by the terminator
}

TEST(Strings, DoubleByteAwareWalks)
{
  // UpperStr and FindChar take no character set argument, so it has to be chosen before they run.
  SetCharSet(1);
  // The second 0x61 belongs to the character begun by 0x83 and must stay, though the same byte
  // standing alone becomes 'A'.
  char upper[] = "\x61\x83\x61\x62";
  char* end = UpperStr(upper);
  EXPECT_STREQ(upper, "\x41\x83\x61\x42");
  EXPECT_EQ(end, upper + 4);
  // A lead byte with nothing after it must not make the walk step two bytes and miss the
  // terminator.
  char cut[] = "a\x83";
  EXPECT_EQ(UpperStr(cut), cut + 2);
  EXPECT_STREQ(cut, "A\x83");

  // The literal is split because "\x5C" would otherwise take the following "ab" as more hex
  // digits.
  const char path[] = "\x83\x5C" "ab\\c";  // the second byte of the double-byte character is 0x5C
  EXPECT_EQ(FindChar(path, '\\'), path + 4);
  EXPECT_EQ(FindChar("", 'a'), nullptr);
  EXPECT_EQ(FindChar("abc", 'x'), nullptr);
}

TEST(Strings, CopyCompareSearch)
{
  char buffer[16];
  // The limit counts characters without the terminator, which is written even when the source is
  // cut, so the buffer needs one byte more than the limit.
  EXPECT_STREQ(CopyStrN(buffer, "abcdef", 3), "abc");
  EXPECT_STREQ(CopyStrN(buffer, "ab", 5), "ab");
  EXPECT_STREQ(CopyStrN(buffer, "ab", 0), "");
  EXPECT_STREQ(CopyStrN(buffer, "ab", -4), "");
  CopyStr(buffer, "ab");
  EXPECT_STREQ(AppendStr(buffer, "cd"), "abcd");
  EXPECT_EQ(StrLength(buffer), 4);
  EXPECT_EQ(StrDiffers("ab", "ab"), 0);
  EXPECT_EQ(StrDiffers("ab", "ac"), 1);
  EXPECT_EQ(StrDiffersN("abX", "abY", 2), 0);
  // The strings differ only in the fourth byte. strncmp would stop at the shared terminator and
  // report them equal.
  EXPECT_EQ(StrDiffersN("ab\0X", "ab\0Y", 4), 1);  // compares past the terminator
  const char text[] = "hello";
  EXPECT_EQ(FindStr(text, "ll"), text + 2);
  EXPECT_EQ(FindStr(text, ""), text);
  // An empty pattern matches at the start of a text, but not in an empty text, where strstr would
  // return the text itself.
  EXPECT_EQ(FindStr("", ""), nullptr);
  EXPECT_EQ(FindStr(text, "x"), nullptr);
}

TEST(Strings, IntToTextAndBoundedFormatting)
{
  // Negative values are written as a sign and a magnitude in any radix, so INT_MIN in radix 16 is
  // "-80000000". Its magnitude does not fit an int32_t. A radix outside 2..36 gives an empty
  // string.
  struct { int32_t value; int32_t radix; const char* text; } cases[] = {
    {255, 16, "ff"}, {-10, 10, "-10"}, {0, 10, "0"}, {35, 36, "z"}, {5, 2, "101"},
    {INT_MIN, 10, "-2147483648"}, {INT_MIN, 16, "-80000000"}, {7, 1, ""}, {7, 37, ""}};
  for (const auto& c : cases) {
    // The longest result is INT_MIN in radix 2: a sign, 32 digits and the terminator, 34 bytes.
    char buffer[40];
    EXPECT_STREQ(IntToText(c.value, buffer, c.radix), c.text) << c.value << " radix " << c.radix;
  }
  char small[8];
  // With no zero byte in the buffer beforehand, the terminator must come from FormatText: 7 of the
  // 12 characters fit beside it.
  memset(small, 'x', sizeof small);
  FormatText(small, sizeof small, "%s-%d", "abcdef", 12345);
  EXPECT_STREQ(small, "abcdef-");
}

TEST(Memory, FillsCopiesAndOverlaps)
{
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A plain forward byte copy would read bytes it had already overwritten and give 1 2 1 2 1 2 1
  // in the first seven places.
  EXPECT_EQ(CopyBytes(bytes + 2, bytes, 5), 5u);  // destination above the source, overlapping
  uint8_t expected[8] = {1, 2, 1, 2, 3, 4, 5, 8};
  EXPECT_EQ(memcmp(bytes, expected, 8), 0);
  EXPECT_EQ(MoveBytes(bytes, bytes + 1, 3), 3u);
  uint8_t moved[8] = {2, 1, 2, 2, 3, 4, 5, 8};
  EXPECT_EQ(memcmp(bytes, moved, 8), 0);
  // With a count of 0 the result is 0, not the fill value.
  EXPECT_EQ(FillBytes(bytes, 0x7E, 0), 0);
  EXPECT_EQ(FillBytes(bytes, 0x7E, 3), 0x7E);
  EXPECT_EQ(bytes[2], 0x7E);
  EXPECT_EQ(bytes[3], 2);
  int32_t words[3] = {0, 0, 0};
  // The count is in elements, not bytes, so the third word stays 0.
  EXPECT_EQ(FillInts(words, -5, 2), -5);
  EXPECT_EQ(words[1], -5);
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(BytesDiffer("ab", "ac", 0), 0);
  EXPECT_EQ(BytesDiffer("ab", "ac", 2), 1);
}

TEST(Numbers, TruncationIgnoresRoundingMode)
{
  int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  for (int mode : modes) {
    fesetround(mode);
    // Rounding by the current mode would give -2 here under FE_DOWNWARD and FE_TONEAREST.
    EXPECT_EQ(TruncFloat(-1.7f), -1);
    EXPECT_EQ(TruncFloat(1.7f), 1);
    EXPECT_EQ(TruncDouble(-2.5), -2);
    float four[4] = {0.9f, -0.9f, 3.5f, -3.5f};
    int32_t out[4];
    TruncFloat4(four, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], -3);
  }
  fesetround(FE_TONEAREST);
  EXPECT_TRUE(std::isnan(AbsF(NAN)));
  EXPECT_EQ(AbsF(-2.0f), 2.0f);
}

TEST(Numbers, Arithmetic128)
{
  // The words run from lowest to highest, so the high half 2^64 - 2 appears as 0xFFFFFFFE followed
  // by 0xFFFFFFFF.
  uint32_t product[4];
  Mul64To128(~0ull, ~0ull, product);  // (2^64 - 1)^2 = 2^128 - 2^65 + 1
  EXPECT_EQ(product[0], 1u);
  EXPECT_EQ(product[1], 0u);
  EXPECT_EQ(product[2], 0xFFFFFFFEu);
  EXPECT_EQ(product[3], 0xFFFFFFFFu);

  struct { uint32_t dividend[4]; uint64_t divisor; uint64_t quotient; } cases[] = {
    {{5, 0, 1, 0}, 2, (1ull << 63) + 2},         // 2^64 + 5 over 2
    {{100, 0, 0, 0}, 7, 14},
    {{0, 0, 0, 0x80000000u}, ~0ull, 0x8000000000000000ull},  // dividend above 2^127: low 64 bits
    {{123, 0, 0, 0}, 0, 0},                      // a zero divisor gives 0
  };
  for (const auto& c : cases) {
    // Starts at 99 so that the zero divisor row shows that 0 is really stored.
    uint64_t quotient = 99;
    Div128By64(c.dividend, c.divisor, &quotient);
    EXPECT_EQ(quotient, c.quotient) << c.divisor;
  }
  // The product is about 1.23e20, above 2^64, so the way back needs the upper words too.
  Mul64To128(123456789012345ull, 1000000, product);
  uint64_t back = 0;
  Div128By64(product, 1000000, &back);
  EXPECT_EQ(back, 123456789012345ull);
}

TEST(Random, ReferenceSequences)
{
  SeedRandom(4357);
  EXPECT_EQ(NextRandom32(), 2867219139u);
  EXPECT_EQ(NextRandom32(), 1585203162u);
  EXPECT_EQ(NextRandom32(), 3113124129u);
  SeedRandom(4357);
  // The range includes the limit. The three words above times 10 over 2^32 are about 6.68, 3.69
  // and 7.25, whose whole parts are the first three values; a remainder by 10 would start with 9.
  int expected[] = {6, 3, 7, 6, 5};
  for (int value : expected) EXPECT_EQ(RandomUpTo(9), value);
  SeedRandom(1);
  EXPECT_EQ(NextRandom32(), 3556162021u);
  EXPECT_EQ(NextRandom32(), 4012392791u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(RandomUpTo(0), 0);
}

// The 625th word comes from a second block, and the pair-wise refill matches the plain one.
TEST(Random, SecondBlockMatchesPlainRefill)
{
  SeedRandom(77);
  uint32_t first[624 + 3];
  for (uint32_t& word : first) word = NextRandom32();
  SeedRandom(77);
  for (int i = 0; i < 624; ++i) NextRandom32();
  // Called just when the first block is used up, so the next word read is the first of the new
  // block, as it was for first[624].
  RefillRandom();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NextRandom32(), first[624 + i]);
  SeedRandom(77);
  for (int i = 0; i < 624; ++i) NextRandom32();
  RefillRandomMmx();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NextRandom32(), first[624 + i]);
}

namespace {

// The tolerance is absolute, so it suits the small values used here. A NaN on either side gives
// false.
bool Near(float a, float b) { return std::fabs(a - b) < 1e-5f; }

}  // namespace

TEST(Matrix, Projections)
{
  Mat4 m;
  // Half of the 90 degree angle has a cotangent of 1, scaled by 0.75 across. Depth uses 101 / (101
  // - 1) = 1.01, so z = 1 maps to 0 and z = 101 to 1 after the division by w, which is z itself.
  ASSERT_EQ(MakePerspectiveMatrix(&m, 3.14159265f / 2, 1, 101, 0.75f), 0);
  EXPECT_TRUE(Near(m.m[0][0], 0.75f));
  EXPECT_TRUE(Near(m.m[1][1], 1));
  EXPECT_TRUE(Near(m.m[2][2], 1.01f));
  EXPECT_TRUE(Near(m.m[3][2], -1.01f));
  EXPECT_EQ(m.m[2][3], 1);
  EXPECT_EQ(m.m[3][3], 0);
  // Equal near and far distances would divide by zero, so both builders refuse them.
  EXPECT_EQ(MakePerspectiveMatrix(&m, 1, 5, 5, 1), -1);
  EXPECT_EQ(MakeOrthoMatrix(&m, 10, 5, 5, 1), -1);

  struct { int32_t width, height; float aspect; } screens[] = {{0, 0, 0.75f}, {800, 600, 0.75f}, {640, 400, 0.625f}};
  for (const auto& s : screens) {
    SetProjectionScreenSize(s.width, s.height);
    // An aspect of -1 takes height over width from the screen size, such as 400 / 640 = 0.625. A
    // size of 0 by 0 falls back to 0.75.
    ASSERT_EQ(MakeOrthoMatrix(&m, 2, 0, 1, -1), 0);
    EXPECT_TRUE(Near(m.m[0][0], s.aspect)) << s.width;  // 2 / (size / aspect) with size 2
  }
  SetProjectionScreenSize(0, 0);
}

TEST(Matrix, InverseLookAtAndProducts)
{
  Mat4 translation, inverse;
  MakeIdentityMatrix(&translation);
  // The offset sits in the fourth row, the convention for row vectors multiplied from the left.
  translation.m[3][0] = 3;
  translation.m[3][1] = -4;
  translation.m[3][2] = 5;
  ASSERT_EQ(InvertMatrix(&inverse, &translation), 0);
  EXPECT_TRUE(Near(inverse.m[3][0], -3));
  EXPECT_TRUE(Near(inverse.m[3][1], 4));
  EXPECT_TRUE(Near(inverse.m[3][2], -5));

  Mat4 tiny, untouched;
  MakeIdentityMatrix(&tiny);
  // The determinant is 1e-8: not zero, but small enough to be refused, and the output must then
  // stay untouched.
  tiny.m[0][0] = 1e-8f;
  MakeIdentityMatrix(&untouched);
  Mat4 out = untouched;
  EXPECT_EQ(InvertMatrix(&out, &tiny), -1);
  EXPECT_EQ(memcmp(&out, &untouched, sizeof out), 0);

  // The eye looks along positive z, so the axes stay as they are and the origin ends up 10 in
  // front of it.
  Vec3 eye = {0, 0, -10}, target = {0, 0, 0}, up = {0, 1, 0};
  Mat4 view;
  MakeLookAtMatrix(&view, &eye, &target, &up);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(Near(view.m[i][j], i == j ? 1.0f : 0.0f)) << i << j;
  EXPECT_TRUE(Near(view.m[3][2], 10));

  Mat4 product = translation;  // out may be an input
  MultiplyMatrix(&product, &product, &inverse);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(Near(product.m[i][j], i == j ? 1.0f : 0.0f));
  Vec3 moved = TransformPoint({1, 1, 1}, translation);
  EXPECT_TRUE(Near(moved.x, 4) && Near(moved.y, -3) && Near(moved.z, 6));
  // A direction ignores the offset row, while the point above moves by (3, -4, 5).
  Vec3 direction = TransformDirection({1, 1, 1}, translation);
  EXPECT_TRUE(Near(direction.x, 1) && Near(direction.z, 1));
}

TEST(Clipping, RectangleCases)
{
  // Edges are clamped to the clip rectangle and an inverted one collapses, as right 5 is raised to
  // left 10. A rectangle wholly outside becomes an empty one at the nearest corner.
  struct { RECT in, out; } cases[] = {
    {{10, 10, 5, 20}, {10, 10, 10, 20}},
    {{-50, -50, -10, -10}, {0, 0, 0, 0}},
    {{90, 90, 150, 150}, {90, 90, 100, 100}},
    {{20, 30, 40, 50}, {20, 30, 40, 50}},
    {{150, 150, 200, 200}, {100, 100, 100, 100}}};
  const RECT clip = {0, 0, 100, 100};
  for (const auto& c : cases) {
    RECT r = c.in;
    ClipRect(&r, &clip);
    EXPECT_EQ(memcmp(&r, &c.out, sizeof r), 0) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(RingBuffer, WrapPeekAndGrowth)
{
  RingBuffer ring;
  InitRingBuffer(&ring);
  ASSERT_EQ(ReserveRingBuffer(&ring, 10), 0);
  // The buffer is made larger than asked for, which spares small later writes a new allocation.
  ASSERT_EQ(ring.size, 1010);
  FreeRingBuffer(&ring);
  // A hand-made ring of size 10 holding 6 bytes from position 8.
  ring.data = (uint8_t*)MemAlloc(10, "", 0);
  for (int i = 0; i < 10; ++i) ring.data[i] = (uint8_t)i;
  ring.size = 10;
  ring.readPos = 8;
  // The write position is (8 + 6) mod 10 = 4: two bytes lie at the end and four at the start.
  ring.writePos = 4;
  ring.held = 6;
  uint8_t out[7] = {};
  uint8_t expected[6] = {8, 9, 0, 1, 2, 3};
  // The last argument 1 only peeks, so the read position and the held count stay.
  ASSERT_EQ(ReadRingBuffer(&ring, out, 6, 1), 0);
  EXPECT_EQ(memcmp(out, expected, 6), 0);
  EXPECT_EQ(ring.readPos, 8);
  // Asking for more than is held fails as a whole and takes nothing.
  EXPECT_EQ(ReadRingBuffer(&ring, out, 7, 0), -1);
  EXPECT_EQ(ring.held, 6);

  // 6 held plus 4 fill the ring exactly, so it need not grow; one byte more does not fit.
  ASSERT_EQ(ReserveRingBuffer(&ring, 4), 0);
  EXPECT_EQ(ring.size, 10);
  ASSERT_EQ(ReserveRingBuffer(&ring, 5), 0);
  EXPECT_EQ(ring.size, 1014);
  // Growth lays the wrapped bytes out in reading order from the start of the new buffer.
  EXPECT_EQ(ring.readPos, 0);
  EXPECT_EQ(ring.writePos, 6);
  EXPECT_EQ(memcmp(ring.data, expected, 6), 0);
  ASSERT_EQ(ReadRingBuffer(&ring, out, 2, 0), 0);
  EXPECT_EQ(ring.readPos, 2);
  EXPECT_EQ(ring.held, 4);
  FreeRingBuffer(&ring);
  EXPECT_EQ(ring.data, nullptr);
}

TEST(RingBuffer, FailedGrowthEmptiesTheRecord)
{
  RingBuffer ring;
  InitRingBuffer(&ring);
  ASSERT_EQ(ReserveRingBuffer(&ring, 100), 0);
  ring.held = 50;
  // Failure also drops the old buffer and the bytes it held, so a caller cannot carry on with the
  // earlier contents.
  EXPECT_EQ(ReserveRingBuffer(&ring, 0x7FFFFFF0), -1);  // the new size would not fit 31 bits
  EXPECT_EQ(ring.data, nullptr);
  EXPECT_EQ(ring.size, 0);
  EXPECT_EQ(ring.held, 0);
}
