# Native configuration: the portable units' tests (under AddressSanitizer and UBSan when
# TESSALUNE_SANITIZE is on) and the end-to-end driver, which runs the Windows build under Wine.
option(TESSALUNE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(TESSALUNE_WINDOWS_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/windows" CACHE PATH
    "Build folder of the Windows configuration, whose programs the end-to-end tests run")

if(TESSALUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)
add_subdirectory(tests/unit)
add_subdirectory(tests/e2e)
