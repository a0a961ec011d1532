include(GoogleTest)
add_custom_target(marn_tsan_suites)

# marn_test_suite(NAME PREFIX <prefix> SOURCES ... LIBS ... [TSAN])
# One GoogleTest executable per library, its cases registered under "<prefix>.".
# TSAN marks a suite that the ThreadSanitizer run builds and runs too.
function(marn_test_suite name)
  cmake_parse_arguments(ARG "TSAN" "PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} marn_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main marn_warnings)
  # One label per suite: the discovery script cannot carry a list. "ctest -L tsan"
  # matches the suites that the ThreadSanitizer run covers.
  set(label ${ARG_PREFIX})
  if(ARG_TSAN)
    set(label ${ARG_PREFIX}:tsan)
    add_dependencies(marn_tsan_suites ${name})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_PREFIX}." DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${label})
endfunction()
