# Fails when a program imports a DLL that Windows itself does not have (every library it
# needs beyond those is linked in). Run as: cmake -DOBJDUMP=... -DPROGRAM=... -P check_imports.cmake
cmake_minimum_required(VERSION 3.20)
set(system_dlls advapi32.dll comctl32.dll comdlg32.dll d3d9.dll dsound.dll gdi32.dll imm32.dll kernel32.dll
    msacm32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll user32.dll version.dll winmm.dll ws2_32.dll)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${dump}")
foreach(entry ${entries})
  string(REGEX REPLACE "DLL Name: *" "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which Windows does not have")
  endif()
endforeach()
