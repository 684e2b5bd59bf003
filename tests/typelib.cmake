# The test type library: compiled by vekidl and linked into typelib_tests, so
# that the dispatch tests run against generated invokers and embedded bytes.
vek_interfaces(TestLib "${CMAKE_CURRENT_SOURCE_DIR}/typelib/testlib.idl")

if(TARGET typelib_tests)
  target_sources(typelib_tests PRIVATE "${TestLib_DISPATCH}")
  target_include_directories(typelib_tests PRIVATE "${VEK_GENERATED_DIR}/include" "${VEK_GENERATED_DIR}")
  add_dependencies(typelib_tests TestLib_interfaces vekidl)
  # The compiler tests run the tool itself on snippets of their own.
  target_compile_definitions(typelib_tests PRIVATE
    VEKIDL_PATH="$<TARGET_FILE:vekidl>"
    VEK_TESTLIB_IDL="${CMAKE_CURRENT_SOURCE_DIR}/typelib/testlib.idl"
    VEK_TESTLIB_TLB="${TestLib_TLB}")
endif()
