# The library's folders, each a subsystem. Every include of their headers, in
# the library and outside it, is written <tunepak/FOLDER/NAME.h>, as a host
# writes it against the installed headers: include/tunepak/ in the build tree
# links to the source folders, so that each header is one file however it is
# reached, and no folder of a host (its own sound/ or base/) can stand in for
# one of the library's.
set(TUNEPAK_LIBRARY_FOLDERS base samples loader writer sound player inspect api)
set(TUNEPAK_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${TUNEPAK_BUILD_INCLUDE_DIR}/tunepak)
foreach(folder IN LISTS TUNEPAK_LIBRARY_FOLDERS)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${TUNEPAK_BUILD_INCLUDE_DIR}/tunepak/${folder} SYMBOLIC)
endforeach()
# The C interface's header stands at the top: <tunepak/tunepak.h>.
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/api/tunepak.h ${TUNEPAK_BUILD_INCLUDE_DIR}/tunepak/tunepak.h SYMBOLIC)

# tunepak_component(NAME SOURCES...): one subsystem as an object library of
# the tunepak library. Its symbols are hidden unless a public header marks
# them TUNEPAK_API (base/export.h).
function(tunepak_component name)
  add_library(${name} OBJECT ${ARGN})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${TUNEPAK_BUILD_INCLUDE_DIR}>)
  target_link_libraries(${name} PRIVATE tunepak_warnings)
endfunction()
