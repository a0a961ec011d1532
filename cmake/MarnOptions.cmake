# Warnings for the project's own code, and the sanitizer switch for every target.
add_library(marn_warnings INTERFACE)
target_compile_options(marn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wimplicit-fallthrough -Wformat=2
  # GCC 12 flags every member a designated initializer leaves to its default.
  -Wno-missing-field-initializers)

if(MARN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 cannot compile coroutines under the check of calls through function pointers;
  # the rest of UBSan stays on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
  # The sanitizers' static data holds millions of pointers; in a position-independent program
  # each is a load-time relocation, and relocating cost every test process over a second.
  add_link_options(-no-pie)
elseif(MARN_SANITIZE STREQUAL "thread")
  # -Wno-tsan (GCC only): libstdc++'s fences, which TSan does not model, warn in every file using Asio.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
elseif(NOT MARN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MARN_SANITIZE must be empty, 'address' or 'thread'")
elseif(MARN_FUZZ)
  # The fuzz build (fuzz/CMakeLists.txt): coverage feedback, AddressSanitizer and
  # UndefinedBehaviorSanitizer on all of the project's C++, the same for every library so that
  # they share one precompiled header and compile in unity batches. As in the address build,
  # clang 14 cannot compile coroutines under the check of calls through function pointers.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link,address,undefined;-fno-sanitize=function>")
  add_link_options(-fsanitize=address,undefined)
  # Optimised whatever the build type, assertions kept. Unoptimised, the peer-message target
  # had 225,000 coverage counters for libFuzzer to go through after every input, where -O1
  # leaves 60,000, and ran 1,500-3,000 inputs a second (the file-header target 22,000);
  # with -O1 they run about 10,000 and 110,000, so 10 million inputs take minutes, not hours.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-O1;-gline-tables-only;-UNDEBUG>")
endif()

if(MARN_SANITIZE STREQUAL "" AND NOT MARN_FUZZ)
  # A section per function: marn-cored's link leaves out the unused ones and puts those a start
  # runs side by side (daemon/cored/CMakeLists.txt).
  add_compile_options(-ffunction-sections)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT MARN_SANITIZE STREQUAL "")
  # Sanitized suites run the QUIC layer over real sockets and need some optimisation to stay
  # quick. -Og rather than -O1: with both sanitizers on, GCC compiles the coroutine-heavy files
  # in about half the time (for clang, which scripts/test uses, -Og is -O1).
  add_compile_options(-Og)
endif()

# marn_sanitized_unoptimised(<target>...)
# -O0 instead of -Og in the sanitized Debug builds, for targets made mostly of Asio and Beast
# composed operations whose speed no suite depends on: GCC's optimising passes over their
# thousands of small instantiations cost up to two fifths of their compile time. Such targets
# share precompiled headers of their own (marn_precompile_headers): GCC and clang take a
# precompiled header only at the -O level it was made with.
function(marn_sanitized_unoptimised)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" OR MARN_SANITIZE STREQUAL "")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -O0)
    set_property(GLOBAL APPEND PROPERTY MARN_UNOPTIMISED_TARGETS ${target})
  endforeach()
endfunction()
