// Movies: movie handles and their frames; started and ended with the engine.
#pragma once
#include <cstdint>

void BuildYuvTables();
int SetupMovieHandles();
int ShutdownMovieHandles();
int PauseAllMovies();
int ResumeAllMovies();
int IsMovieSystemReady();
