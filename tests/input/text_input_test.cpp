// The text-input ring and the input-method handling, driven by synthetic messages with the
// bound input-method entry points replaced by a scripted fake.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "input/input_local.h"

namespace {

// What the fake input method reports.
struct FakeIme {
  // Raw bytes as the input method would deliver them, which may include zeros; lengths come from
  // the strings, not from a terminator.
  std::string composition, result, clauses, attributes, candidates;
  LONG cursorBytes = 0;
  // Makes only the read fail; the size query before it still succeeds.
  bool candidateReadFails = false;
  // Rises with each context obtained and falls with each one released; TearDown expects zero, so a
  // handler that leaves a context open fails its test.
  int contextsOpen = 0;
} g_fake;

// A made-up handle that only the fakes receive. It is not null, because null would mean that the
// window has no context.
const HIMC kContext = reinterpret_cast<HIMC>(0x1234);

HIMC WINAPI FakeGetContext(HWND)
{
  ++g_fake.contextsOpen;
  return kContext;
}
BOOL WINAPI FakeReleaseContext(HWND, HIMC)
{
  --g_fake.contextsOpen;
  return TRUE;
}
BOOL WINAPI FakeGetOpenStatus(HIMC) { return TRUE; }

// Follows the two-step convention of the real calls: without a buffer it returns the full size,
// otherwise it copies at most size bytes and returns how many. No terminator is added, so the
// caller has to supply one.
LONG Copy(const std::string& from, void* buffer, DWORD size)
{
  if (!buffer || size == 0) return (LONG)from.size();
  DWORD n = from.size() < size ? (DWORD)from.size() : size;
  memcpy(buffer, from.data(), n);
  return (LONG)n;
}

LONG WINAPI FakeGetCompositionString(HIMC, DWORD item, LPVOID buffer, DWORD size)
{
  switch (item) {
    case GCS_COMPSTR: return Copy(g_fake.composition, buffer, size);
    case GCS_RESULTSTR: return Copy(g_fake.result, buffer, size);
    case GCS_COMPCLAUSE: return Copy(g_fake.clauses, buffer, size);
    case GCS_COMPATTR: return Copy(g_fake.attributes, buffer, size);
    // The cursor position is the return value itself; the buffer is not used.
    case GCS_CURSORPOS: return g_fake.cursorBytes;
  }
  return IMM_ERROR_GENERAL;
}

// A null list asks for the size; the second call fills the buffer or, when told to fail, returns
// 0.
DWORD WINAPI FakeGetCandidateList(HIMC, DWORD, LPCANDIDATELIST list, DWORD size)
{
  if (!list) return (DWORD)g_fake.candidates.size();
  if (g_fake.candidateReadFails) return 0;
  return (DWORD)Copy(g_fake.candidates, list, size);
}

class TextInput : public ::testing::Test {
 protected:
  // Only these five entry points are replaced. The fake is renewed before the text state is reset,
  // so each test starts with no open contexts and empty strings.
  void SetUp() override
  {
    saved_ = g_systemApis.imm;
    g_systemApis.imm.ImmGetContext = FakeGetContext;
    g_systemApis.imm.ImmReleaseContext = FakeReleaseContext;
    g_systemApis.imm.ImmGetOpenStatus = FakeGetOpenStatus;
    g_systemApis.imm.ImmGetCompositionStringA = FakeGetCompositionString;
    g_systemApis.imm.ImmGetCandidateListA = FakeGetCandidateList;
    g_fake = FakeIme();
    ResetTextInputState();
  }
  void TearDown() override
  {
    // Reset comes before the real table returns, so any input-method call it makes still reaches
    // the fakes and is included in the context count.
    ResetTextInputState();
    g_systemApis.imm = saved_;
    EXPECT_EQ(g_fake.contextsOpen, 0);
  }

  // Walks from reader to writer without consuming anything. Equal indices mean an empty ring,
  // which is why one slot must always stay free.
  static std::string RingContents()
  {
    std::string bytes;
    for (int32_t i = g_textInput.readIndex; i != g_textInput.writeIndex; i = (i + 1) % kTextRingSize) {
      bytes += (char)g_textInput.ring[i];
    }
    return bytes;
  }

