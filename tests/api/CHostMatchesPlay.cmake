# The C host of examples/c_host renders MOD into a WAV file that is byte for
# byte tunepak-play's: cmake -DHOST=... -DPLAY=... -DMOD=... -DDIR=... -P this.
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${HOST} ${MOD} ${DIR}/host.wav RESULT_VARIABLE host_status)
execute_process(COMMAND ${PLAY} ${MOD} --wav ${DIR}/play.wav RESULT_VARIABLE play_status)
if(NOT host_status EQUAL 0 OR NOT play_status EQUAL 0)
  message(FATAL_ERROR "the C host answered ${host_status}, tunepak-play ${play_status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/host.wav ${DIR}/play.wav RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the C host's WAV differs from tunepak-play --wav's")
endif()
file(SIZE ${DIR}/host.wav size)
message(STATUS "the same ${size} bytes")
