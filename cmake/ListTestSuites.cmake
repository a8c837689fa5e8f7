# Writes the ctest script of one GoogleTest executable: a test per suite.
# Called after the build by norvane_add_test_suites with EXECUTABLE, PREFIX,
# LAUNCHER (what runs each suite's process), ENVIRONMENT (entries separated by "|") and OUTPUT.
# A parallel build can leave the just-linked program open for writing in a
# child that another job forked at that moment: its start then fails with
# "Text file busy" until the child has run its own program. Ask again.
foreach(attempt RANGE 10)
  execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 120)
  if(NOT status STREQUAL "Text file busy")
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1)
endforeach()
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "Listing the tests of ${EXECUTABLE} failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE "|" ";" environment "${ENVIRONMENT}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(count 0)

# A suite is written once its tests are counted; the count is its cost, so
# that ctest starts the larger suites first. Each of its tests keeps the
# 600 s that make test allows a test (at most an hour for the suite): a suite
# of several slow tests on a busy machine is no hang.
macro(write_suite)
  if(NOT suite STREQUAL "" AND count GREATER 0)
    math(EXPR timeout "600 * ${count}")
    if(timeout GREATER 3600)
      set(timeout 3600)
    endif()
    string(APPEND script
      "add_test([==[${PREFIX}.${suite}]==] [==[${LAUNCHER}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${PREFIX}.${suite}]==] PROPERTIES COST ${count} TIMEOUT ${timeout}"
      " ENVIRONMENT [==[${environment}]==] LABELS ${PREFIX})\n")
  endif()
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    write_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
  elseif(line MATCHES "^  ([^ ]+)")
    # Disabled tests stay out of the count: the filter does not run them.
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
write_suite()
file(WRITE ${OUTPUT} "${script}")
