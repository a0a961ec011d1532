include(GoogleTest)
add_custom_target(marn_tsan_suites)
option(MARN_TEST_PER_CASE "One CTest test per test case rather than per GoogleTest suite" OFF)

# marn_test_suite(NAME PREFIX <prefix> SOURCES ... LIBS ... [TSAN])
# One GoogleTest executable per library, its cases registered under "<prefix>.".
# TSAN marks a suite that the ThreadSanitizer run builds and runs too.
function(marn_test_suite name)
  cmake_parse_arguments(ARG "TSAN" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} marn_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main marn_warnings)
  # A suite's own code is checks, fixtures and Asio instantiations: the libraries it drives keep
  # their optimisation, and with them the suite's speed.
  marn_sanitized_unoptimised(${name})
  # One label per suite: the discovery script cannot carry a list. "ctest -L tsan"
  # matches the suites that the ThreadSanitizer run covers.
  set(label ${ARG_PREFIX})
  if(ARG_TSAN)
    set(label ${ARG_PREFIX}:tsan)
    add_dependencies(marn_tsan_suites ${name})
  endif()
  # Suites that drive real marn-cored processes run for up to two minutes each, and they are
  # declared last. ctest starts tests of higher cost first, so that a fresh build's parallel run
  # does not end on one of them alone while the other cores idle.
  set(cost 0)
  if(marn_daemon_driver IN_LIST ARG_LIBS)
    set(cost 100)
  endif()
  if(MARN_TEST_PER_CASE)
    gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}." DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} COST ${cost})
    return()
  endif()
  # One CTest test per GoogleTest suite (cmake/MarnTestGroups.cmake says why), listed after
  # each link as gtest_discover_tests would.
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups_include.cmake")
  add_custom_command(
    TARGET ${name} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -D "EXE=$<TARGET_FILE:${name}>" -D "PREFIX=${ARG_PREFIX}" -D "LABEL=${label}"
            -D "COST=${cost}"
            -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}" -D "OUT=${tests_file}"
            -P "${PROJECT_SOURCE_DIR}/cmake/MarnTestGroups.cmake"
    VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${tests_file}\")\n"
       "  include(\"${tests_file}\")\n"
       "else()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
