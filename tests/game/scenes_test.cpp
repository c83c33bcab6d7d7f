// The title, countdown, battle and result scenes pass by pass, through the fake engine: what
// each pass draws and where, the sounds and waits, the counters and the scene that follows.
#include <string>
#include "tests/game/game_fixture.h"

namespace {

// Each test puts values into the shared g_game and g_fake, runs one scene function through Pass,
// and compares the calls the fake engine recorded and the fields of g_game with what it expects.
// Pass empties the record first, so a call's index counts from the start of that pass. State has
// to be set before Pass, and a test that loops over cases calls SetUp again for each one, because
// the scenes change the same globals. The last test instead lets the scene table choose each
// function.
enum { kReturn = 0x1C, kUp = 0xC8, kDown = 0xD0, kPause = 0x19, kEscape = 0x01 };

// The fake's screen colours are 0xRRGGBB.
constexpr int32_t Rgb(int32_t r, int32_t g, int32_t b) { return r << 16 | g << 8 | b; }
const int32_t kWhite = Rgb(255, 255, 255), kBlack = 0;

class Scenes : public GameTest {
 protected:
  // The calls of one scene pass, forgetting those before it.
  std::vector<FakeCall> Pass(void (*scene)())
  {
    // Without this the indexes used in the tests, such as calls[3] for the title cursor, would
    // count calls left over from an earlier pass.
    g_fake.calls.clear();
    scene();
    // Returned by value, so a test can still read this list after a later Pass has emptied the
    // record.
    return g_fake.calls;
  }

  // Only the calls with these names, in order.
  static std::vector<FakeCall> Only(const std::vector<FakeCall>& calls, std::initializer_list<const char*> names)
  {
    std::vector<FakeCall> kept;
    // The calls form the outer loop, so the result keeps the order in which they were made,
    // whatever the order of the names. That lets a test compare sequences across kinds of call.
    for (const FakeCall& call : calls)
      for (const char* name : names)
        if (call.name == name) kept.push_back(call);
    return kept;
  }

  // The texts drawn with DrawFormattedText at (x, y).
  static std::vector<std::string> TextsAt(const std::vector<FakeCall>& calls, int32_t x, int32_t y)
  {
    std::vector<std::string> texts;
    // The name is tested first because some calls, such as clear and present, carry no arguments,
    // and args[0] may not be read for them. Nothing drawn at the place gives an empty list.
    for (const FakeCall& call : calls)
      if (call.name == "ftext" && call.args[0] == x && call.args[1] == y) texts.push_back(call.text);
    return texts;
  }
};

// The two 1s belong to the match. The music is started with 4 in the second place, so its test
// builds its own FakeCall.
FakeCall Play(int32_t sound) { return {"play", {sound, 1, 1}, ""}; }
FakeCall Wait(int32_t ms) { return {"wait", {ms}, ""}; }
FakeCall Present() { return {"present", {}, ""}; }
FakeCall WaitInput() { return {"waitInput", {}, ""}; }
FakeCall Box(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t color) { return {"box", {x1, y1, x2, y2, color, 1}, ""}; }

// ---- Title ---------------------------------------------------------------------------------

TEST_F(Scenes, TitleCursorFrameChangesEveryNinePasses)
{
  // Forty passes go once through the four frames and into the next round: pass 8 still shows frame
  // 0, pass 9 shows frame 1, pass 35 shows frame 3, and pass 36 is back at frame 0 (36 / 9 % 4 =
  // 0).
  for (int pass = 0; pass < 40; ++pass) {
    std::vector<FakeCall> calls = Pass(RunTitleScene);
    int32_t expected = g_game.cursorFrames[pass / 9 % 4];
    // The cursor is the fourth call of the screen, after the clear, the title image and the menu
    // image. Its y of 338 is that of row 0.
    EXPECT_EQ(calls[3], (FakeCall{"graphic", {180, 338, expected, 1}, ""})) << "pass " << pass;
  }
  EXPECT_EQ(g_game.scene, GameScene::Title);
}

TEST_F(Scenes, TitleScreenDrawsInOrderAndPresents)
{
  g_game.titleCursor = 2;
  g_game.cursorFrame = 3;
  std::vector<FakeCall> calls = Pass(DrawTitleScreen);
  // Fatal on a mismatch, since the lines below index up to calls[6].
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].name, "clear");
  EXPECT_EQ(calls[1], (FakeCall{"graphic", {0, 0, g_game.titleImage, 1}, ""}));
  EXPECT_EQ(calls[2], (FakeCall{"graphic", {250, 320, g_game.menuImage, 1}, ""}));
  // Rows are 42 pixels apart from 338, so row 2 is at 338 + 2 * 42 = 422.
  EXPECT_EQ(calls[3], (FakeCall{"graphic", {180, 422, g_game.cursorFrames[3], 1}, ""}));
  EXPECT_EQ(calls[4].name, "ftext");
  EXPECT_EQ(calls[4].args, (std::vector<int32_t>{2, 460, kWhite}));
  EXPECT_FALSE(calls[4].text.empty());
  EXPECT_EQ(calls[5], (FakeCall{"rotated", {575, 30, 150, 0, g_game.logoImage, 1, 0}, ""}));
  EXPECT_EQ(calls[6], Present());
}

