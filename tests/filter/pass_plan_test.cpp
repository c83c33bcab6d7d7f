// The shader passes' decisions: pass counts and the work flag, the render target of each pass
// with the work texture's side and slot, and the shader a channel selection uses.
#include "filter_fixture.h"
#include <string>

namespace {

// Two passes do not by themselves force the work texture: Hsb runs two passes with the flag clear,
// while Gauss sets it even where in-place passes are allowed.
TEST(FilterPassPlan, PassCountsAndWorkFlag)
{
  struct Case { int32_t blendFlag, type, hsbMode, x1, destX, inPlace, shaders, passes, work; } cases[] = {
      {0, FilterInvert, 0, 0, 0, 1, 1, 1, 0},   // in place, rendered directly
      {0, FilterInvert, 0, 0, 0, 0, 1, 1, 1},   // no in-place passes on this device
      {0, FilterInvert, 0, 3, 0, 1, 1, 1, 1},   // the source moves
      {0, FilterGauss, 0, 0, 0, 1, 1, 2, 1},
      {0, FilterHsb, 0, 0, 0, 1, 1, 2, 0},
      {0, FilterHsb, 1, 0, 0, 1, 1, 1, 0},      // hue lock in one pass
      {0, FilterGauss, 0, 0, 0, 1, 0, 1, 1},    // without shaders every type is one pass
      {1, BlendTypeAddAlphaCh, 0, 0, 0, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    FilterJob job = {};
    // Fields not listed in a row stay zero, so source and destination differ only when x1 and
    // destX do; x1 = 3 against destX = 0 is enough to raise the work flag.
    job.blendFlag = c.blendFlag, job.type = c.type, job.args.hsbMode = c.hsbMode, job.x1 = c.x1, job.destX = c.destX;
    FilterPassPlan plan = PlanFilterPasses(&job, c.inPlace, c.shaders);
    EXPECT_EQ(c.passes, plan.passes) << c.type << " mode " << c.hsbMode;
    EXPECT_EQ(c.work, plan.workFlag) << c.type << " x1 " << c.x1 << " in place " << c.inPlace;
  }
}

TEST(FilterPassPlan, RenderTargets)
{
  // Neighbouring rows mostly flip one input, so a failure points at the rule that broke. The side
  // comes from the job's size and not from the texture's: 100 x 30 gives 128 even when the texture
  // is 512 x 512. Slots alternate because a pass cannot render into the texture it samples: Gauss
  // writes slot 0, then reads it while writing slot 1. A derived source is copied into the slot
  // the pass does not render to.
  struct Case {
    const char* what;
    PassTargetQuery q;
    PassTarget want;
  } cases[] = {
      {"one pass in place", {0, 1, 0, 1, 1, 1, 8, 8, 8, 8}, {0, 0, 0, 0, 0, 0}},
      {"one pass, in place not allowed", {0, 1, 1, 1, 1, 1, 8, 8, 8, 8}, {1, 8, 1, 0, 0, 0}},
      {"Gauss in place, pass 0", {0, 2, 1, 1, 1, 1, 100, 30, 128, 64}, {1, 128, 0, 0, 0, 0}},
      {"Gauss in place, pass 1", {1, 2, 1, 1, 1, 1, 100, 30, 128, 64}, {1, 128, 1, 0, 0, 0}},
      {"Gauss into another graphic, last pass", {1, 2, 1, 0, 1, 1, 100, 30, 128, 64}, {0, 0, 0, 0, 0, 0}},
      {"destination not draw-able", {0, 1, 0, 0, 0, 1, 5, 3, 8, 4}, {1, 8, 1, 0, 0, 0}},
      {"derived source is copied first", {0, 1, 0, 0, 0, 0, 100, 30, 512, 512}, {1, 128, 1, 1, 128, 0}},
      {"derived source, in place", {0, 2, 1, 1, 1, 0, 3, 3, 512, 512}, {1, 4, 0, 1, 4, 1}},
  };
  for (const Case& c : cases) {
    PassTarget t = ChoosePassTarget(c.q);
    EXPECT_EQ(c.want.useWork, t.useWork) << c.what;
    EXPECT_EQ(c.want.side, t.side) << c.what;
    EXPECT_EQ(c.want.slot, t.slot) << c.what;
    EXPECT_EQ(c.want.copyIn, t.copyIn) << c.what;
    EXPECT_EQ(c.want.copySide, t.copySide) << c.what;
    EXPECT_EQ(c.want.copySlot, t.copySlot) << c.what;
  }
  // The longer of the two sizes is rounded up to a power of two: 640 and 1024 give 1024. Zero
  // sizes still give 1, and 40000 stops at 32768, so the side can be smaller than the size asked
  // for.
  EXPECT_EQ(1, PowerOfTwoSide(1, 0));
  EXPECT_EQ(1, PowerOfTwoSide(0, 0));
  EXPECT_EQ(1024, PowerOfTwoSide(640, 1024));
  EXPECT_EQ(32768, PowerOfTwoSide(40000, 1));
}

TEST(FilterPassPlan, ChannelSelectionShaders)
{
  // A table index reads the four selectors as base-4 digits: {2, 1, 0, 3} is 2 * 64 + 1 * 16 + 0 *
  // 4 + 3 = 147. Exchange swaps the two sources, which moves each selector by four: {4, 5, 6, 3}
  // becomes {0, 1, 2, 7}, and the file is then picked from the swapped values.
  struct Case { int32_t s[4]; int32_t table; const char* file; int32_t exchange; int32_t constants[4]; } cases[] = {
      {{2, 1, 0, 3}, 147, "", 0, {2, 1, 0, 3}},
      {{4, 5, 6, 7}, 27, "", 1, {0, 1, 2, 3}},
      {{5, 5, 5, 0}, -1, "RGBAMix_SGSGSGBR.pso", 1, {1, 1, 1, 4}},
      {{1, 1, 1, 6}, -1, "RGBAMix_SGSGSGBB.pso", 0, {1, 1, 1, 6}},
      {{0, 1, 2, 5}, -1, "RGBAMix_SRSGSBBG.pso", 0, {0, 1, 2, 5}},
      {{4, 5, 6, 3}, -1, "RGBAMix_SRSGSBBA.pso", 1, {0, 1, 2, 7}},
      {{3, 3, 3, 4}, -1, "RGBAMix_Base.pso", 0, {3, 3, 3, 4}},
      {{0, 5, 2, 1}, -1, "RGBAMix_Base.pso", 0, {0, 5, 2, 1}},
      {{6, 6, 6, 9}, -1, "RGBAMix_Base.pso", 1, {2, 2, 2, 13}},
  };
  for (const Case& c : cases) {
    RgbaMixChoice choice;
    ChooseRgbaMixShader(c.s, &choice);
    std::string name = std::to_string(c.s[0]) + std::to_string(c.s[1]) + std::to_string(c.s[2]) + std::to_string(c.s[3]);
    // Exactly one of the two answers is set in each row: a table index with an empty file name, or
    // a file with index -1.
    EXPECT_EQ(c.table, choice.tableIndex) << name;
    EXPECT_STREQ(c.file, choice.file) << name;
    EXPECT_EQ(c.exchange, choice.exchange) << name;
    for (int i = 0; i < 4; i++) EXPECT_EQ(c.constants[i], choice.selectors[i]) << name << " selector " << i;
  }
}

}  // namespace
