# Google Test built from its sources with the configuration's own compiler. Debian's googletest
# package keeps them in /usr/src/googletest; a machine without it names a source checkout.
set(TESSALUNE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Google Test's source folder")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESSALUNE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its sources are not ours to keep free of warnings.
set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
include(GoogleTest)
