# The project's version must be MAJOR.MINOR.PATCH: a release folder, the bill of materials and the
# version resource all show it, and the resource's binary version holds each part in 16 bits.
# CMake's project() takes one to four parts, so the form is checked here.
#   cmake -DVERSION=<text> -P project_version.cmake    checks a text alone (for the tests)
function(tessalune_check_version version)
  if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "the project's version must be MAJOR.MINOR.PATCH (three numbers without leading zeros), got '${version}'")
  endif()
  foreach(part IN ITEMS "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "the project's version must be MAJOR.MINOR.PATCH with each part at most 65535, got '${version}'")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tessalune_check_version("${VERSION}")
endif()
