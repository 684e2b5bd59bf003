# The Python package's unittest modules (bindings/python/tests).
if(NOT VEK_PYTHON_BUILD_DIR)
  return()
endif()
# The test library's TestCalls class in a module of its own (kept out of the
# build's module folder and the install), for the conversion tests.
vek_module(vekpytestcalls NO_INSTALL "${VEK_PYTHON_SOURCE_DIR}/tests/testcalls/testcalls_module.cpp"
           "${CMAKE_CURRENT_SOURCE_DIR}/typelib/test_object.cpp" "${TestLib_DISPATCH}")
set_target_properties(vekpytestcalls PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/pytestcalls")
target_include_directories(vekpytestcalls PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(vekpytestcalls TestLib_interfaces)

# Each tests/test_*.py is one ctest case, run by Debian's interpreter
# against the build tree's package, modules and tools. A sanitized build's
# libraries need the AddressSanitizer runtime loaded first, ahead of the
# uninstrumented interpreter; the interpreter's own allocations are not
# leak-checked (it keeps objects alive until exit by design).
set(VEK_PYTHON_TEST_ENV
  "PYTHONPATH=${VEK_PYTHON_BUILD_DIR}:${VEK_PYTHON_SOURCE_DIR}/tests"
  "PYTHONDONTWRITEBYTECODE=1"
  "VEK_BUILD_MODULE_DIR=${VEK_BUILD_MODULE_DIR}"
  "VEK_TEST_BIN=${CMAKE_BINARY_DIR}"
  "VEK_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "VEK_PYTHON_TEST_MODULE=$<TARGET_FILE:vekpytestcalls>")
if(VEK_SANITIZE)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libasan.so
                  OUTPUT_VARIABLE VEK_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND VEK_PYTHON_TEST_ENV "LD_PRELOAD=${VEK_ASAN_RUNTIME}"
       "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0"
       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
file(GLOB VEK_PYTHON_TESTS CONFIGURE_DEPENDS "${VEK_PYTHON_SOURCE_DIR}/tests/test_*.py")
foreach(test IN LISTS VEK_PYTHON_TESTS)
  get_filename_component(name "${test}" NAME_WE)
  add_test(NAME python_${name} COMMAND /usr/bin/python3 -m unittest -v ${name}
           WORKING_DIRECTORY "${VEK_PYTHON_SOURCE_DIR}/tests")
  set_tests_properties(python_${name} PROPERTIES ENVIRONMENT "${VEK_PYTHON_TEST_ENV}" TIMEOUT 600)
endforeach()
