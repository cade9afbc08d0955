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
# - on the Windows side, by optimising test code, googletest's own sources with it, for debugging
#   (-Og), which is all it needs (the program's own code keeps the configuration's level): -O2 took a
#   third more than -O1, -O1 7% more than -Og. -Og still optimises, as _FORTIFY_SOURCE requires;
# - on the native side, by parsing googletest's headers (with googlemock's, for the targets that link
#   it) once, here, and handing them over precompiled: they are a fifth of a test source's time there.
#   Not on the Windows side: with them precompiled, GCC 12 finds array bounds broken inside the
#   fortified copies of std::wstring's constructor that it does not find otherwise. A target whose
#   flags do not match the precompiled headers' fails with -Winvalid-pch, which CMake sets.
if(WIN32)
  foreach(library IN ITEMS gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -Og)
  endforeach()
  function(tessalune_speed_up_test_target target links)
    target_compile_options(${target} PRIVATE -Og)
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
