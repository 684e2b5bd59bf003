# The test module: a tiny component module that the platform tests register
# with the built vekregsvr, create objects of and unload. It stays out of the
# build's module folder and out of the install.
vek_module(vektestmodule NO_INSTALL "${CMAKE_CURRENT_SOURCE_DIR}/testmodule/testmodule.cpp")
set_target_properties(vektestmodule PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/testmodule")
target_include_directories(vektestmodule PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/testmodule")

if(TARGET platform_tests)
  add_dependencies(platform_tests vektestmodule vekregsvr)
  target_include_directories(platform_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/testmodule")
  target_compile_definitions(platform_tests PRIVATE
    VEK_TEST_MODULE="$<TARGET_FILE:vektestmodule>"
    VEK_REGSVR="$<TARGET_FILE:vekregsvr>")
endif()
