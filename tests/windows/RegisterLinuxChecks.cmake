# Included by CTest (TEST_INCLUDE_FILES) in the Windows build: registers every
# case of the Linux check programs as a test of its own, the way
# gtest_discover_tests does for a program of the build itself, but without
# the cross-compiling emulator, since these programs are native.
#
# The caller sets TUNEPAK_LINUX_CHECKS to a list of entries
# "PROGRAM|TIMEOUT|SERIAL|LABEL" and TUNEPAK_LINUX_CHECKS_DIR to the working
# directory.
foreach(entry IN LISTS TUNEPAK_LINUX_CHECKS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 program)
  list(GET fields 1 timeout)
  list(GET fields 2 serial)
  list(GET fields 3 label)
  get_filename_component(program_name "${program}" NAME)
  if(NOT EXISTS "${program}")
    add_test("${program_name}_NOT_BUILT" "${program}")
    continue()
  endif()
  execute_process(COMMAND "${program}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 30)
  if(NOT listed EQUAL 0)
    add_test("${program_name}_CANNOT_LIST_TESTS" "${program}" --gtest_list_tests)
    continue()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
    if(line MATCHES "^  ([^ ].*)$")
      set(name "${suite}${CMAKE_MATCH_1}")
      add_test("${name}" "${program}" "--gtest_filter=${name}")
      set_tests_properties("${name}" PROPERTIES
        WORKING_DIRECTORY "${TUNEPAK_LINUX_CHECKS_DIR}" TIMEOUT "${timeout}"
        RUN_SERIAL "${serial}" LABELS "${label}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    elseif(line MATCHES "^([^ ].*\\.)$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