  Imm32Apis saved_;
};

TEST_F(TextInput, RingHoldsAtMost1024Bytes)
{
  // The cast makes the values repeat after 255, so zero bytes are stored as well and the last one,
  // 1023, becomes 255.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(PushInputChar((uint8_t)i), 0) << i;
  std::string before = RingContents();
  EXPECT_EQ(PushInputChar(0x41), -1);
  // A refused byte must leave the stored ones as they were.
  EXPECT_EQ(RingContents(), before);
  EXPECT_EQ(before.size(), 1024u);
  EXPECT_EQ((uint8_t)before[1023], (uint8_t)1023);
}

TEST_F(TextInput, RingWrapsAroundItsEnd)
{
  // The ring has 1025 slots, one more than it can hold: three bytes go to 1023, 1024 and 0,
  // leaving the writer at 1.
  g_textInput.readIndex = g_textInput.writeIndex = 1023;
  for (char c : std::string("abc")) ASSERT_EQ(PushInputChar((uint8_t)c), 0);
  EXPECT_EQ(g_textInput.writeIndex, 1);
  EXPECT_EQ(RingContents(), "abc");
  g_textInput.readIndex = 2;  // one free slot left before the reader
  // Writing would move the writer from 1 to 2, onto the reader, and a full ring would then look
  // empty.
  EXPECT_EQ(PushInputChar('d'), -1);
}

TEST_F(TextInput, CommittedResultGoesIntoTheRingInOrder)
{
  g_fake.result = "\x93\xfa\x96\x7b";  // two double-byte characters
  g_fake.composition = "";
  // The last argument carries the flags that say which strings changed; the window can be null
  // because the fakes ignore it.
  HandleImeMessage(nullptr, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  EXPECT_EQ(RingContents(), "\x93\xfa\x96\x7b");
  EXPECT_EQ(g_textInput.imeMessageSeen, 1);
}

TEST_F(TextInput, CompositionCursorClausesAndAttributes)
{
  HandleImeMessage(nullptr, WM_IME_STARTCOMPOSITION, 0, 0);
  EXPECT_EQ(g_textInput.composing, 1);
  // The literal is split because a hex escape takes in every hex digit that follows, and 'a' is
  // one.
  g_fake.composition = "\x82\xa0" "a\x82\xa2";  // double, single, double
  g_fake.cursorBytes = 3;
  // Two little-endian 32-bit offsets, 0 and 5. The explicit length is needed because the text form
  // would end at the first zero.
  g_fake.clauses = std::string("\0\0\0\0\5\0\0\0", 8);
  g_fake.attributes = std::string("\1\1\1\1\1", 5);
  HandleImeMessage(nullptr, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
  EXPECT_STREQ(g_textInput.composition, g_fake.composition.c_str());
  // The input method counts bytes and the engine characters: 3 bytes cover one double-byte and one
  // single-byte character.
  EXPECT_EQ(g_textInput.compositionCursor, 2);
  EXPECT_EQ(g_textInput.clauseCount, 2);
  EXPECT_EQ(g_textInput.attributeLength, 5);
  // No result flag was sent, so text still being composed must not reach the ring.
  EXPECT_EQ(RingContents(), "");
  HandleImeMessage(nullptr, WM_IME_ENDCOMPOSITION, 0, 0);
  EXPECT_EQ(g_textInput.composing, 0);
  EXPECT_STREQ(g_textInput.composition, "");
}

TEST_F(TextInput, OverlongCompositionStaysInsideItsBuffer)
{
  g_fake.composition = std::string(5000, 'x');
  g_fake.clauses = std::string(5000, '\0');
  HandleImeMessage(nullptr, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPCLAUSE);
  // The text is cut to leave room for its terminator.
  EXPECT_EQ(strlen(g_textInput.composition), sizeof g_textInput.composition - 1);
  // 5000 bytes are 1250 offsets, of which 1024 are kept.
  EXPECT_EQ(g_textInput.clauseCount, 1024);
}

TEST_F(TextInput, CandidateListIsReadFreedAndReadAgain)
{
  g_fake.candidates = std::string(64, 'c');
  HandleImeMessage(nullptr, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
  ASSERT_NE(g_textInput.candidates, nullptr);
  EXPECT_EQ(g_textInput.candidateBytes, 64);
  HandleImeMessage(nullptr, WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 0);
  EXPECT_EQ(g_textInput.candidates, nullptr);
  EXPECT_EQ(g_textInput.candidateBytes, 0);
  g_fake.candidates = std::string(32, 'd');
  HandleImeMessage(nullptr, WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 0);
  ASSERT_NE(g_textInput.candidates, nullptr);
  EXPECT_EQ(g_textInput.candidateBytes, 32);
  // Reading the last byte shows that all 32 were copied, not only the size recorded.
  EXPECT_EQ(reinterpret_cast<const char*>(g_textInput.candidates)[31], 'd');
}

TEST_F(TextInput, FailedCandidateReadKeepsNoList)
{
  g_fake.candidates = std::string(64, 'c');
  g_fake.candidateReadFails = true;
  // The size query promises 64 bytes, but the read returns 0, so neither the buffer nor its size
  // may remain.
  HandleImeMessage(nullptr, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
  EXPECT_EQ(g_textInput.candidates, nullptr);
  EXPECT_EQ(g_textInput.candidateBytes, 0);
  g_fake.candidates.clear();  // size 0: nothing is read, nothing kept
  HandleImeMessage(nullptr, WM_IME_NOTIFY, IMN_SETCANDIDATEPOS, 0);
  EXPECT_EQ(g_textInput.candidates, nullptr);
}

TEST(CountCharsInBytes, CountsCharactersStartingInsideTheLength)
{
  const char* text = "\x82\xa0" "a\x82\xa2" "b";
  // Characters start at bytes 0, 2, 3 and 5. A double-byte character cut in half still counts, so
  // 1 byte gives 1 and 4 bytes give 3. Negative lengths give 0, and 100 stops at the terminator.
  const struct { int32_t bytes, chars; } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {6, 4}, {100, 4}};
  for (const auto& c : cases) EXPECT_EQ(CountCharsInBytes(text, c.bytes), c.chars) << c.bytes;
}

}  // namespace
