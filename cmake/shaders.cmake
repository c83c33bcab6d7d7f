# Shader blocks: shaderpack assembles the sources a manifest lists (under Wine, with the
# platform's shader assembler) and packs them into one LzBlock compiled into the program.
# The tool is always a 64-bit program: the 32-bit build cannot run its own output here, so
# it builds the tool with the 64-bit compiler and makes the same blocks.
set(QOVRA_SHADERPACK_SOURCES ${CMAKE_SOURCE_DIR}/tools/shaderpack/shaderpack.cpp
  ${CMAKE_SOURCE_DIR}/tools/qva/qva_writer.cpp ${CMAKE_SOURCE_DIR}/tools/qva/lz_block_encoder.cpp)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  add_executable(shaderpack ${QOVRA_SHADERPACK_SOURCES})
  target_include_directories(shaderpack PRIVATE ${CMAKE_SOURCE_DIR})
  set(QOVRA_SHADERPACK_EXE $<TARGET_FILE:shaderpack>)
else()
  set(QOVRA_SHADERPACK_EXE ${CMAKE_BINARY_DIR}/shaderpack64.exe)
  add_custom_command(OUTPUT ${QOVRA_SHADERPACK_EXE}
    COMMAND x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -I${CMAKE_SOURCE_DIR} ${QOVRA_SHADERPACK_SOURCES}
            -static -static-libgcc -static-libstdc++ -o ${QOVRA_SHADERPACK_EXE}
    DEPENDS ${QOVRA_SHADERPACK_SOURCES} VERBATIM)
  add_custom_target(shaderpack DEPENDS ${QOVRA_SHADERPACK_EXE})
endif()

# qovra_pack_shaders(target manifest symbol): the block becomes `symbol` and `symbol`Size.
function(qovra_pack_shaders target manifest symbol)
  get_filename_component(folder ${manifest} DIRECTORY)
  file(GLOB sources ${folder}/*.psh ${folder}/*.vsh)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${QOVRA_SHADERPACK_EXE} ${manifest} ${out} ${symbol}
    DEPENDS ${manifest} ${sources} shaderpack ${QOVRA_SHADERPACK_EXE} VERBATIM)
  # The command belongs to a target of this folder, so it waits for the tool.
  add_custom_target(${symbol}Pack DEPENDS ${out})
  add_dependencies(${target} ${symbol}Pack)
  target_sources(${target} PRIVATE ${out})
endfunction()
