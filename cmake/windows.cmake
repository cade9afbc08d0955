# Windows configuration: tessalune.exe and its variants, the stand-in engine and the Windows-side
# tests. Code that runs once, at start-up or on the way to a failure, is built for size (-Os, set in
# each room): it halves that code (45 KB less in the program, the image parser and loader above all),
# and none of it is on a path that repeats. Page calls, the window's loop and text conversion stay at
# -O2.
include(cmake/carried_loader.cmake)

include(cmake/version_resource.cmake)
add_executable(tessalune WIN32 main.cpp)
target_link_libraries(tessalune PRIVATE terminate_handler library_failures window desktop_shell)
tessalune_link_carried_loader(tessalune tessalune_carried_loader)
tessalune_add_version_resource(tessalune "${TESSALUNE_COMPANY_NAME}" tessalune.exe)
# Small and self-contained: unused sections dropped, symbols stripped.
target_link_options(tessalune PRIVATE -Wl,--gc-sections -s)
# The digest of what a release build made, for checking against another build of the same commit and
# settings: builds are reproducible, so the two must agree.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_custom_command(TARGET tessalune POST_BUILD COMMAND ${CMAKE_COMMAND} -E sha256sum $<TARGET_FILE:tessalune> VERBATIM)
endif()

# The program as it is, but carrying another loader: each of the two the program can carry,
# whichever tessalune.exe has, and a broken one, the end-to-end tests' view of a fallback that cannot
# be loaded.
set(variants own_loader corrupt_loader)
set(corrupt_loader_library tessalune_broken_carried_loader)
set(own_loader_library tessalune_own_carried_loader)
if(TESSALUNE_WEBVIEW2_SDK_FOUND)
  list(APPEND variants microsoft_loader)
  set(microsoft_loader_library tessalune_microsoft_carried_loader)
endif()
foreach(variant IN LISTS variants)
  add_executable(tessalune_${variant} WIN32 main.cpp)
  target_link_libraries(tessalune_${variant} PRIVATE terminate_handler library_failures window desktop_shell)
  tessalune_link_carried_loader(tessalune_${variant} ${${variant}_library})
  target_link_options(tessalune_${variant} PRIVATE -Wl,--gc-sections -s)
endforeach()

# The program as it is, but refused its own file name by the system, for the end-to-end test of that
# failure: GetModuleFileNameW is taken from a test source instead of kernel32.
add_executable(tessalune_file_name_unreadable WIN32 main.cpp tests/e2e/file_name_unreadable.cpp)
target_link_libraries(tessalune_file_name_unreadable PRIVATE terminate_handler library_failures window desktop_shell)
tessalune_link_carried_loader(tessalune_file_name_unreadable tessalune_carried_loader)

# The program as it is, but every block it frees overwritten first, as a debugging heap does, so that
# the stand-in sees a handler it holds that the program freed (tests/e2e/freed_memory_marked.cpp).
add_executable(tessalune_freed_memory_marked WIN32 main.cpp tests/e2e/freed_memory_marked.cpp)
target_link_libraries(tessalune_freed_memory_marked PRIVATE terminate_handler window desktop_shell)
tessalune_link_carried_loader(tessalune_freed_memory_marked tessalune_carried_loader)

include(cmake/signing.cmake)
include(cmake/release_facts.cmake)

include(cmake/googletest.cmake)
include(cmake/python_tests.cmake)

add_subdirectory(tests/support)
add_subdirectory(tests/standin)
add_subdirectory(tests/probe)
include(cmake/test_programs.cmake)
foreach(room IN ITEMS common engine own_loader mapper page webview2 window)
  add_subdirectory(tests/${room})
endforeach()
add_subdirectory(tests/loader_conformance)
add_subdirectory(tests/hardening)
add_subdirectory(tests/release)
add_subdirectory(bench)

