# Settings for everything the Windows configuration builds. Windows-side tests run through Wine, in a
# prefix under the build folder, when the build is a cross build.
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
# -O2 rather than CMake's -O3 for release: the executable carries everything it needs, and -O3's
# inlining and unrolling grow it by a seventh for no start-up or throughput we can measure.
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")

# Everything links the C and C++ runtimes statically: the program must need nothing beside it but
# Windows' own libraries.
add_link_options(-static -static-libgcc -static-libstdc++)
# Reproducible images: the same sources and settings give the same bytes wherever and whenever they
# are built. No link time in the headers (the checksum then follows the contents), and no build
# machine's folders in anything __FILE__ or the debug info would carry; the build folder's map comes
# last so that it wins when the build folder lies inside the sources.
add_link_options(-Wl,--no-insert-timestamp)
set(reproducibleFlags -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
# Small: every function and object in a section of its own, for --gc-sections to drop unused ones.
# Its reach is short here: the linker keeps every .pdata entry, and with it the code it describes,
# so an archive member, once linked, stays whole. What counts is which members get linked.
set(sectionFlags -ffunction-sections -fdata-sections)
add_compile_options(${reproducibleFlags} ${sectionFlags})
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Hardened as Microsoft's compiler and linker harden by default (docs/hardening.md): stack cookies
# and checked copies, and the image flags. binutils sets the first three by default these days; they
# are named so that no linker's defaults can drop them. Terminal Server awareness is for programs only
# (Windows reads it from the process's image alone).
include(cmake/hardening.cmake)
add_link_options(-Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
                 $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--tsaware>)

