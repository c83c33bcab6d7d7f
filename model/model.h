// 3D models: model base and instance handles; started and ended with the engine.
#pragma once

void InitializeModelSystem();
void TerminateModelSystem();
