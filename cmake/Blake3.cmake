# BLAKE3 is built from the official C sources that Debian's librust-blake3-dev ships.
# Nothing of it lives in this repository.
file(GLOB _blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
set(BLAKE3_C_DIR "" CACHE PATH "Folder with the BLAKE3 C sources (blake3.h, blake3.c, ...)")
if(NOT BLAKE3_C_DIR AND _blake3_dirs)
  list(GET _blake3_dirs 0 _first)
  set(BLAKE3_C_DIR "${_first}" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR
    "The BLAKE3 C sources were not found (looked for /usr/share/cargo/registry/blake3-*/c). "
    "Install Debian's librust-blake3-dev (scripts/setup does) or set BLAKE3_C_DIR.")
endif()
message(STATUS "BLAKE3 C sources: ${BLAKE3_C_DIR}")

add_library(blake3_c STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(blake3_c PRIVATE
    ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
else()
  target_compile_definitions(blake3_c PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2
                                              BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()
target_include_directories(blake3_c SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(blake3_c PROPERTIES POSITION_INDEPENDENT_CODE ON)
