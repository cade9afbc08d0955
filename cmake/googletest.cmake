# Google Test built from its sources with the configuration's own compiler. Debian's googletest
# package keeps them in /usr/src/googletest; a machine without it names a source checkout.
set(TESSALUNE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "Google Test's source folder")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESSALUNE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its sources are not ours to keep free of warnings.
set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
include(GoogleTest)

# The test programs are most of the build. tessalune_speed_up_test_builds, applied to every target that
# links googletest once all are made (at the end of the top-level CMakeLists.txt), cuts the compiler's
# time on them:
# - on the Windows side, by optimising test code at -O1, which it does not need more of (the program's
#   own code keeps the configuration's level): a quarter less; googletest's own sources too (gtest-all.cc,
#   13.5 s of processor time at -O2, 10.6 s at -O1);
# - on the native side, by parsing googletest's headers (with googlemock's, for the targets that link
#   it) once, here, and handing them over precompiled: they are a fifth of a test source's time there.
#   Not on the Windows side: with them precompiled, GCC 12 finds array bounds broken inside the
#   fortified copies of std::wstring's constructor that it does not find otherwise. A target whose
#   flags do not match the precompiled headers' fails with -Winvalid-pch, which CMake sets.
if(WIN32)
  foreach(library IN ITEMS gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -O1)
  endforeach()
  function(tessalune_speed_up_test_target target links)
    target_compile_options(${target} PRIVATE -O1)
  endfunction()
else()
  foreach(library IN ITEMS gtest gmock)
    add_library(${library}_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/googletest_headers.cpp)
    target_link_libraries(${library}_headers PRIVATE GTest::${library})
    target_precompile_headers(${library}_headers PRIVATE <${library}/${library}.h>)
  endforeach()
  function(tessalune_speed_up_test_target target links)
    if(links MATCHES "GTest::gmock")
      target_precompile_headers(${target} REUSE_FROM gmock_headers)
    else()
      target_precompile_headers(${target} REUSE_FROM gtest_headers)
    endif()
  endfunction()
endif()

function(tessalune_speed_up_test_builds directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(links ${target} LINK_LIBRARIES)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" AND "${links}" MATCHES "GTest::"
       AND NOT target MATCHES "^(gtest|gmock)_headers$")
      tessalune_speed_up_test_target(${target} "${links}")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tessalune_speed_up_test_builds(${subdirectory})
  endforeach()
endfunction()
