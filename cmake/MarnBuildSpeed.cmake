# Build time: unity builds, shared precompiled headers, light debug info for the sanitized
# builds and a fast linker. None of it changes what is built or tested.
#
# Rules for whoever adds code:
# - Every project library and test suite is a unity build: its .cpp files are compiled in
#   batches, several to one translation unit. Names at file scope (anonymous namespaces,
#   static functions, using-directives) must therefore not clash with another file of the
#   same target: give helpers names that say what they are for, and keep using-directives
#   inside functions or named namespaces. A new file in an existing target needs nothing more.
# - A file that cannot share a unit (its own operator new, say) belongs to a target of its own,
#   as core_decode_cost_tests does.
# - Asio's awaitable operators (`||`, `&&`) and parallel groups cost seconds of compiling for
#   every distinct set of result types, more under the sanitizers: wait on several things with
#   async::race, whose group is compiled once (daemon/async/race.cpp). Likewise co_spawn
#   costs about half a second under the sanitizers for every distinct function it starts:
#   a fixture that runs operations of many result types spawns them as awaitable<void>
#   (tests/support/keep_result.h).
# - Beast's WebSocket operations are compiled once, over one byte stream for TCP and TLS
#   (daemon/rendezvous/websocket.h); new WebSocket code goes through it rather than
#   instantiating a websocket::stream of its own.
# - A fixture that several suites share is a library of its own (marn_quic_fixture,
#   marn_node_fixture, marn_net_fixture), compiled once rather than in every suite.
# - A target that is mostly Asio or Beast instantiations and whose speed no suite depends on
#   can be compiled at -O0 in the sanitized builds: marn_sanitized_unoptimised()
#   (cmake/MarnOptions.cmake) takes up to two fifths off its compiling. Every test suite is
#   (marn_test_suite), and so are the application kit's libraries, the fixtures that drive
#   daemon processes and the node's libraries (marn_core_lower, marn_core, marn_cored: more
#   than half their compiling). What the transfers' speed rests on keeps -Og: the base, async,
#   platform and QUIC libraries, and the QUIC, node and network fixtures.
# - What the fuzz targets read (fuzz/) lives in libraries below the network and the node
#   (marn_core_lower, marn_rendezvous_lower), so that the fuzz build, a third build of what it
#   links, compiles little else. A new fuzz target links the lowest library that holds what
#   it reads.
# - The precompiled headers are third-party and standard headers only, so that touching a
#   project header rebuilds only what includes it. marn_precompile_headers() gives them to
#   every C++ target, present and future.
#
# -DMARN_UNITY=OFF / -DMARN_PCH=OFF switch each off, e.g. to check that every file includes
# what it uses.

option(MARN_UNITY "Compile each target's files in unity batches" ON)
option(MARN_PCH "Precompile the heavy third-party headers" ON)
set(MARN_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")

set(CMAKE_UNITY_BUILD ${MARN_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${MARN_UNITY_BATCH_SIZE})
if(MARN_UNITY)
  # In a unity batch GCC takes the included .cpp files for headers and warns when their
  # anonymous-namespace types reach a template; that is a hazard only for real headers.
  target_compile_options(marn_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

if(NOT MARN_SANITIZE STREQUAL "" AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  # Line tables only: sanitizer reports still show function, file and line, while the
  # objects and the links of the test programs get much smaller.
  add_compile_options(-g1)
endif()

# One set of flags for every C++ file, so that one precompiled header fits every target: GCC
# refuses it where a macro such as _REENTRANT differs, and some pkg-config flags bring
# -pthread to single libraries. Every program here is threaded anyway.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)

# lld links the test programs faster than the default linker (scripts/setup installs it).
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MARN_HAVE_LLD)
if(MARN_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

set(MARN_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <system_error>
  <thread> <tuple> <utility> <variant> <vector>
  <nlohmann/json.hpp>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp>)

# marn_precompile_headers(<library owner> <test owner>)
# Precompiles the headers once for the libraries (in <library owner>) and once more with
# GoogleTest for the test programs (in <test owner>); every other target of the project's
# folders reuses one of the two: those that link GoogleTest the second. Targets compiled at
# -O0 (marn_sanitized_unoptimised) do the same among themselves, the first of each kind
# owning the headers. Call it after the last add_subdirectory whose targets should share them.
function(marn_precompile_headers lib_owner test_owner)
  if(NOT MARN_PCH)
    return()
  endif()
  target_precompile_headers(${lib_owner} PRIVATE ${MARN_PCH_HEADERS})
  target_precompile_headers(${test_owner} PRIVATE ${MARN_PCH_HEADERS} <gtest/gtest.h>)
  get_property(unoptimised GLOBAL PROPERTY MARN_UNOPTIMISED_TARGETS)
  set(unoptimised_lib_owner "")
  set(unoptimised_test_owner "")
  get_property(dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        # The windows' targets precompile Qt headers of their own (app/ui/CMakeLists.txt).
        get_target_property(own_pch ${target} MARN_OWN_PCH)
      else()
        set(own_pch FALSE)
      endif()
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR own_pch
         OR target STREQUAL lib_owner OR target STREQUAL test_owner)
        continue()
      endif()
      get_target_property(links ${target} LINK_LIBRARIES)
      if(target IN_LIST unoptimised)
        if(links MATCHES "GTest::|marn_test_support|marn_daemon_driver")
          if(unoptimised_test_owner)
            target_precompile_headers(${target} REUSE_FROM ${unoptimised_test_owner})
          else()
            target_precompile_headers(${target} PRIVATE ${MARN_PCH_HEADERS} <gtest/gtest.h>)
            set(unoptimised_test_owner ${target})
          endif()
        elseif(unoptimised_lib_owner)
          target_precompile_headers(${target} REUSE_FROM ${unoptimised_lib_owner})
        else()
          target_precompile_headers(${target} PRIVATE ${MARN_PCH_HEADERS})
          set(unoptimised_lib_owner ${target})
        endif()
      elseif(links MATCHES "GTest::|marn_test_support|marn_daemon_driver")
        target_precompile_headers(${target} REUSE_FROM ${test_owner})
      else()
        target_precompile_headers(${target} REUSE_FROM ${lib_owner})
      endif()
    endforeach()
  endwhile()
endfunction()
