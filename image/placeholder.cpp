// Stands in for the image module until it is built.
#include "image/image.h"

int InitImageModule() { return 0; }
int TermImageModule() { return 0; }
int InitSoftImageHandles() { return 0; }
int TermSoftImageHandles() { return -1; }
int DeleteAllSoftImages() { return -1; }
