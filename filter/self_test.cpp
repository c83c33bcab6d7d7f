// The filters' start: a self test on the device that tells whether a filter pass may write the
// graphic it reads. It runs again whenever graphics starts in a new screen mode.
#include "filter/filter_local.h"
#include "graphics/device/device.h"
#include "graphics/graphics_services.h"
#include "image/image.h"

int32_t FilterSelfTestPassed;

namespace {

const uint8_t kSelfTestColors[4][3] = {{204, 168, 80}, {128, 100, 245}, {66, 222, 143}, {34, 255, 78}};

// Each written channel plus what Invert left there must be 255, give or take one.
bool SelfTestPixelsInverted(const PixelImage& written, const PixelImage& read)
{
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t c = 0; c < 3; ++c) {
      int32_t sum = written.pixels[i * written.pitch + 4 * i + c] + read.pixels[i * read.pitch + 4 * i + c];
      if (sum < 254 || sum > 256) return false;
    }
  return true;
}

// Inverts an 8 x 8 draw-able graphic in place with in-place passes allowed and reads it back:
// the flag stays set only when the device's filter pass gave the exact complements.
void InvertAndReadBack()
{
  int32_t graphic = MakeDrawableGraphic(8, 8, 0);
  PixelImage written = {}, read = {};
  if (graphic != -1 && CreateXrgb32Image(8, 8, &written) == 0 && CreateXrgb32Image(8, 8, &read) == 0) {
    ClearImageRect(&written, 0, 0, 8, 8);
    for (int32_t i = 0; i < 4; ++i) {
      uint8_t* p = written.pixels + i * written.pitch + 4 * i;
      p[0] = kSelfTestColors[i][2], p[1] = kSelfTestColors[i][1], p[2] = kSelfTestColors[i][0], p[3] = 255;
    }
    TransferImageKeepCopy(&written, nullptr, 0, 0, graphic);
    FilterSelfTestPassed = 1;
    FilterGraphic(graphic, FilterInvert);
    FilterSelfTestPassed = 0;
    PixelImage locked;
    RECT area = {0, 0, 8, 8};
    if (LockScreenPixels(&area, &locked, graphic, 1, 0) == 0) {
      CopyImageRect(0, 0, 8, 8, 0, 0, &locked, &read);
      UnlockScreenPixels();
      FilterSelfTestPassed = SelfTestPixelsInverted(written, read) ? 1 : 0;
    }
  }
  if (graphic != -1) DeleteGraphic(graphic);
  ReleaseImage(&written);
  ReleaseImage(&read);
}

int RunFilterSelfTest()
{
  FilterSelfTestPassed = 0;
  if (AreProgrammableShadersInUse()) InvertAndReadBack();
  return 0;
}

}  // namespace

int StartGraphicFilters()
{
  const DeviceListener filters = {nullptr, nullptr, nullptr, RunFilterSelfTest, nullptr};
  SetDeviceListener(kDeviceListenerFilters, &filters);
  return RunFilterSelfTest();
}

int GetInPlaceFilterFlag() { return FilterSelfTestPassed; }
