# The outside host: builds against the installed tree through pkg-config.
set(_host_flags)
if(VEK_SANITIZE)
  set(_host_flags -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined -g)
endif()
add_test(NAME outside_host
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/host/run_host_test.sh" "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}" ${_host_flags})
set_tests_properties(outside_host PROPERTIES TIMEOUT 600 RUN_SERIAL FALSE)
