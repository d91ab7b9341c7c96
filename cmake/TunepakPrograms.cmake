# How the programs are linked. Each runs as a fresh process for every file,
# so its start counts: the dynamic loader mapping and relocating the C and C++
# runtimes took as long as converting a 400 KB module.
#
# TUNEPAK_PROGRAMS_STANDALONE is on where a program can carry the runtimes in
# itself: GCC or Clang on a system other than Windows and the web, and no
# sanitizer (their runtimes expect shared ones). The programs link the
# library's parts statically whichever form of it is installed.
set(TUNEPAK_PROGRAMS_STANDALONE OFF)
if(NOT WIN32 AND NOT EMSCRIPTEN AND NOT TUNEPAK_SANITIZE AND NOT TUNEPAK_TSAN
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(TUNEPAK_PROGRAMS_STANDALONE ON)
endif()

# Every function and datum in a section of its own, so that a program linked
# from the library's parts keeps only what it calls: tunepak-play then has
# no stream or locale code of the C++ runtime to map and relocate at its
# start (a third of its text, and two thirds of its relocations). The
# installed static library gives a host's linker the same choice.
if(TUNEPAK_PROGRAMS_STANDALONE)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# tunepak_link_runtime_in(TARGET): TARGET carries the C++ runtime and the
# compiler's support library itself, and keeps of them only the sections it
# uses, so that of the runtimes only the C library is loaded at its start (a
# program that loads a library at run time, as live sound does, cannot be
# wholly static with glibc). Does nothing unless TUNEPAK_PROGRAMS_STANDALONE.
function(tunepak_link_runtime_in target)
  if(TUNEPAK_PROGRAMS_STANDALONE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()
