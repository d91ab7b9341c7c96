# tunepak_component(NAME SOURCES...): one subsystem as an object library of the tunepak library.
function(tunepak_component name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(${name} PRIVATE tunepak_warnings)
endfunction()
