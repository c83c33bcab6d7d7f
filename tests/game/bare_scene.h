// One frame as the engine's device saw it, drawn again on a Direct3D 9 device of our own with
// nothing between the program and the platform: the floor for the same scene (the same
// textures, quads, state changes and one present, with the engine's device settings).
#pragma once

// Watches the engine's device calls from start-up on; call before StartEngine.
void WatchEngineDevice();
// Records the calls that drawFrame makes (it must present once) and stops watching.
void RecordEngineFrame(void (*drawFrame)());
// A window and a device with the engine's present parameters, in the state the engine's device
// was in before the recorded frame, with copies of the textures the frame used. -1 on failure.
int OpenBareDevice();
void DrawBareFrame();  // the recorded frame and one present
void CloseBareDevice();
// Engine presents and paints of the engine's window since the last call, counted after recording.
void TakeEngineFrameCounts(int* presents, int* paints);
