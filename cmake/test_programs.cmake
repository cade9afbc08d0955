# tessalune_add_native_tests(<name> SOURCES ... LIBRARIES ...): a room's native tests, under the
# sanitizers, each gtest case a ctest test.
function(tessalune_add_native_tests name)
  cmake_parse_arguments(TESTS "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${TESTS_SOURCES})
  target_link_libraries(${name} PRIVATE ${TESTS_LIBRARIES} test_headers GTest::gmock_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
