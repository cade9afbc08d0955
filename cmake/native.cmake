# Native configuration: the portable units' tests and the end-to-end driver, which runs the Windows
# build under Wine.
include(cmake/googletest.cmake)
include(cmake/python_tests.cmake)
include(cmake/test_programs.cmake)
add_subdirectory(tests/support)
foreach(room IN ITEMS common desktop_shell engine own_loader mapper page)
  add_subdirectory(tests/${room})
endforeach()
add_subdirectory(tests/e2e)
add_subdirectory(tests/scripts)
add_subdirectory(tests/lane)

# A bad build setting must stop the configure step with a message that names it.
foreach(bad IN ITEMS
    "TESSALUNE_WORKSPACE_HOST=bad_host.example"
    "TESSALUNE_WORKSPACE_HOST=-leading.example"
    "TESSALUNE_WORKSPACE_HOST=double..dot"
    "TESSALUNE_PARTNER_UUID=6f9619ff8b86d011b42d00c04fc964ff"
    "TESSALUNE_PARTNER_UUID=6F9619FF8B86D011B42D00C04FC964F"
    "TESSALUNE_COMPANY_NAME="
    "TESSALUNE_COMPANY_NAME=Two\tColumns")
  string(REGEX REPLACE "=.*" "" setting "${bad}")
  string(MAKE_C_IDENTIFIER "${bad}" name)
  add_test(NAME BuildSettings.ConfigureRejects_${name}
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/${name} -G Ninja "-D${bad}")
  # Passes only on a configure error that names the setting.
  set_tests_properties(BuildSettings.ConfigureRejects_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "CMake Error.*${setting} .*(must|is not a DNS host name)")
endforeach()

# The project's version as a release shows it: MAJOR.MINOR.PATCH, each part fitting the version
# resource's 16 bits. project() itself takes other forms, so the check is tested on its own.
foreach(version IN ITEMS "1.0" "1.0.0.0" "01.0.0" "1.0.65536" "1.0.0-rc1" "v1.0.0" "1..0")
  string(MAKE_C_IDENTIFIER "${version}" name)
  add_test(NAME BuildSettings.VersionRejects_${name}
    COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -P ${CMAKE_SOURCE_DIR}/cmake/project_version.cmake)
  set_tests_properties(BuildSettings.VersionRejects_${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "must be MAJOR\\.MINOR\\.PATCH")
endforeach()
foreach(version IN ITEMS "0.0.0" "1.22.333" "65535.65535.65535")
  string(MAKE_C_IDENTIFIER "${version}" name)
  add_test(NAME BuildSettings.VersionAccepts_${name}
    COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -P ${CMAKE_SOURCE_DIR}/cmake/project_version.cmake)
endforeach()

# The release executable built again, from a copy of the sources at a path of another length, on
# another date and in another time zone, must be the same bytes as the Windows build's own. The
# longest test here: it starts first, and builds beside the other tests rather than alone, in the
# processor time the end-to-end tests leave while they wait on Wine. Not at a lower priority: on a
# machine shared with other work that would starve it past its timeout.
add_test(NAME ReproducibleBuild.TwoFoldersGiveTheSameExecutable
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-reproducible
          --against ${TESSALUNE_WINDOWS_BUILD_DIR}/bin/tessalune.exe ${CMAKE_BINARY_DIR}/reproducible)
set_tests_properties(ReproducibleBuild.TwoFoldersGiveTheSameExecutable PROPERTIES TIMEOUT 900 COST 1000)
