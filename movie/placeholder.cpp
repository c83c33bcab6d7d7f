// Where movies start and end with the engine; no movie can be opened yet.
#include "movie/movie.h"

void BuildYuvTables() {}
int SetupMovieHandles() { return 0; }
int ShutdownMovieHandles() { return -1; }
int PauseAllMovies() { return -1; }
int ResumeAllMovies() { return -1; }
int IsMovieSystemReady() { return 0; }
