# Microsoft's WebView2 SDK, as scripts/restore-webview2-sdk left it: the reference for our loader and
# declarations, and the carried loader by default. Every file is checked against its
# pinned digest here too, so a file changed since the restore is caught before it is built into
# anything. Where the SDK is missing or damaged, configure says so in one line and goes on without it:
#   TESSALUNE_WEBVIEW2_SDK_FOUND           ON when every pinned file is there with its digest
#   TESSALUNE_WEBVIEW2_SDK_VERSION         the pinned package version
#   TESSALUNE_WEBVIEW2_SDK_MISSING_REASON  why it is not found: tests that need it skip with this
#   TESSALUNE_WEBVIEW2_SDK_LOADER          Microsoft's x64 WebView2Loader.dll
#   TESSALUNE_WEBVIEW2_SDK_INCLUDE         the folder of WebView2.h
set(TESSALUNE_WEBVIEW2_SDK_DIR "${CMAKE_SOURCE_DIR}/build/webview2-sdk" CACHE PATH
    "Where scripts/restore-webview2-sdk restored Microsoft's WebView2 SDK")
set(pins ${CMAKE_SOURCE_DIR}/cmake/webview2-sdk)
file(STRINGS ${pins}/VERSION TESSALUNE_WEBVIEW2_SDK_VERSION LIMIT_COUNT 1)
set(TESSALUNE_WEBVIEW2_SDK_LOADER ${TESSALUNE_WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll)
set(TESSALUNE_WEBVIEW2_SDK_INCLUDE ${TESSALUNE_WEBVIEW2_SDK_DIR}/build/native/include)
# Configure again whenever the pins change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pins}/VERSION ${pins}/files.sha256)

set(TESSALUNE_WEBVIEW2_SDK_FOUND ON)
set(TESSALUNE_WEBVIEW2_SDK_MISSING_REASON "")
set(restored "")
if(EXISTS ${TESSALUNE_WEBVIEW2_SDK_DIR}/VERSION)
  file(STRINGS ${TESSALUNE_WEBVIEW2_SDK_DIR}/VERSION restored LIMIT_COUNT 1)
endif()
if(NOT EXISTS ${TESSALUNE_WEBVIEW2_SDK_DIR}/VERSION)
  set(TESSALUNE_WEBVIEW2_SDK_MISSING_REASON "it has not been restored in ${TESSALUNE_WEBVIEW2_SDK_DIR} (scripts/setup restores it where the .NET SDK can)")
elseif(NOT restored STREQUAL TESSALUNE_WEBVIEW2_SDK_VERSION)
  set(TESSALUNE_WEBVIEW2_SDK_MISSING_REASON "${TESSALUNE_WEBVIEW2_SDK_DIR} holds version ${restored}, not the pinned ${TESSALUNE_WEBVIEW2_SDK_VERSION} (scripts/setup restores it)")
else()
  file(STRINGS ${pins}/files.sha256 pinned)
  foreach(line IN LISTS pinned)
    if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
      message(FATAL_ERROR "cmake/webview2-sdk/files.sha256: unreadable line '${line}'")
    endif()
    set(digest ${CMAKE_MATCH_1})
    set(file ${TESSALUNE_WEBVIEW2_SDK_DIR}/${CMAKE_MATCH_2})
    if(NOT EXISTS ${file})
      set(TESSALUNE_WEBVIEW2_SDK_MISSING_REASON "${file} is missing")
      break()
    endif()
    file(SHA256 ${file} actual)
    if(NOT actual STREQUAL digest)
      set(TESSALUNE_WEBVIEW2_SDK_MISSING_REASON "${file} has SHA-256 ${actual}, not the pinned ${digest}")
      break()
    endif()
  endforeach()
endif()
if(TESSALUNE_WEBVIEW2_SDK_MISSING_REASON)
  set(TESSALUNE_WEBVIEW2_SDK_FOUND OFF)
  message(STATUS "Microsoft's WebView2 SDK ${TESSALUNE_WEBVIEW2_SDK_VERSION}: not used: ${TESSALUNE_WEBVIEW2_SDK_MISSING_REASON}")
else()
  message(STATUS "Microsoft's WebView2 SDK ${TESSALUNE_WEBVIEW2_SDK_VERSION}: ${TESSALUNE_WEBVIEW2_SDK_DIR}")
endif()

# tessalune_add_test_without_webview2_sdk(<name> <what>): where the SDK is missing, the test <name>
# that needs it is registered all the same and reported skipped, saying <what> was left out and why,
# so that a run without the SDK names every check it did not make.
function(tessalune_add_test_without_webview2_sdk name what)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
           "skipped: ${what}: Microsoft's WebView2 SDK cannot be used: ${TESSALUNE_WEBVIEW2_SDK_MISSING_REASON}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
endfunction()
