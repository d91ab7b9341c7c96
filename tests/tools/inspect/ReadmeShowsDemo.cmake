# Fails unless README.md shows, line for line, what tunepak-inspect prints for
# the demo module, for its converted file and for both at once (the expected
# outputs).
file(READ ${SOURCE_DIR}/README.md readme)
foreach(expected demo.mod.txt demo.tpk.txt demo-table.txt)
  file(STRINGS ${SOURCE_DIR}/tests/tools/inspect/expected/${expected} lines)
  foreach(line IN LISTS lines)
    string(FIND "${readme}" "${line}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README.md does not show this line of ${expected}:\n${line}")
    endif()
  endforeach()
endforeach()
