# The cross-built libraries (see tools/deps.sh) as imported targets.
set(QOVRA_DEPS "$ENV{QOVRA_DEPS}" CACHE PATH "Prefix of the cross-built libraries")
if(NOT QOVRA_DEPS OR NOT EXISTS "${QOVRA_DEPS}/lib")
  message(FATAL_ERROR "QOVRA_DEPS must name the prefix built by tools/deps.sh")
endif()

# qovra_import(target header LIBS lib... [DEPS target...] [OPTIONAL]): an OPTIONAL library that
# is missing makes no target, and whoever uses it asks if(TARGET ...).
function(qovra_import name header)
  cmake_parse_arguments(ARG "OPTIONAL" "" "LIBS;DEPS" ${ARGN})
  set(paths "")
  foreach(lib ${ARG_LIBS})
    unset(QOVRA_LIB_${lib} CACHE)  # a rebuilt prefix moves: never reuse an old path
    # The static archive first: the import library of a DLL Windows does not have (zlib1.dll) must not win.
    find_library(QOVRA_LIB_${lib} NAMES lib${lib}.a ${lib} PATHS ${QOVRA_DEPS}/lib /usr/${QOVRA_TRIPLE}/lib NO_DEFAULT_PATH)
    if(NOT QOVRA_LIB_${lib} AND ARG_OPTIONAL)
      message(STATUS "${lib} is not in ${QOVRA_DEPS}: the benchmarks run without it")
      return()
    elseif(NOT QOVRA_LIB_${lib})
      message(FATAL_ERROR "${lib} is not in ${QOVRA_DEPS}: run tools/setup.sh")
    endif()
    list(APPEND paths ${QOVRA_LIB_${lib}})
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QOVRA_DEPS}/include;${QOVRA_DEPS}/include/${header}"
    INTERFACE_LINK_LIBRARIES "${paths};${ARG_DEPS}")
endfunction()

qovra_import(dep::zlib "" LIBS z)
qovra_import(dep::png "" LIBS png16 DEPS dep::zlib)
qovra_import(dep::jpeg "" LIBS jpeg)
qovra_import(dep::vorbisfile "" LIBS vorbisfile vorbis ogg)
qovra_import(dep::theora "" LIBS theoradec ogg)
qovra_import(dep::bullet bullet LIBS BulletDynamics BulletCollision LinearMath)
if(QOVRA_TESTS)
  qovra_import(dep::gtest "" LIBS gmock gtest)  # main is the tests' own (tests/support)
  # The benchmarks' references only: nothing that ships links these, and a set-up that could
  # not build them still builds everything else.
  qovra_import(dep::lz4 "" LIBS lz4 OPTIONAL)
  qovra_import(dep::pixman pixman-1 LIBS pixman-1 OPTIONAL)
endif()