# A loader to carry instead of our own must be a 64-bit DLL with the loader's entry: a bad one
# stops the configure step with a message that names the setting.
foreach(case IN ITEMS
    "Missing|${CMAKE_BINARY_DIR}/no-such-folder/WebView2Loader.dll|names no file"
    "NotAnImage|${CMAKE_SOURCE_DIR}/README.md|must be a PE32\\+ x64 image"
    "Program|$<TARGET_FILE:probe>|must be a DLL, not a program"
    "WithoutTheEntry|$<TARGET_FILE:standin_engine_noexport>|must export CreateCoreWebView2EnvironmentWithOptions")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 image)
  list(GET fields 2 complaint)
  # CMake wraps its error messages wherever a space was.
  string(REPLACE " " "[ \n]+" complaint "${complaint}")
  add_test(NAME BuildSettings.CarriedLoaderRejects${name}
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/CarriedLoader${name} -G Ninja
            --toolchain ${CMAKE_TOOLCHAIN_FILE} "-DTESSALUNE_CARRIED_LOADER=${image}")
  set_tests_properties(BuildSettings.CarriedLoaderRejects${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "CMake Error.*TESSALUNE_CARRIED_LOADER.*${complaint}")
endforeach()
# And a good one is taken: our own DLL, given by path like a builder's.
add_test(NAME BuildSettings.CarriedLoaderAcceptsALoaderDll
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/CarriedLoaderGood -G Ninja
          --toolchain ${CMAKE_TOOLCHAIN_FILE} "-DTESSALUNE_CARRIED_LOADER=$<TARGET_FILE:own_loader>")
# A whole configure step, as are the two below: tens of seconds, so ctest starts them early (COST).
set_tests_properties(BuildSettings.CarriedLoaderAcceptsALoaderDll PROPERTIES FAIL_REGULAR_EXPRESSION "CMake Error" COST 50)

# Without Microsoft's SDK the program carries our own loader, and asking for Microsoft's says why not.
set(noSdk -DTESSALUNE_WEBVIEW2_SDK_DIR=${CMAKE_BINARY_DIR}/no-such-webview2-sdk)
add_test(NAME BuildSettings.WithoutTheWebView2SdkOurOwnLoaderIsCarried
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/NoSdk -G Ninja
          --toolchain ${CMAKE_TOOLCHAIN_FILE} ${noSdk} -DTESSALUNE_CARRIED_LOADER=)
set_tests_properties(BuildSettings.WithoutTheWebView2SdkOurOwnLoaderIsCarried PROPERTIES COST 50
  PASS_REGULAR_EXPRESSION "WebView2 SDK [0-9.]+: not used: it has not been restored.*Loader carried in tessalune.exe: our own"
  FAIL_REGULAR_EXPRESSION "CMake Error")
add_test(NAME BuildSettings.CarriedLoaderMicrosoftWithoutTheWebView2Sdk
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/MicrosoftNoSdk -G Ninja
          --toolchain ${CMAKE_TOOLCHAIN_FILE} ${noSdk} -DTESSALUNE_CARRIED_LOADER=microsoft)
set_tests_properties(BuildSettings.CarriedLoaderMicrosoftWithoutTheWebView2Sdk PROPERTIES
  PASS_REGULAR_EXPRESSION "CMake Error.*TESSALUNE_CARRIED_LOADER[ \n]+is[ \n]+microsoft.*has[ \n]+not[ \n]+been[ \n]+restored")
# A restored file changed afterwards is named, and not built into anything. With the SDK as it was
# restored, the program carries Microsoft's loader unless told otherwise.
if(TESSALUNE_WEBVIEW2_SDK_FOUND)
  add_test(NAME BuildSettings.WithTheWebView2SdkMicrosoftsLoaderIsCarried
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/settings-check/WithSdk -G Ninja
            --toolchain ${CMAKE_TOOLCHAIN_FILE} -DTESSALUNE_WEBVIEW2_SDK_DIR=${TESSALUNE_WEBVIEW2_SDK_DIR}
            -DTESSALUNE_CARRIED_LOADER=)
  set_tests_properties(BuildSettings.WithTheWebView2SdkMicrosoftsLoaderIsCarried PROPERTIES COST 50
    PASS_REGULAR_EXPRESSION "Loader carried in tessalune.exe: Microsoft's ${TESSALUNE_WEBVIEW2_SDK_VERSION}"
    FAIL_REGULAR_EXPRESSION "CMake Error")
  set(damaged ${CMAKE_BINARY_DIR}/settings-check/damaged-webview2-sdk)
  add_test(NAME BuildSettings.DamagedWebView2SdkFileIsNamed
    COMMAND sh -c "rm -rf '${damaged}' && cp -r '${TESSALUNE_WEBVIEW2_SDK_DIR}' '${damaged}' && printf X | dd of='${damaged}/build/native/x64/WebView2Loader.dll' bs=1 seek=4096 conv=notrunc 2>/dev/null && '${CMAKE_COMMAND}' -S '${CMAKE_SOURCE_DIR}' -B '${CMAKE_BINARY_DIR}/settings-check/DamagedSdk' -G Ninja --toolchain '${CMAKE_TOOLCHAIN_FILE}' -DTESSALUNE_WEBVIEW2_SDK_DIR='${damaged}' -DTESSALUNE_CARRIED_LOADER=microsoft 2>&1"
    VERBATIM)
  set_tests_properties(BuildSettings.DamagedWebView2SdkFileIsNamed PROPERTIES
    PASS_REGULAR_EXPRESSION "WebView2Loader.dll[ \n]+has[ \n]+SHA-256[ \n]+[0-9a-f]+,[ \n]+not[ \n]+the[ \n]+pinned")
else()
  tessalune_add_test_without_webview2_sdk(BuildSettings.WithTheWebView2SdkMicrosoftsLoaderIsCarried
    "the default build not checked to carry Microsoft's loader")
  tessalune_add_test_without_webview2_sdk(BuildSettings.DamagedWebView2SdkFileIsNamed
    "a damaged SDK file not checked to be named")
endif()
