// The kernel table: every combination the frames can ask for has a loop, and combinations
// share a loop only where they give the same pixels.
#include "softrender_fixture.h"
#include "softrender/raster_local.h"
#include <set>
#include <string>

namespace {

bool SameKey(const KernelKey& a, const KernelKey& b)
{
  return a.path == b.path && a.is32 == b.is32 && a.source == b.source && a.mode == b.mode && a.blend == b.blend &&
         a.bright == b.bright && a.transparent == b.transparent && a.fast == b.fast;
}

TEST(KernelTable, EveryCombinationHasALoop)
{
  std::set<std::string> names;
  std::set<KernelFunc> loops;
  for (int i = 0; i < kKernelCount; i++) {
    char name[96];
    KernelName(i, name, sizeof(name));
    KernelKey key = KernelKeyOf(i);
    ASSERT_EQ(i, KernelIndex(key)) << name;
    KernelFunc loop = GetKernel(i);
    ASSERT_NE(nullptr, loop) << "missing loop " << name;
    KernelKey canonical = CanonicalKernelKey(key);
    EXPECT_EQ(loop, GetKernel(KernelIndex(canonical))) << name;
    EXPECT_TRUE(SameKey(canonical, CanonicalKernelKey(canonical))) << name;
    if (SameKey(key, canonical)) {
      names.insert(name);
      loops.insert(loop);
    }
  }
  // Distinct canonical keys are distinct loops with distinct names.
  EXPECT_EQ(names.size(), loops.size());
  EXPECT_EQ(nullptr, GetKernel(kKernelCount));
}

TEST(KernelTable, FastLoopsExistOnlyWhereTheyDiffer)
{
  KernelKey add32 = {kPathPlain, 1, kSrcDirect, kModeAdd, 0, 0, 1, kFastMmx};
  EXPECT_TRUE(SameKey(add32, CanonicalKernelKey(add32)));
  KernelKey sub32 = {kPathPlain, 1, kSrcPalette, kModeSub, 0, 0, 0, kFastOn};
  EXPECT_EQ(kFastNone, CanonicalKernelKey(sub32).fast);  // the same pixels as the general loop
  KernelKey half16 = {kPathPlain, 0, kSrcDirect, kModeAlpha, 0, 0, 0, kFastMmx};
  EXPECT_EQ(kFastOn, CanonicalKernelKey(half16).fast);
  KernelKey withBright = {kPathPlain, 1, kSrcDirect, kModeAdd, 0, 1, 0, kFastOn};
  EXPECT_EQ(kFastNone, CanonicalKernelKey(withBright).fast);
  KernelKey runLength = {kPathRunLength, 1, kSrcDirect, kModeAdd, 0, 0, 0, kFastMmx};
  EXPECT_EQ(kFastNone, CanonicalKernelKey(runLength).fast);
  EXPECT_EQ(1, CanonicalKernelKey(runLength).transparent);
  KernelKey stretchSub = {kPathStretch, 1, kSrcDirect, kModeSub, 0, 0, 1, kFastMmx};
  EXPECT_EQ(kFastMmx, CanonicalKernelKey(stretchSub).fast);
  KernelKey stretchAdd = {kPathStretch, 1, kSrcDirect, kModeAdd, 0, 0, 1, kFastMmx};
  EXPECT_EQ(kFastNone, CanonicalKernelKey(stretchAdd).fast);
}

// The rasteriser's span table: a loop for every key; flat-colour keys share one loop per
// layout and mode, whatever their texel-only modifiers say.
TEST(SpanKernelTable, EveryCombinationHasALoop)
{
  std::set<std::string> names;
  std::set<SpanFunc> loops;
  for (int i = 0; i < kSpanKernelCount; i++) {
    char name[96];
    SpanKernelName(i, name, sizeof(name));
    RasterKey key = SpanKernelKeyOf(i);
    ASSERT_EQ(i, SpanKernelIndex(key)) << name;
    SpanFunc loop = GetSpanKernel(i);
    ASSERT_NE(nullptr, loop) << "missing loop " << name;
    int canonical = SpanKernelIndex(CanonicalSpanKey(key));
    EXPECT_EQ(loop, GetSpanKernel(canonical)) << name;
    if (canonical == i) {
      names.insert(name);
      loops.insert(loop);
    }
  }
  EXPECT_EQ(names.size(), loops.size());
  EXPECT_EQ((size_t)(2 * 2 * kSrcCount * kModeCount * 8 + 2 * kModeCount), loops.size());
  EXPECT_EQ(nullptr, GetSpanKernel(kSpanKernelCount));
}

}  // namespace
