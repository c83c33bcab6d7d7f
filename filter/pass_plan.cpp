// The decisions of the shader passes that need no device: how many passes a type runs, which
// render target each pass writes (the destination or a cached power-of-two work texture), and
// which compiled shader a channel selection uses.
#include "filter/filter_local.h"
#include <cstdio>

namespace {

// Passes per filter type and whether a work texture is required; every blend has one pass.
const struct { int8_t passes, work; } FilterPassTable[10] = {
    {1, 0}, {2, 1}, {1, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0},
};

const char kChannelLetters[4] = {'R', 'G', 'B', 'A'};

bool AllIn(const int32_t s[4], int32_t lo, int32_t hi)
{
  for (int i = 0; i < 4; i++)
    if (s[i] < lo || s[i] > hi) return false;
  return true;
}

void UseTableEntry(RgbaMixChoice* choice)
{
  const int32_t* s = choice->selectors;
  choice->tableIndex = ((s[0] * 4 + s[1]) * 4 + s[2]) * 4 + s[3];
}

void UseChannelFile(RgbaMixChoice* choice)
{
  const int32_t* s = choice->selectors;
  snprintf(choice->file, sizeof choice->file, "RGBAMix_S%cS%cS%cB%c.pso", kChannelLetters[s[0]],
           kChannelLetters[s[1]], kChannelLetters[s[2]], kChannelLetters[s[3] - 4]);
}

// Source and blend graphic change places: every selector names the other image's channel.
void Exchange(RgbaMixChoice* choice, int32_t colourDelta, int32_t alphaDelta)
{
  for (int i = 0; i < 3; i++) choice->selectors[i] += colourDelta;
  choice->selectors[3] += alphaDelta;
  choice->exchange = 1;
}

}  // namespace

int32_t PowerOfTwoSide(int32_t width, int32_t height)
{
  int32_t larger = width > height ? width : height, side = 1;
  while (side < larger && side < (1 << 15)) side <<= 1;
  return side;
}

FilterPassPlan PlanFilterPasses(const FilterJob* job, int32_t inPlaceFlag, int32_t shadersInUse)
{
  FilterPassPlan plan = {1, 0};
  if (!job->blendFlag) {
    plan.passes = job->type == FilterHsb && job->args.hsbMode == 1 ? 1 : FilterPassTable[job->type].passes;
    plan.workFlag = FilterPassTable[job->type].work;
  }
  if (job->x1 != job->destX || job->y1 != job->destY || !inPlaceFlag) plan.workFlag = 1;
  if (!shadersInUse) plan.passes = 1;
  return plan;
}

PassTarget ChoosePassTarget(const PassTargetQuery& q)
{
  PassTarget t = {};
  bool a = (q.workFlag && q.sourceIsDest) || !q.destDrawable;
  bool b = q.workFlag && q.pass % 2 == q.passes % 2;
  t.copyIn = q.pass == 0 && !q.sourceWholeTexture;
  if (!a && !b) return t;
  t.useWork = 1;
  t.side = t.copyIn ? PowerOfTwoSide(q.sourceWidth, q.sourceHeight) : PowerOfTwoSide(q.textureWidth, q.textureHeight);
  t.slot = a && !b ? 1 : 0;
  if (t.copyIn) {
    t.copySide = PowerOfTwoSide(q.sourceWidth, q.sourceHeight);
    t.copySlot = t.slot == 0 ? 1 : 0;
  }
  return t;
}

// Dedicated shaders first: a table entry for one image's channels, a file for a replicated
// channel or plain RGB with the other image's alpha; the general shader reads its selection
// from constants.
void ChooseRgbaMixShader(const int32_t selectors[4], RgbaMixChoice* choice)
{
  *choice = RgbaMixChoice();
  choice->tableIndex = -1;
  int32_t* s = choice->selectors;
  for (int i = 0; i < 4; i++) s[i] = selectors[i];
  if (AllIn(s, 4, 7)) Exchange(choice, -4, -4);
  if (AllIn(s, 0, 3)) return UseTableEntry(choice);
  bool replicated = s[0] == s[1] && s[1] == s[2];
  if (replicated && s[0] >= 4 && s[0] <= 6) Exchange(choice, -4, 4);
  bool foreignAlpha = s[3] >= 4 && s[3] <= 7;
  if (replicated && s[0] >= 0 && s[0] <= 2 && foreignAlpha) return UseChannelFile(choice);
  if (s[0] == 4 && s[1] == 5 && s[2] == 6 && s[3] >= 0 && s[3] <= 3) Exchange(choice, -4, 4);
  if (s[0] == 0 && s[1] == 1 && s[2] == 2 && s[3] >= 4 && s[3] <= 7) return UseChannelFile(choice);
  snprintf(choice->file, sizeof choice->file, "RGBAMix_Base.pso");
}
