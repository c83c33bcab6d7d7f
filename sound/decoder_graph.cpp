// MP3 decoded whole by a DirectShow graph (filled in with the filter layer).
#include "sound/sound_local.h"

int OpenMp3GraphDecoder(SoundDecoder*) { return -1; }
