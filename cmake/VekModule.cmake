# vek_interfaces(NAME IDL) runs the interface compiler on IDL and defines
#   NAME_HEADER   the public C++ header (generated/include/NAME.h)
#   NAME_DISPATCH the dispatch source to compile into every module that
#                 implements interfaces of the library (thunks + embedded
#                 type library)
#   NAME_TLB      the type library file (also copied beside the built
#                 modules, where registration finds it)
# and a target NAME_interfaces that modules depend on.
function(vek_interfaces name idl)
  set(hdr "${VEK_GENERATED_DIR}/include/${name}.h")
  set(dh "${VEK_GENERATED_DIR}/${name}_dispatch.h")
  set(dc "${VEK_GENERATED_DIR}/${name}_dispatch.cpp")
  set(tlb "${VEK_GENERATED_DIR}/${name}.tlb")
  add_custom_command(
    OUTPUT "${hdr}" "${dh}" "${dc}" "${tlb}"
    COMMAND vekidl --idl "${idl}" --header "${hdr}" --dispatch-header "${dh}" --dispatch "${dc}" --tlb "${tlb}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VEK_BUILD_MODULE_DIR}"
    COMMAND ${CMAKE_COMMAND} -E copy "${tlb}" "${VEK_BUILD_MODULE_DIR}/${name}.tlb"
    DEPENDS vekidl "${idl}"
    COMMENT "Compiling interfaces of ${name}"
    VERBATIM)
  add_custom_target(${name}_interfaces DEPENDS "${hdr}" "${dh}" "${dc}" "${tlb}")
  set(${name}_HEADER "${hdr}" PARENT_SCOPE)
  set(${name}_DISPATCH "${dc}" PARENT_SCOPE)
  set(${name}_TLB "${tlb}" PARENT_SCOPE)
endfunction()

# vek_module(NAME [NO_INSTALL] SOURCES...) builds a loadable component module
# NAME.so with hidden visibility (only the Dll* entry points are exported) into
# the build's module folder and installs it under the module directory
# (NO_INSTALL: a module only the tests use).
function(vek_module name)
  cmake_parse_arguments(PARSE_ARGV 1 VEK_MODULE "NO_INSTALL" "" "")
  add_library(${name} MODULE ${VEK_MODULE_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${VEK_BUILD_MODULE_DIR}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/..:$ORIGIN/../platform")
  target_include_directories(${name} PRIVATE "${VEK_GENERATED_DIR}/include" "${VEK_GENERATED_DIR}" "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE vekcom)
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(NOT VEK_MODULE_NO_INSTALL)
    install(TARGETS ${name} LIBRARY DESTINATION "${VEK_MODULE_DIR}")
  endif()
endfunction()
