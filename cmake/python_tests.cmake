# tessalune_add_python_tests(<name> MODULE <module> [TIMEOUT <s>] [COST <c>] [ENVIRONMENT <VAR=value>...])
# A unittest module of the calling folder as one ctest test, run from that folder by
# tests/support/python_suite.py, which ends with a status of its own when a test skipped: ctest
# reports the suite as skipped, not passed, and the output names each skip and its reason.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# python_suite.py's SKIPPED.
set(TESSALUNE_PYTHON_SUITE_SKIPPED 77)

function(tessalune_add_python_tests name)
  cmake_parse_arguments(SUITE "" "MODULE;TIMEOUT;COST" "ENVIRONMENT" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/python_suite.py ${SUITE_MODULE}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(environment PYTHONDONTWRITEBYTECODE=1 ${SUITE_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${TESSALUNE_PYTHON_SUITE_SKIPPED}
    ENVIRONMENT "${environment}")
  if(SUITE_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${SUITE_TIMEOUT})
  endif()
  if(SUITE_COST)
    set_tests_properties(${name} PROPERTIES COST ${SUITE_COST})
  endif()
endfunction()
