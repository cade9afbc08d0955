# Settings for everything the native configuration builds: the rooms' portable parts and their tests
# under AddressSanitizer and UBSan when TESSALUNE_SANITIZE is on.
option(TESSALUNE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(TESSALUNE_WINDOWS_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/windows" CACHE PATH
    "Build folder of the Windows configuration, whose programs the end-to-end tests run")

if(TESSALUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

