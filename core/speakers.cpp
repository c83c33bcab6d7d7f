// The usual speakers of a count of channels, which the sound module's buffers and the dshow
// module's sound rule both place channels by.
#include "core/core.h"
#include <mmreg.h>
#include <iterator>

namespace {

// The usual speakers by channel count: the front's left and right, then the centre (3), the
// back's instead (quad), both (5), the bass (5.1); 7 puts the bass and a back centre between the
// centre and the sides, 8 the sides behind 5.1 (7.1).
const uint32_t kFront = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT, kBack = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
const uint32_t kCentre = SPEAKER_FRONT_CENTER, kBass = SPEAKER_LOW_FREQUENCY, kSides = SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
const uint32_t kUsualSpeakers[] = {0,
                                   kCentre,
                                   kFront,
                                   kFront | kCentre,
                                   kFront | kBack,
                                   kFront | kCentre | kBack,
                                   kFront | kCentre | kBass | kBack,
                                   kFront | kCentre | kBass | SPEAKER_BACK_CENTER | kSides,
                                   kFront | kCentre | kBass | kBack | kSides};

}  // namespace

uint32_t UsualSoundSpeakers(uint32_t channels)
{
  return channels < std::size(kUsualSpeakers) ? kUsualSpeakers[channels] : 0;
}
