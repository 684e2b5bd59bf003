# vekaudio.batch (bindings/python) on a local Dask cluster, with Debian's
# python3 and the built vekaudio; the test registers the build's modules
# in a registry of its own.
add_test(NAME python_batch
  COMMAND /usr/bin/python3 -m unittest -v test_batch
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/bindings/python/tests")
set_tests_properties(python_batch PROPERTIES
  ENVIRONMENT "${VEK_TEST_ENV};PYTHONPATH=${CMAKE_SOURCE_DIR}/bindings/python"
  TIMEOUT 600)
