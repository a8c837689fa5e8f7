# Registers a GoogleTest executable with ctest as one test per test suite.
#
# A process per test costs more than most tests do: every sanitizer test
# process maps a large executable, registers its globals and has its memory
# scanned for leaks when it ends. One process per suite keeps the suites apart
# (each suite still starts with a fresh process) while the tests of a suite
# share it. The suites are listed after each build, as gtest_discover_tests
# does for single tests.

set(_norvane_list_suites_script ${CMAKE_CURRENT_LIST_DIR}/ListTestSuites.cmake)
# Every suite runs with a temporary folder of its own, and what a killed or
# crashed suite started (servers, mounts, folders) is stopped and removed.
set(_norvane_test_launcher ${CMAKE_CURRENT_LIST_DIR}/../tests/support/run-with-own-tmp)

# norvane_add_test_suites(TARGET PREFIX [ENVIRONMENT var=value...])
# Each suite S of TARGET becomes the test "PREFIX.S", run as
# TARGET --gtest_filter=S.* (through tests/support/run-with-own-tmp)
function(norvane_add_test_suites target prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENVIRONMENT")
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  string(REPLACE ";" "|" environment "${arg_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D EXECUTABLE=$<TARGET_FILE:${target}>
      -D PREFIX=${prefix}
      -D LAUNCHER=${_norvane_test_launcher}
      -D ENVIRONMENT=${environment}
      -D OUTPUT=${suites_file}
      -P ${_norvane_list_suites_script}
    BYPRODUCTS ${suites_file}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${suites_file}\")\n"
    "  include(\"${suites_file}\")\n"
    "else()\n"
    "  add_test(${prefix}_NOT_BUILT ${prefix}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