TEST_F(Scenes, TitleMenuKeys)
{
  // Row 0 is fight, 1 is exit and 2 is ranking. RETURN is held together with UP in one case to
  // show that it wins: the row stays 0 and the countdown follows.
  const struct {
    const char* what;
    int32_t row;
    std::set<int32_t> keys;
    int32_t rowAfter;
    GameScene scene;
    int32_t quit;
    const char* sound;  // then, for a move, the cursor drawn again at the new row
  } kCases[] = {
    {"up from the top wraps to ranking", 0, {kUp}, 2, GameScene::Title, 0, "cursor"},
    {"down from ranking wraps to fight", 2, {kDown}, 0, GameScene::Title, 0, "cursor"},
    {"down from fight to exit", 0, {kDown}, 1, GameScene::Title, 0, "cursor"},
    {"up wins over down", 1, {kUp, kDown}, 0, GameScene::Title, 0, "cursor"},
    {"return on fight", 0, {kReturn, kUp}, 0, GameScene::Countdown, 0, "confirm"},
    {"return on ranking", 2, {kReturn}, 2, GameScene::RankingView, 0, "confirm"},
    {"return on exit ends the game", 1, {kReturn}, 1, GameScene::Title, 1, "hit"},
    {"no key", 1, {}, 1, GameScene::Title, 0, ""},
  };
  for (const auto& c : kCases) {
    SetUp();
    g_game.titleCursor = c.row;
    // Values that no reset would produce, so the checks at the end of the loop can tell an
    // untouched field from one set to 0.
    g_game.seconds = 77;
    g_fake.seed = 1234;
    g_fake.keysDown = c.keys;
    std::vector<FakeCall> calls = Pass(RunTitleScene);
    EXPECT_EQ(g_game.titleCursor, c.rowAfter) << c.what;
    EXPECT_EQ(g_game.scene, c.scene) << c.what;
    EXPECT_EQ(g_game.quitRequested, c.quit) << c.what;
    std::string sound = c.sound;
    std::vector<FakeCall> expected;
    // A move presents the screen with the old row, then again with the new one, before the sound
    // and the wait.
    if (sound == "cursor") expected = {Present(), Present(), Play(g_game.cursorSound), Wait(200)};
    if (sound == "confirm") expected = {Present(), Play(g_game.confirmSound), Wait(200)};
    if (sound == "hit") expected = {Present(), Play(g_game.hitSound)};
    if (sound.empty()) expected = {Present()};
    EXPECT_EQ(Only(calls, {"present", "play", "wait"}), expected) << c.what;
    if (sound == "cursor") {
      // Each title screen draws three graphics, the cursor last, so index 5 is the cursor of the
      // second screen. It must already stand at the new row.
      EXPECT_EQ(Only(calls, {"graphic"})[5].args[1], 338 + 42 * c.rowAfter) << c.what;
    }
    // Only a fight resets the time and seeds the enemy.
    bool fight = c.scene == GameScene::Countdown;
    EXPECT_EQ(g_game.seconds, fight ? 0 : 77) << c.what;
    EXPECT_EQ(g_fake.seed, fight ? 0u : 1234u) << c.what;
  }
}

