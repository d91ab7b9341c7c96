# Cross build for 32-bit Windows (i686) with mingw-w64, posix thread flavour.
#
# The posix flavour is the one whose libstdc++ has std::thread and std::mutex.
# Everything is linked statically, so the programs import only the system's
# own DLLs (KERNEL32, msvcrt, WINMM) and start under wine without any
# compiler runtime DLL beside them.
#
# Programs built here run through scripts/windows/wine-run, which CTest and
# gtest_discover_tests use as the cross-compiling emulator.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TUNEPAK_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TUNEPAK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TUNEPAK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TUNEPAK_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TUNEPAK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: libgcc, libstdc++ and winpthread go into every executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_tunepak_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_tunepak_root}/scripts/windows/wine-run")
  unset(_tunepak_root)
endif()
