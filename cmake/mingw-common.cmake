# Shared by both mingw toolchain files: compilers, search roots and the static runtime.
set(CMAKE_C_COMPILER ${QOVRA_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOVRA_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QOVRA_TRIPLE}-windres)
set(CMAKE_AR ${QOVRA_TRIPLE}-gcc-ar-posix)
set(CMAKE_RANLIB ${QOVRA_TRIPLE}-gcc-ranlib-posix)

# QOVRA_DEPS points at the prefix the set-up script cross-built the libraries into.
if(DEFINED ENV{QOVRA_DEPS} AND NOT QOVRA_DEPS)
  set(QOVRA_DEPS $ENV{QOVRA_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QOVRA_TRIPLE} ${QOVRA_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No extra DLLs next to the exe: the language runtimes and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