// ---- Countdown -----------------------------------------------------------------------------

TEST_F(Scenes, CountdownShowsTwoOneZeroOverTheBattleScreen)
{
  for (int32_t startTick : {0, 5}) {
    SetUp();
    g_game.scene = GameScene::Countdown;
    g_game.tick = startTick;
    std::string digits;
    int passes = 0;
    // From tick 0 the countdown takes 61 passes, so the limit of 100 only matters if the scene
    // never changes; the test then fails instead of hanging.
    while (g_game.scene == GameScene::Countdown && passes < 100) {
      std::vector<FakeCall> calls = Pass(RunCountdownScene);
      ++passes;
      for (const std::string& text : TextsAt(calls, 240, 240)) digits += text;
      // The battle screen is presented, then the digit in black over it.
      ASSERT_EQ(calls.back(), Present());
      // The last character of digits is the one this pass added. Second to last in the list means
      // that only the final present comes after it.
      ASSERT_EQ(calls[calls.size() - 2], (FakeCall{"ftext", {240, 240, kBlack}, digits.substr(digits.size() - 1)}));
    }
    // Starting at tick 5 shortens only the first digit: 25 passes of 2, then 30 of 1 and a single
    // 0, which makes 56 passes.
    EXPECT_EQ(digits, std::string(30 - startTick, '2') + std::string(30, '1') + "0") << "from tick " << startTick;
    EXPECT_EQ(g_game.scene, GameScene::Battle);
    EXPECT_EQ(g_game.tick, 0);
  }
}

TEST_F(Scenes, HoldingReturnEndsTheCountdownInOnePass)
{
  g_game.scene = GameScene::Countdown;
  // Tick 8 is well inside the passes that show 2, so only the held key can end the scene here. The
  // digit is still drawn once before it does.
  g_game.tick = 8;
  g_fake.keysDown = {kReturn};
  std::vector<FakeCall> calls = Pass(RunCountdownScene);
  EXPECT_EQ(TextsAt(calls, 240, 240), std::vector<std::string>{"2"});
  EXPECT_EQ(g_game.scene, GameScene::Battle);
  EXPECT_EQ(g_game.tick, 0);
}

// ---- Battle --------------------------------------------------------------------------------

TEST_F(Scenes, TimeShowsOneAfterSixtyOneBattleFrames)
{
  g_game.scene = GameScene::Battle;
  std::vector<std::string> times;
  // times[i] is what frame i showed, counted from 0, so the change between times[59] and times[60]
  // falls on the 61st frame.
  for (int frame = 0; frame < 62; ++frame) {
    std::vector<FakeCall> calls = Pass(RunBattleScene);
    ASSERT_EQ(g_game.scene, GameScene::Battle) << "the fight ended at frame " << frame;
    // A pass that drew no time makes at(0) throw, where an index into the empty list would be
    // undefined.
    times.push_back(TextsAt(calls, 505, 40).at(0));
  }
  EXPECT_EQ(times[59], "タイム:0");
  EXPECT_EQ(times[60], "タイム:1");
  EXPECT_EQ(times[61], "タイム:1");
  EXPECT_EQ(g_game.seconds, 1);
  // The tick is 1 after 62 frames, which shows that it began again when the second was counted.
  EXPECT_EQ(g_game.tick, 1);
}

