# The WMA component tests register the built WMA module (and the
# format-settings module, for profiles) and drive both components through
# IDispatch.
vek_test_group(wma vekcom)
if(TARGET wma_tests)
  target_include_directories(wma_tests PRIVATE "${VEK_GENERATED_DIR}/include" "${CMAKE_SOURCE_DIR}")
  add_dependencies(wma_tests VekRorizIzud3_interfaces)
  foreach(needed IN ITEMS VekWma VekFormatSettings vekregsvr)
    if(TARGET ${needed})
      add_dependencies(wma_tests ${needed})
    endif()
  endforeach()
endif()
