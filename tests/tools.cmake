# The command-line tool as a user runs it: the built vekaudio against a
# registry of the test program's own.
vek_test_group(tools)
if(TARGET tools_tests)
  add_dependencies(tools_tests VekRorizIzud3 vekregsvr vekaudio)
  foreach(module IN ITEMS VekConverter VekFormatSettings)
    if(TARGET ${module})
      add_dependencies(tools_tests ${module})
    endif()
  endforeach()
endif()
