// The name entry after a victory: the player picks characters from a grid with the cursor
// keys and RETURN, then sends the name and score through RankPostTool or declines; either way
// the ranking view follows.
#include <algorithm>
#include "core/engine.h"
#include "font/font.h"
#include "game/game.h"

// Rows 6-10 are half-width katakana, one Shift-JIS byte each.
const char* const NameEntryGrid[kNameGridRows * kNameGridColumns] = {
  "A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
  "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
  "U", "V", "W", "X", "Y", "Z", "1", "2", "3", "4",
  "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
  "k", "l", "m", "n", "o", "p", "q", "r", "s", "t",
  "u", "v", "w", "x", "y", "z", "5", "6", "7", "8",
  "\xB1", "\xB2", "\xB3", "\xB4", "\xB5", "\xB6", "\xB7", "\xB8", "\xB9", "\xBA",
  "\xBB", "\xBC", "\xBD", "\xBE", "\xBF", "\xC0", "\xC1", "\xC2", "\xC3", "\xC4",
  "\xC5", "\xC6", "\xC7", "\xC8", "\xC9", "\xCA", "\xCB", "\xCC", "\xCD", "\xCE",
  "\xCF", "\xD0", "\xD1", "\xD2", "\xD3", "\xD4", "9", "\xD5", "0", "\xD6",
  "\xD7", "\xD8", "\xD9", "\xDA", "\xDB", "\xDC", "\xDF", "\xA6", "\xDE", "\xDD",
};