TEST_F(Scenes, MusicStartsAgainAfterItEnded)
{
  g_game.scene = GameScene::Battle;
  FakeCall music = {"play", {g_game.musicSound, 4, 1}, ""};
  EXPECT_EQ(Only(Pass(RunBattleScene), {"play"}).at(0), music);
  // Other sounds may play in this pass, so only the sound's handle is compared.
  for (const FakeCall& call : Only(Pass(RunBattleScene), {"play"})) EXPECT_NE(call.args[0], g_game.musicSound);
  // Taking the music out of the fake's playing set stands for its end, and the next pass has to
  // start it again.
  g_fake.playingSounds.erase(g_game.musicSound);
  EXPECT_EQ(Only(Pass(RunBattleScene), {"play"}).at(0), music);
}

TEST_F(Scenes, PauseWaitsBeforeTheFrameIsPlayed)
{
  g_game.scene = GameScene::Battle;
  g_fake.keysDown = {kPause};
  std::vector<FakeCall> calls = Pass(RunBattleScene);
  // Call 0 is the start of the music, so the range holds calls 1 and 2, which must be the pause's
  // two waits.
  std::vector<FakeCall> head(calls.begin() + 1, calls.begin() + 3);  // after the music
  EXPECT_EQ(head, (std::vector<FakeCall>{Wait(200), WaitInput()}));
  EXPECT_EQ(g_game.tick, 1);  // the frame still runs
  // The key is still down, so the next frame pauses again. Once it is released, no wait is left.
  EXPECT_EQ(Only(Pass(RunBattleScene), {"wait", "waitInput"}).size(), 2u);
  g_fake.keysDown.clear();
  EXPECT_TRUE(Only(Pass(RunBattleScene), {"wait", "waitInput"}).empty());
}

TEST_F(Scenes, HitFlashShowsItsColourAloneBeforeTheFrame)
{
  const int32_t kPlayerHit = Rgb(250, 110, 30), kEnemyHit = Rgb(180, 250, 146);
  const struct {
    int32_t playerFlash, enemyFlash;
    std::vector<FakeCall> flash;
  } kCases[] = {
    {1, 0, {Box(0, 0, 639, 479, kPlayerHit), Present()}},
    {0, 1, {Box(0, 0, 639, 479, kEnemyHit), Present()}},
    {1, 1, {Box(0, 0, 639, 479, kPlayerHit), Box(0, 0, 639, 479, kEnemyHit), Present()}},
  };
  for (const auto& c : kCases) {
    SetUp();
    g_game.scene = GameScene::Battle;
    g_game.tick = 1;  // an odd tick: nothing resolves, so no new flash
    g_game.playerFlash = c.playerFlash;
    g_game.enemyFlash = c.enemyFlash;
    // Dropping the other calls, such as the start of the music, puts the flash at the front. The
    // battle screen draws boxes too, but only after its clear.
    std::vector<FakeCall> calls = Only(Pass(RunBattleScene), {"box", "present", "clear"});
    std::vector<FakeCall> head(calls.begin(), calls.begin() + c.flash.size());
    EXPECT_EQ(head, c.flash);
    EXPECT_EQ(calls[c.flash.size()].name, "clear");  // then the battle screen
    // One present shows the flash and one shows the frame. Two flashes at once share a present.
    EXPECT_EQ(Only(calls, {"present"}).size(), 2u);
    EXPECT_EQ(g_game.playerFlash + g_game.enemyFlash, 0);
  }
}

