# PCRE2 for the Windows builds, built from Debian's source package. dpkg-source checks the
# tarball against the checksums of the .dsc. The unpacked tree is cached beside the build trees.
set(TOVU_PCRE2_VERSION "10.42-1")
set(_pcre2_src "${TOVU_DEPS_DIR}/pcre2-${TOVU_PCRE2_VERSION}")

if(NOT EXISTS "${_pcre2_src}/CMakeLists.txt")
  set(_dl "${TOVU_DEPS_DIR}/pcre2-download")
  file(MAKE_DIRECTORY "${_dl}")
  message(STATUS "Fetching Debian source package pcre2=${TOVU_PCRE2_VERSION}")
  execute_process(COMMAND apt-get source --download-only "pcre2=${TOVU_PCRE2_VERSION}"
                  WORKING_DIRECTORY "${_dl}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "apt-get source pcre2=${TOVU_PCRE2_VERSION} failed (is a deb-src entry "
                        "configured? scripts/setup.sh adds one):\n${_err}")
  endif()
  file(REMOVE_RECURSE "${_pcre2_src}.partial")
  execute_process(COMMAND dpkg-source -x "pcre2_${TOVU_PCRE2_VERSION}.dsc" "${_pcre2_src}.partial"
                  WORKING_DIRECTORY "${_dl}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-source could not unpack pcre2 ${TOVU_PCRE2_VERSION}:\n${_err}")
  endif()
  file(RENAME "${_pcre2_src}.partial" "${_pcre2_src}")
endif()

set(PCRE2_BUILD_PCRE2_8 ON CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_16 OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2_32 OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_PCRE2GREP OFF CACHE BOOL "" FORCE)
set(PCRE2_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_JIT OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBZ OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBBZ2 OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBEDIT OFF CACHE BOOL "" FORCE)
set(PCRE2_SUPPORT_LIBREADLINE OFF CACHE BOOL "" FORCE)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(BUILD_STATIC_LIBS ON CACHE BOOL "" FORCE)
add_subdirectory("${_pcre2_src}" "${CMAKE_BINARY_DIR}/_deps/pcre2" EXCLUDE_FROM_ALL SYSTEM)
add_library(tovu::pcre2 ALIAS pcre2-8-static)
