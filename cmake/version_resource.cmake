# The version resource Explorer's Details tab, support and inventory tools read: the project's
# version and the company that ships the program. It is the only resource the program carries.
enable_language(RC)

# tessalune_add_version_resource(<target> <company name> <original file name>)
function(tessalune_add_version_resource target company originalFilename)
  set(versionWords "${PROJECT_VERSION_MAJOR}, ${PROJECT_VERSION_MINOR}, ${PROJECT_VERSION_PATCH}, 0")
  # A resource script's string: a backslash starts an escape, and a quote is written twice.
  string(REPLACE "\\" "\\\\" companyText "${company}")
  string(REPLACE "\"" "\"\"" companyText "${companyText}")
  set(script ${CMAKE_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_resource.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
endfunction()
