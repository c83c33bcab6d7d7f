// Stands in for the parts of graphics not built yet: masks (no mask is ever created) and the
// graphic handles with their loading.
#include "graphics/graphics.h"

int SetMaskActive(int32_t) { return -1; }
int GetMaskRequest() { return 0; }
int32_t LoadGraphicFile(const char*, int32_t) { return -1; }
int32_t DeriveGraphic(int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }
