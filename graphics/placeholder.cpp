// Stands in for the masks, which are not built yet (no mask is ever created).
#include "graphics/graphics.h"

int SetMaskActive(int32_t) { return -1; }
int GetMaskRequest() { return 0; }
