# The workspace host and partner identifier are fixed at build time. Catch a bad value here, with a
# message that names the setting, rather than as a broken start address at run time.
set(TESSALUNE_WORKSPACE_HOST "workspace.tessalune.example" CACHE STRING
    "DNS host name of the hosted workspace (HTTPS, port 443)")
set(TESSALUNE_PARTNER_UUID "6F9619FF8B86D011B42D00C04FC964FF" CACHE STRING
    "Partner identifier: 32 uppercase hexadecimal digits")
set(TESSALUNE_COMPANY_NAME "Tessalune" CACHE STRING
    "Company name in the executable's version resource (Explorer's Details tab): the partner who ships it")

function(tessalune_check_host host)
  string(LENGTH "${host}" length)
  if(length EQUAL 0 OR length GREATER 253)
    message(FATAL_ERROR "TESSALUNE_WORKSPACE_HOST must be a DNS host name of 1 to 253 characters, got '${host}'")
  endif()
  string(REPLACE "." ";" labels "${host}")
  # A leading, trailing or doubled dot leaves an empty label, which the list drops; count them.
  string(REGEX MATCHALL "\\." dots "${host}")
  list(LENGTH dots dotCount)
  list(LENGTH labels labelCount)
  math(EXPR expectedLabels "${dotCount} + 1")
  if(NOT labelCount EQUAL expectedLabels)
    message(FATAL_ERROR "TESSALUNE_WORKSPACE_HOST '${host}' has an empty label: it is not a DNS host name")
  endif()
  foreach(label IN LISTS labels)
    string(LENGTH "${label}" labelLength)
    if(labelLength GREATER 63 OR NOT label MATCHES "^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$")
      message(FATAL_ERROR "TESSALUNE_WORKSPACE_HOST '${host}' is not a DNS host name: label '${label}' "
                          "must be 1 to 63 letters, digits or inner hyphens")
    endif()
  endforeach()
endfunction()

function(tessalune_check_partner uuid)
  string(LENGTH "${uuid}" length)
  if(NOT length EQUAL 32 OR NOT uuid MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "TESSALUNE_PARTNER_UUID must be exactly 32 characters of 0-9 and uppercase A-F, got '${uuid}'")
  endif()
endfunction()

# Any text a person would write, in any script; only control characters, which Explorer cannot show
# and the resource compiler cannot take, are refused.
function(tessalune_check_company name)
  string(LENGTH "${name}" length)
  if(length EQUAL 0 OR length GREATER 200)
    message(FATAL_ERROR "TESSALUNE_COMPANY_NAME must be 1 to 200 characters, got '${name}'")
  endif()
  set(controls "")
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    string(APPEND controls "${character}")
  endforeach()
  string(ASCII 127 character)
  if(name MATCHES "[${controls}${character}]")
    message(FATAL_ERROR "TESSALUNE_COMPANY_NAME must not hold control characters such as line breaks or tabs")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/project_version.cmake)
tessalune_check_version("${PROJECT_VERSION}")
tessalune_check_company("${TESSALUNE_COMPANY_NAME}")
tessalune_check_host("${TESSALUNE_WORKSPACE_HOST}")
tessalune_check_partner("${TESSALUNE_PARTNER_UUID}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
