# The format-settings tests register the built module with the built
# vekregsvr.
if(TARGET formatsettings_tests)
  add_dependencies(formatsettings_tests VekFormatSettings vekregsvr)
endif()
