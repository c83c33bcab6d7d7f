// Where 3D models start and end with the engine; no model can be loaded yet.
#include "model/model.h"

void InitializeModelSystem() {}
void TerminateModelSystem() {}