TEST_F(Scenes, BattleScreenDrawOrderAndPlaces)
{
  BattleRecord& b = battle();
  // The yellow bars start at x 110 and are one pixel wide per hit point: 250 ends at 109 + 250 =
  // 359 and 7 ends at 116. The gauge starts at 190, so 130 ends at 189 + 130 = 319, beyond the
  // frame's edge at 291.
  b.playerHP = 250, b.enemyHP = 7, b.playerGauge = 130;
  // All these values differ, so two counters drawn in each other's place would be noticed.
  b.counterCount = 1, b.justCount = 2, b.maxCombo = 3, b.combo = 4, b.maxDamage = 55, b.damage = 6;
  g_game.seconds = 42;
  // Only the player is moved; the enemy is expected at (176, 80), where the fixture leaves it.
  player().state.x = 150, player().state.y = 290;
  const int32_t orange = Rgb(255, 140, 0), yellow = Rgb(255, 255, 0);
  auto ftext = [](int32_t y, const char* text) { return FakeCall{"ftext", {505, y, kWhite}, text}; };
  auto control = [](int32_t y, const char* text) { return FakeCall{"text", {525, y, kWhite, 1}, text}; };
  std::vector<FakeCall> expected = {
    {"clear", {}, ""},
    {"graphic", {0, 0, g_game.groundImage, 1}, ""},
    Box(0, 0, 639, 39, kWhite),
    Box(500, 0, 639, 479, kBlack),
    {"text", {60, 0, Rgb(0, 0, 255), 1}, "1P HP"},
    {"text", {60, 20, Rgb(255, 0, 0), 1}, "2P HP"},
    Box(109, 1, 411, 18, orange),
    Box(110, 2, 359, 17, yellow),
    Box(109, 21, 411, 38, orange),
    Box(110, 22, 116, 37, yellow),
    Box(189, 429, 291, 451, Rgb(255, 105, 180)),
    Box(190, 430, 319, 449, Rgb(255, 20, 147)),  // past its frame after a just guard
    {"graphic", {150, 290, player().state.frame, 1}, ""},
    {"graphic", {176, 80, enemy().state.frame, 1}, ""},
    ftext(40, "タイム:42"),
    ftext(60, "カウンター:1"),
    ftext(80, "ジャスト　:2"),
    ftext(100, "最大コンボ:3"),
    ftext(120, "コンボ:4"),
    ftext(140, "最大ダメージ:55"),
    ftext(160, "ダメージ:6"),
    control(320, " 操作"),
    control(360, "A:小攻撃"),
    control(380, "S:大攻撃"),
    control(400, "D:防御"),
    control(440, "P:一時停止"),
    Present(),
  };
  std::vector<FakeCall> calls = Pass(DrawBattleScreen);
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], expected[i]) << "call " << i;
}

TEST_F(Scenes, FightEndsOnTheFrameThatDecidesIt)
{
  const struct {
    int32_t playerHP, enemyHP;
    GameScene scene;
  } kCases[] = {
    {300, 0, GameScene::Victory},
    {0, 300, GameScene::Defeat},
    {0, 0, GameScene::DrawnGame},
    {1, 1, GameScene::Battle},
  };
  for (const auto& c : kCases) {
    SetUp();
    g_game.scene = GameScene::Battle;
    // An odd tick again, so no hit changes the hit points set below and they alone decide the
    // scene.
    g_game.tick = 1;
    battle().playerHP = c.playerHP;
    battle().enemyHP = c.enemyHP;
    std::vector<FakeCall> calls = Pass(RunBattleScene);
    EXPECT_EQ(g_game.scene, c.scene);
    bool ended = c.scene != GameScene::Battle;
    std::vector<FakeCall> stops = Only(calls, {"stop"});
    // The test for an empty list comes first because back() may not be called on one, and a fight
    // that goes on may stop no sound at all.
    EXPECT_EQ(!stops.empty() && stops.back() == (FakeCall{"stop", {g_game.musicSound}, ""}), ended);
    EXPECT_EQ(calls.back().name, ended ? "stop" : "present");  // after the frame is shown
  }
}

// ---- Results -------------------------------------------------------------------------------

TEST_F(Scenes, VictoryShowsTheScoreOverTheFightAndGoesToNameEntry)
{
  g_game.scene = GameScene::Victory;
  g_game.seconds = 45;  // bonus 200
  battle().playerHP = 120, battle().enemyHP = 0, battle().maxDamage = 40;
  battle().maxCombo = 3, battle().justCount = 1, battle().counterCount = 2;
  // The sum is 200 + 40 + 10 * 6 + 120 = 420: the time bonus, the greatest damage, ten for each of
  // the three counts, and the hit points left.
  const int32_t score = 200 + 40 + 10 * (3 + 1 + 2) + 120;
  std::vector<FakeCall> calls = Pass(RunVictoryScene);
  // The whole list is compared, so a clear or a redrawn battle screen would fail: the text goes
  // over the picture already there.
  EXPECT_EQ(calls, (std::vector<FakeCall>{
                       {"text", {200, 240, kBlack, 1}, "　勝利！"},
                       {"ftext", {200, 260, kBlack}, "スコア:" + std::to_string(score)},
                       Present(), Present(), Wait(1000), WaitInput(), Wait(200)}));
  // The score has to be stored here before the battle record is reset, because the reset puts the
  // record's own score back to 0.
  EXPECT_EQ(g_game.scoreToPost, score);
  EXPECT_EQ(battle().score, 0);  // reset for the next fight
  EXPECT_EQ(battle().enemyHP, 300);
  EXPECT_EQ(g_game.scene, GameScene::NameEntry);
}

TEST_F(Scenes, DefeatAndDrawnGameReturnToTheTitle)
{
  const struct {
    void (*scene)();
    const char* text;
  } kCases[] = {{RunDefeatScene, "　敗北！"}, {RunDrawnGameScene, "引き分け！"}};
  for (const auto& c : kCases) {
    SetUp();
    // Set to 0 so that the 300 checked below can only come from the scene's reset.
    battle().playerHP = 0;
    std::vector<FakeCall> calls = Pass(c.scene);
    EXPECT_EQ(calls, (std::vector<FakeCall>{{"text", {200, 240, kBlack, 1}, c.text}, Present(), Wait(1000),
                                            WaitInput(), Wait(200)}));
    EXPECT_EQ(battle().playerHP, 300);
    EXPECT_EQ(g_game.scoreToPost, 0);
    EXPECT_EQ(g_game.scene, GameScene::Title);
  }
}

// A tap on ESC ends the game from inside any wait: the result's first wait, the key its
// input wait returns, the pause; and a game that is ending waits no further.
TEST_F(Scenes, EscapeDuringAWaitEndsTheGame)
{
  // With ESC already down, the first wait ends after 20 ms and the input wait is never reached.
  // When the input wait itself returns ESC, the Wait(200) that normally follows a result is left
  // out. The pause works the same way inside a battle.
  const struct {
    GameScene scene;
    void (*run)();
    std::set<int32_t> keysDown;
    int32_t inputKey;
    std::vector<FakeCall> waits;
  } kCases[] = {
      {GameScene::Defeat, RunDefeatScene, {kEscape}, 0, {Wait(20)}},
      {GameScene::DrawnGame, RunDrawnGameScene, {}, kEscape, {Wait(1000), WaitInput()}},
      {GameScene::Victory, RunVictoryScene, {}, kEscape, {Wait(1000), WaitInput()}},
      {GameScene::Battle, RunBattleScene, {kPause}, kEscape, {Wait(200), WaitInput()}},
  };
  for (const auto& c : kCases) {
    SetUp();
    g_game.scene = c.scene;
    g_fake.keysDown = c.keysDown;
    g_fake.inputKey = c.inputKey;
    EXPECT_EQ(Only(Pass(c.run), {"wait", "waitInput"}), c.waits) << (int)c.scene;
    EXPECT_EQ(g_game.quitRequested, 1) << (int)c.scene;
  }
}

// The scenes chained by the scene table: RETURN held from the title through the countdown,
// then a fight that the enemy's first hit decides.
TEST_F(Scenes, SceneTableChainsTheTitleToAFight)
{
  g_fake.keysDown = {kReturn};
  RunCurrentScene();
  EXPECT_EQ(g_game.scene, GameScene::Countdown);
  RunCurrentScene();
  EXPECT_EQ(g_game.scene, GameScene::Battle);
  g_fake.keysDown.clear();
  battle().playerHP = 1;
  // The limit keeps a fight that nobody wins from looping for ever; the check after the loop then
  // fails.
  for (int frame = 0; frame < 2000 && g_game.scene == GameScene::Battle; ++frame) RunCurrentScene();
  EXPECT_EQ(g_game.scene, GameScene::Defeat);
  RunCurrentScene();
  EXPECT_EQ(g_game.scene, GameScene::Title);
}

}  // namespace
