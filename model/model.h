// 3D models: model base and instance handles, their textures and physics objects, and the
// vertex and index buffers that survive a device loss. Nothing in this program loads a model.
#pragma once
#include <cstdint>

void InitializeModelSystem();          // registers handle types 13 and 14, with a device only
void TerminateModelSystem();           // deletes every instance and base, unregisters the types
int DeleteAllModelInstances();         // the handle manager's result
int DeleteAllModelBases();
int RecreateModelTextures();           // after the device was rebuilt; -1 without the model types
int ReleaseAllModelVertexBuffers();    // before the device goes; 0
int SetupAllModelVertexBuffers(void* workerToken);  // after the device is back; -1 without the types
