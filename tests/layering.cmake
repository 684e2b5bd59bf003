# The include rules between the library's folders (tests/check-layering).
add_test(NAME layering COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/check-layering" "${CMAKE_SOURCE_DIR}")