namespace {

enum NameKey { kNameUp, kNameDown, kNameLeft, kNameRight, kNameReturn };
const int32_t kNameKeyCodes[kNameKeyCount] = {0xC8, 0xD0, 0xCB, 0xCD, 0x1C};

// Below the grid: three command rows.
enum { kEraseRow = 11, kSendRow = 12, kDoNotSendRow = 13, kCursorRows = 14 };
enum { kShowingPasses = 180 };

uint32_t White() { return MakeScreenColor(255, 255, 255); }
uint32_t Red() { return MakeScreenColor(240, 20, 20); }

int32_t Wrap(int32_t value, int32_t count) { return (value + count) % count; }
bool Pressed(NameKey key) { return g_game.nameKeyPressed[key] != 0; }

void StartEditing()
{
  g_game.nameStep = NameEntryStep::Editing;
  g_game.nameRow = 0;
  g_game.nameColumn = 0;
  std::fill(std::begin(g_game.nameKeyDown), std::end(g_game.nameKeyDown), 0);
  std::fill(std::begin(g_game.nameKeyPressed), std::end(g_game.nameKeyPressed), 0);
  g_game.playerName.clear();
  g_game.nameRequired = 0;
}

// RETURN on the row the cursor stands on after this pass's moves.
void ChooseCursorRow()
{
  std::string& name = g_game.playerName;
  if (g_game.nameRow < kNameGridRows) {
    if (name.size() < kPlayerNameMax) name += NameEntryGrid[g_game.nameRow * kNameGridColumns + g_game.nameColumn];
  } else if (g_game.nameRow == kEraseRow) {
    if (!name.empty()) name.pop_back();
  } else if (g_game.nameRow == kSendRow) {
    if (name.empty()) g_game.nameRequired = 1;
    else g_game.nameStep = NameEntryStep::Posting;
  } else {
    g_game.nameStep = NameEntryStep::Done;
  }
}

void EditName()
{
  if (Pressed(kNameUp)) g_game.nameRow = Wrap(g_game.nameRow - 1, kCursorRows);
  if (Pressed(kNameDown)) g_game.nameRow = Wrap(g_game.nameRow + 1, kCursorRows);
  if (Pressed(kNameRight)) g_game.nameColumn = Wrap(g_game.nameColumn + 1, kNameGridColumns);
  if (Pressed(kNameLeft)) g_game.nameColumn = Wrap(g_game.nameColumn - 1, kNameGridColumns);
  if (Pressed(kNameReturn)) ChooseCursorRow();
}

// Every grid entry is a letter, a digit or a katakana byte, so the name never holds a space
// or a quote and arrives as one argument.
void PostScore()
{
  RankPostOutcome outcome =
    RunRankPost("RankPostTool.exe putRanking " + g_game.playerName + " " + std::to_string(g_game.scoreToPost));
  g_game.postFailed = RankPostSucceeded(outcome) ? 0 : 1;
  g_game.nameStep = NameEntryStep::Showing;
}

void CountShowingPass()
{
  if (g_game.nameCounter >= kShowingPasses) {
    g_game.nameStep = NameEntryStep::Done;
    g_game.nameCounter = 0;
  }
  g_game.nameCounter += 1;
}

// Two outline boxes, one pixel apart.
void DrawDoubleBox(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
  DrawRectangle(left, top, right, bottom, White(), 0);
  DrawRectangle(left - 1, top - 1, right + 1, bottom + 1, White(), 0);
}

void DrawNameCursor()
{
  int32_t row = g_game.nameRow, column = g_game.nameColumn;
  if (row >= kNameGridRows) DrawDoubleBox(298, 96 + 25 * row, 392, 120 + 25 * row);
  else DrawDoubleBox(154 + 35 * column, 96 + 25 * row, 178 + 35 * column, 120 + 25 * row);
}

void DrawEditing()
{
  if (g_game.nameRequired == 1) DrawFormattedText(230, 10, Red(), "名前を入力してください");
  DrawFormattedText(180, 35, White(), "スコア : ");
  DrawFormattedText(260, 35, White(), "%d", g_game.scoreToPost);
  DrawPlainText(180, 65, g_game.playerName.c_str(), White(), 0);
  DrawDoubleBox(178, 63, 317, 87);
  for (int32_t r = 0; r < kNameGridRows; ++r)
    for (int32_t c = 0; c < kNameGridColumns; ++c)
      DrawFormattedText(160 + 35 * c, 100 + 25 * r, White(), NameEntryGrid[r * kNameGridColumns + c]);
  DrawFormattedText(300, 375, White(), "文字を消す");
  DrawFormattedText(300, 400, White(), "送信　する");
  DrawFormattedText(300, 425, White(), "送信しない");
  DrawNameCursor();
}

// The name and the score right-aligned for 9-pixel digits; a post that did not store the
// score says so.
void DrawShowing()
{
  DrawPlainText(160, 220, g_game.playerName.c_str(), White(), 0);
  int32_t digits = (int32_t)std::to_string(g_game.scoreToPost).size();
  DrawFormattedText(355 - 9 * digits, 220, White(), "%d", g_game.scoreToPost);
  if (g_game.postFailed == 1) DrawFormattedText(160, 250, Red(), "送信できませんでした");
}

}  // namespace

void ReadNameEntryKeys()
{
  for (int32_t key = 0; key < kNameKeyCount; ++key) {
    bool down = IsKeyDown(kNameKeyCodes[key]) != 0;
    g_game.nameKeyPressed[key] = down && g_game.nameKeyDown[key] == 0 ? 1 : 0;
    g_game.nameKeyDown[key] = down ? 1 : 0;
  }
}

int UpdateNameEntry()
{
  ReadNameEntryKeys();
  switch (g_game.nameStep) {
    case NameEntryStep::Start: StartEditing(); break;
    case NameEntryStep::Editing: EditName(); break;
    case NameEntryStep::Posting: PostScore(); break;
    case NameEntryStep::Showing: CountShowingPass(); break;
    case NameEntryStep::Done:
      g_game.nameStep = NameEntryStep::Start;
      return 0;
  }
  return -1;
}

int DrawNameEntry()
{
  ClearDrawTarget(nullptr);
  if (g_game.nameStep == NameEntryStep::Editing) DrawEditing();
  else if (g_game.nameStep == NameEntryStep::Posting) DrawServerWaitText();
  else if (g_game.nameStep == NameEntryStep::Showing) DrawShowing();
  return 0;
}

void RunNameEntryScene()
{
  if (UpdateNameEntry() != -1) g_game.scene = GameScene::RankingView;
  DrawNameEntry();
  PresentFrame();
}
