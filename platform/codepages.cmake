# Tables of the single-byte code pages, generated at build time from the C
# library's iconv converters and compiled into libvekcom.
add_executable(vek_gen_codepages "${CMAKE_CURRENT_LIST_DIR}/codepages/gen_codepages.cpp")
set(VEK_CODEPAGE_TABLES "${VEK_GENERATED_DIR}/codepage_tables.cpp")
add_custom_command(
  OUTPUT "${VEK_CODEPAGE_TABLES}"
  COMMAND vek_gen_codepages "${VEK_CODEPAGE_TABLES}"
  DEPENDS vek_gen_codepages
  COMMENT "Generating code page tables"
  VERBATIM)
target_sources(vekcom PRIVATE "${VEK_CODEPAGE_TABLES}")
