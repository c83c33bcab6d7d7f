// Images: pixel images, colour formats, loaders and conversions, and soft-image handles.
#pragma once
#include <cstdint>

int InitImageModule();
int TermImageModule();
int InitSoftImageHandles();
int TermSoftImageHandles();
int DeleteAllSoftImages();
