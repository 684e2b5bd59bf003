# The codec loader (the converter module's codec layer) in a test program of
# its own, twice: once with no codecs/ folder beside the program, as a module
# whose plugin is missing sees it, and once with the build's plugin folder
# linked beside it.
if(TARGET vekcodecloader)
  foreach(variant IN ITEMS missing present)
    set(program codecloader_${variant}_tests)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/codecloader-${variant}")
    add_executable(${program} "${CMAKE_CURRENT_SOURCE_DIR}/codecloader/codec_loader_test.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/codecloader/realfiles_corrections_plans_test.cpp")
    target_link_libraries(${program} PRIVATE vekcodecloader GTest::gtest GTest::gtest_main pthread)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${folder}")
    if(variant STREQUAL "present")
      target_compile_definitions(${program} PRIVATE VEK_LOADER_HAS_PLUGIN=1)
      add_dependencies(${program} vekcodecs vekcodecchecks)
      add_custom_command(TARGET ${program} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink "${VEK_BUILD_MODULE_DIR}/codecs" "${folder}/codecs")
    endif()
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${variant}.")
  endforeach()
endif()
