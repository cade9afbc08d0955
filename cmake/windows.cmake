# Windows configuration: tessalune.exe, the stand-in engine and the Windows-side tests, which ctest
# runs through Wine in a prefix under the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Everything links the C and C++ runtimes statically: the program must need nothing beside it but
# Windows' own libraries.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

add_library(tessalune_browser STATIC
  browser_window/main_window.cpp
  browser_window/browser_engine.cpp
  browser_window/engine_loader.cpp
  browser_window/page_bridge.cpp
  browser_window/system_error.cpp
  desktop_shell/screen.cpp
)
target_link_libraries(tessalune_browser PUBLIC tessalune_portable ole32 uuid)

add_executable(tessalune WIN32 main.cpp)
target_link_libraries(tessalune PRIVATE tessalune_browser)
# Small and self-contained: unused sections dropped, symbols stripped.
target_compile_options(tessalune_portable PRIVATE -ffunction-sections -fdata-sections)
target_compile_options(tessalune_browser PRIVATE -ffunction-sections -fdata-sections)
target_link_options(tessalune PRIVATE -Wl,--gc-sections -s)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

add_subdirectory(tests/standin)
add_subdirectory(tests/probe)
add_subdirectory(tests/windows)
add_subdirectory(bench)
