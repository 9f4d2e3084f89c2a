# PCRE2 for the Windows builds, built from Debian's source package with its own CMake build.
include(cmake/DebianSource.cmake)
set(TOVU_PCRE2_VERSION "10.42-1")
tovu_debian_source(pcre2 "${TOVU_PCRE2_VERSION}" CMakeLists.txt _pcre2_src)

set(PCRE2_BUILD_PCRE2_8 ON CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_16 OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_32 OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2GREP OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_JIT OFF CACHE BOOL "" FORCE)
# The launcher's one pattern matches bytes (a header line), never in UTF mode: the Unicode tables
# and code (about 150 KB of the program) would be carried for nothing.
set(PCRE2_SUPPORT_UNICODE OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBZ OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBBZ2 OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBEDIT OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBREADLINE OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(BUILD_STATIC_LIBS ON CACHE BOOL "" FORCE)
add_subdirectory("${_pcre2_src}" "${CMAKE_BINARY_DIR}/_deps/pcre2" EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(pcre2-8-static PRIVATE ${TOVU_DEPENDENCY_C_OPTIONS})
add_library(tovu::pcre2 ALIAS pcre2-8-static)
