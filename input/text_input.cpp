// Text input: typed characters and committed input-method results collected in a byte ring,
// and the input method's composition, clauses, attributes and candidate list held so that text
// entry can show them itself (the input method's own windows are suppressed).
#include "input/input_local.h"
#include <cstring>

// Collects what the user types or commits through the input method in one shared state,
// g_textInput. HandleImeMessage takes the window's input-method messages and sends them down two
// paths: composition changes are read item by item, and notifications update the candidate list or
// the open state. Committed text goes through PushInputChar into the same byte ring as other
// characters, while text still being composed stays in its own buffer for display.
// ResetTextInputState puts the whole state back to its start and frees the candidate list on the
// way.
TextInputState g_textInput;

namespace {

// The last valid ring index; PushInputChar wraps from here to 0.
enum { kRingLast = kTextRingSize - 1 };

// The composition calls report errors as negative numbers; turning these into 0 lets callers use
// the result as a length or index without a further check.
int32_t ImmBytes(LONG result) { return result < 0 ? 0 : (int32_t)result; }

// Reads one composition item into a buffer of the given size, never past its end.
int32_t ReadCompositionItem(HIMC context, DWORD item, void* buffer, int32_t size)
{
  int32_t bytes = ImmBytes(g_systemApis.imm.ImmGetCompositionStringA(context, item, buffer, (DWORD)size));
  return bytes > size ? size : bytes;
}

void ReadCompositionString(HIMC context)
{
  // One byte is held back, so the terminator still fits when the text fills the buffer.
  int32_t room = (int32_t)sizeof g_textInput.composition - 1;
  int32_t bytes = ReadCompositionItem(context, GCS_COMPSTR, g_textInput.composition, room);
  g_textInput.composition[bytes] = 0;
}

void PushResultString(HIMC context)
{
  char result[1024];
  int32_t bytes = ReadCompositionItem(context, GCS_RESULTSTR, result, (int32_t)sizeof result);
  // Bytes are pushed singly, so a double-byte character takes two places in the ring.
  for (int32_t i = 0; i < bytes; ++i) PushInputChar((uint8_t)result[i]);
}

void ReadComposition(HWND window, LPARAM changes)
{
  HIMC context = g_systemApis.imm.ImmGetContext(window);
  if (changes & GCS_COMPSTR) ReadCompositionString(context);
  if (changes & GCS_RESULTSTR) {
    PushResultString(context);
    // Committing changes what is still being composed, so the composition is read again; otherwise
    // text already in the ring would also stay on display.
    ReadCompositionString(context);
  }
  if (changes & GCS_CURSORPOS) {
    // For the cursor the return value is itself the answer, a byte position, so no buffer is
    // passed. The count runs over the composition text, which is why that text is read first. With
    // three double-byte characters and position 4, the cursor becomes 2.
    int32_t position = ImmBytes(g_systemApis.imm.ImmGetCompositionStringA(context, GCS_CURSORPOS, nullptr, 0));
    g_textInput.compositionCursor = CountCharsInBytes(g_textInput.composition, position);
  }
  if (changes & GCS_COMPCLAUSE) {
    int32_t bytes = ReadCompositionItem(context, GCS_COMPCLAUSE, g_textInput.clauses, (int32_t)sizeof g_textInput.clauses);
    // Clause data is a row of 4-byte offsets that includes the end of the text, so two clauses
    // give 12 bytes and a count of 3.
    g_textInput.clauseCount = bytes / 4;
  }
  if (changes & GCS_COMPATTR) {
    g_textInput.attributeLength =
        ReadCompositionItem(context, GCS_COMPATTR, g_textInput.attributes, (int32_t)sizeof g_textInput.attributes);
  }
  g_systemApis.imm.ImmReleaseContext(window, context);
}

void FreeCandidateList()
{
  MemFree(g_textInput.candidates);
  g_textInput.candidates = nullptr;
  g_textInput.candidateBytes = 0;
}

void ReadCandidateList(HWND window)
{
  HIMC context = g_systemApis.imm.ImmGetContext(window);
  // A call without a buffer only asks for the size. On 0 the list read earlier stays as it is.
  DWORD size = g_systemApis.imm.ImmGetCandidateListA(context, 0, nullptr, 0);
  if (size == 0) {
    WriteLogLine("漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x", (unsigned)(uintptr_t)window,
                 (unsigned)(uintptr_t)context);
  } else {
    FreeCandidateList();
    g_textInput.candidates = static_cast<CANDIDATELIST*>(MEM_ALLOC(size));
    if (!g_textInput.candidates) {
      FatalExitFormat("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", (int)size);
    }
    g_textInput.candidateBytes = (int32_t)size;
    if (g_systemApis.imm.ImmGetCandidateListA(context, 0, g_textInput.candidates, size) == 0) {
      // A failed read leaves the new block without a valid list, so it is dropped rather than kept
      // for display.
      FreeCandidateList();
      WriteLogLine("漢字変換候補の取得に失敗しました  BufSize:%d", (int)size);
    }
  }
  g_systemApis.imm.ImmReleaseContext(window, context);
}

// Lets the system switch the input method, waits 2 ms for it while serving messages, and
// keeps the new open state. The guard stops the messages served meanwhile from coming back.
void FollowOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  if (g_textInput.waitingForOpenStatus) return;
  g_textInput.waitingForOpenStatus = 1;
  DefWindowProcA(window, message, wParam, lParam);
  uint64_t end = GetTickUs() + 2000;
  while (GetTickUs() < end) {
    // A nonzero result ends the wait early; the open state is still read and the guard still
    // cleared.
    if (PumpMessagesUnlocked() != 0) break;
  }
  HIMC context = g_systemApis.imm.ImmGetContext(window);
  g_textInput.imeOpen = g_systemApis.imm.ImmGetOpenStatus(context) ? 1 : 0;
  g_systemApis.imm.ImmReleaseContext(window, context);
  g_textInput.waitingForOpenStatus = 0;
}

void HandleImeNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (wParam) {
    case IMN_CHANGECANDIDATE:
    case IMN_OPENCANDIDATE:
    case IMN_SETCANDIDATEPOS:
      // Candidate notifications stop here and are not passed to DefWindowProcA, unlike those in
      // the default branch.
      ReadCandidateList(window);
      break;
    case IMN_CLOSECANDIDATE:
      FreeCandidateList();
      break;
    case IMN_SETOPENSTATUS:
      FollowOpenStatus(window, message, wParam, lParam);
      break;
    default:
      DefWindowProcA(window, message, wParam, lParam);
  }
}

// The input-method functions are pointers that may be null. These two are needed by every reader;
// HandleImeMessage tests the others per message.
bool HasImm() { return g_systemApis.imm.ImmGetContext && g_systemApis.imm.ImmReleaseContext; }

}  // namespace

int CountCharsInBytes(const char* text, int32_t byteLength)
{
  int32_t count = 0;
  int32_t charSet = GetCharSet();
  // Stops at the byte length or at a terminator, whichever comes first, and steps over a lead byte
  // together with its trail byte.
  for (int32_t i = 0; i < byteLength && text[i]; ++count) {
    i += IsLeadByte((uint8_t)text[i], charSet) ? 2 : 1;
  }
  return count;
}

int ResetTextInputState()
{
  WriteLogPiece("文字コードバッファの初期化を行います... ");
  // Has to come before the memset, which would wipe the only pointer to the list.
  FreeCandidateList();
  memset(&g_textInput, 0, sizeof g_textInput);
  // Zero would name the first entry, so "none" needs its own value after the memset.
  g_textInput.activeEntry = -1;
  WriteLog("完了しました\n");
  return 0;
}

int PushInputChar(uint8_t byte)
{
  int32_t write = g_textInput.writeIndex, read = g_textInput.readIndex;
  // One place always stays free, so that equal indices can only mean an empty ring. With read at 6
  // and write at 5 the ring is full: the byte is refused with -1 and nothing changes.
  if (write + 1 == read || (read == 0 && write == kRingLast)) return -1;
  g_textInput.ring[write] = byte;
  g_textInput.writeIndex = write == kRingLast ? 0 : write + 1;
  return 0;
}

LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  g_textInput.imeMessageSeen = 1;
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      g_textInput.compositionCursor = 0;
      g_textInput.composing = 1;
      // From Vista on, the open state also follows the start and end of a composition, not just
      // the open-status notification.
      if (IsVistaOrLater()) g_textInput.imeOpen = 1;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      g_textInput.composition[0] = 0;
      g_textInput.composing = 0;
      if (IsVistaOrLater()) g_textInput.imeOpen = 0;
      return 0;
    case WM_IME_COMPOSITION:
      if (HasImm() && g_systemApis.imm.ImmGetCompositionStringA) ReadComposition(window, lParam);
      return 0;
    case WM_IME_SETCONTEXT:
      // The lParam holds the flags for which windows to show; 0 clears them all.
      return DefWindowProcA(window, message, wParam, 0);  // no input-method windows of its own
    case WM_IME_NOTIFY:
      if (HasImm() && g_systemApis.imm.ImmGetCandidateListA && g_systemApis.imm.ImmGetOpenStatus) {
        HandleImeNotify(window, message, wParam, lParam);
      }
      return 0;
    default:
      return 0;
  }
}

// Nothing in this system opens a text entry, so there is never one to edit.
int ProcessTextEntry()
{
  return 0;
}

int DeleteAllTextEntryHandles()
{
  for (TextEntryRecord& entry : g_textInput.entries) {
    if (!entry.used) continue;
    MemFree(entry.text);
    // Clearing the record also clears its used mark, so a second call skips it and does not free
    // the text again.
    memset(&entry, 0, sizeof entry);
  }
  g_textInput.activeEntry = -1;
  return 0;
}
