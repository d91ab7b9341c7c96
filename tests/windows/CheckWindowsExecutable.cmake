# cmake -DEXECUTABLE=FILE -DOBJDUMP=TOOL -P CheckWindowsExecutable.cmake
#
# Fails unless FILE is a 32-bit (i386) Windows console program whose imports
# are all DLLs of the system itself, so that it runs on a bare Windows with
# nothing installed beside it.
cmake_policy(VERSION 3.25)
set(system_dlls kernel32.dll msvcrt.dll winmm.dll)

execute_process(COMMAND file -b "${EXECUTABLE}" OUTPUT_VARIABLE kind RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot run `file` on ${EXECUTABLE}")
endif()
message(STATUS "${EXECUTABLE}: ${kind}")
if(NOT kind MATCHES "^PE32 executable \\(console\\) Intel 80386")
  message(FATAL_ERROR "not a PE32 console program for Intel 80386: ${kind}")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${EXECUTABLE}" OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the imports of ${EXECUTABLE} with ${OBJDUMP}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${EXECUTABLE}")
endif()
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll_lower)
  message(STATUS "imports ${dll}")
  if(NOT dll_lower IN_LIST system_dlls)
    message(FATAL_ERROR "imports ${dll}, which is not a system DLL")
  endif()
endforeach()
