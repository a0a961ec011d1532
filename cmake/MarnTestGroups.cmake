# Run by each suite after it links (cmake -P): lists its tests and writes one CTest test per
# GoogleTest test suite, "<PREFIX>.<Suite>", which runs the suite's cases in one process.
#
# Every case still runs, in GoogleTest's usual order; only the process is shared. Starting a
# sanitized test program costs a good part of a second (the sanitizers register and scan the
# program's hundreds of thousands of instrumented globals), which one process per case paid
# hundreds of times over.
#
# Input: EXE, PREFIX, LABEL, COST, WORKDIR, OUT.

execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${result}):\n${listing}\n${errors}")
endif()

# A suite line starts in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
# its cases follow indented. Anything else printed there (gtest_main's greeting) has a space
# before any dot.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([A-Za-z0-9_/]+)\\.")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  set(name "${PREFIX}.${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${LABEL}]==] COST ${COST})\n")
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${EXE} lists no tests")
endif()
file(WRITE "${OUT}" "${script}")
