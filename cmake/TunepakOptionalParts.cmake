# The parts of the build that need more than a C++ compiler and CMake: the
# tests (GoogleTest and GoogleMock), the benchmarks (Google Benchmark) and live
# sound on a platform's audio system. Each is built when what it needs is
# found; otherwise it is skipped with a one-line note, and the converter, the
# library and the tools are built all the same. With TUNEPAK_STRICT a part
# that is switched on but cannot be built stops the configuration instead, as
# the test, sanitize and windows-test presets and CI want.

# tunepak_part_missing(PART REASON HINT): PART cannot be built because of REASON;
# HINT says how to get it.
function(tunepak_part_missing part reason hint)
  if(TUNEPAK_STRICT)
    message(FATAL_ERROR "${part}: ${reason} (TUNEPAK_STRICT is ON); ${hint}")
  endif()
  message(STATUS "${part} skipped: ${reason}; ${hint}")
endfunction()

# GoogleTest for the tests: sets TUNEPAK_HAVE_GTEST in the caller's scope and,
# when found, the targets GTest::gtest, GTest::gtest_main and GTest::gmock.
macro(tunepak_find_gtest)
  set(TUNEPAK_HAVE_GTEST OFF)
  if(CMAKE_CROSSCOMPILING)
    # Cross builds compile GoogleTest from its sources.
    if(EXISTS /usr/src/googletest/CMakeLists.txt)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
        add_library(GTest::gmock ALIAS gmock)
      endif()
      set(TUNEPAK_HAVE_GTEST ON)
    else()
      tunepak_part_missing("Tests" "no GoogleTest sources in /usr/src/googletest"
        "apt-get install googletest")
    endif()
  else()
    find_package(GTest QUIET)
    if(GTest_FOUND AND TARGET GTest::gmock)
      set(TUNEPAK_HAVE_GTEST ON)
    elseif(GTest_FOUND)
      tunepak_part_missing("Tests" "GoogleMock not found" "apt-get install libgmock-dev")
    else()
      tunepak_part_missing("Tests" "GoogleTest not found" "apt-get install libgtest-dev libgmock-dev")
    endif()
  endif()
endmacro()

# Google Benchmark for the benchmarks: sets TUNEPAK_HAVE_BENCHMARK.
macro(tunepak_find_benchmark)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    set(TUNEPAK_HAVE_BENCHMARK ON)
  else()
    set(TUNEPAK_HAVE_BENCHMARK OFF)
    tunepak_part_missing("Benchmarks" "Google Benchmark not found" "apt-get install libbenchmark-dev")
  endif()
endmacro()
