# Refuses to configure with a maker's key the launcher could not use: a key that is empty or not a
# minisign Ed25519 public key (not canonical, not in Ed25519's prime-order group).
#
# The check runs on the build machine also for the Windows cross builds: the launcher's key parser
# (update/Signature.cpp) is compiled with the host compiler against the host's libsodium into a
# small checker (cmake/public-key-check.cpp), run on the key as a child process of this configure
# step. The outcome is cached per key and checker source, so re-configuring costs nothing.

set(_TOVU_KEY_CHECK_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

function(_tovu_key_check_host_compiler out)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${out} "${CMAKE_CXX_COMPILER}" PARENT_SCOPE)
    return()
  endif()
  find_program(TOVU_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH
               DOC "C++ compiler for programs that run on the build machine")
  if(NOT TOVU_HOST_CXX)
    message(FATAL_ERROR "No C++ compiler for the build machine (c++, g++ or clang++) to build the "
                        "public key checker; set TOVU_HOST_CXX.")
  endif()
  set(${out} "${TOVU_HOST_CXX}" PARENT_SCOPE)
endfunction()

function(_tovu_key_check_host_sodium_flags out)
  # The host's libsodium, never a cross sysroot's.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
            --unset=PKG_CONFIG_SYSROOT_DIR pkg-config --cflags --libs libsodium
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _flags ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    set(_flags "-lsodium")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  set(${out} ${_flags} PARENT_SCOPE)
endfunction()

# Builds the checker when it is missing or its sources changed; returns its path.
function(_tovu_key_check_build exe_out fingerprint)
  set(_dir "${CMAKE_BINARY_DIR}/public-key-check")
  set(_exe "${_dir}/public-key-check")
  set(_stamp_file "${_dir}/sources.sha256")
  set(${exe_out} "${_exe}" PARENT_SCOPE)
  if(EXISTS "${_exe}" AND EXISTS "${_stamp_file}")
    file(READ "${_stamp_file}" _built)
    if(_built STREQUAL fingerprint)
      return()
    endif()
  endif()
  file(MAKE_DIRECTORY "${_dir}")
  _tovu_key_check_host_compiler(_cxx)
  _tovu_key_check_host_sodium_flags(_sodium)
  execute_process(
    COMMAND "${_cxx}" -std=c++20 -O1 "-I${_TOVU_KEY_CHECK_ROOT}"
            "${_TOVU_KEY_CHECK_ROOT}/cmake/public-key-check.cpp"
            "${_TOVU_KEY_CHECK_ROOT}/update/Signature.cpp" -o "${_exe}" ${_sodium}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Cannot build the public key checker with ${_cxx} (${_rc}):\n${_out}${_err}")
  endif()
  file(WRITE "${_stamp_file}" "${fingerprint}")
endfunction()

function(tovu_check_public_key key)
  if(key STREQUAL "")
    message(FATAL_ERROR "TOVU_PUBLIC_KEY is empty: it must be the maker's minisign public key, the "
                        "base64 line of the .pub file.")
  endif()
  set(_fingerprint "")
  foreach(_source cmake/public-key-check.cpp update/Signature.cpp update/Signature.h
                  update/Limits.h web/Limits.h net/Limits.h platform/LimitTable.h platform/Path.h)
    file(SHA256 "${_TOVU_KEY_CHECK_ROOT}/${_source}" _hash)
    string(APPEND _fingerprint "${_hash}")
  endforeach()
  string(SHA256 _fingerprint "${_fingerprint}")
  string(SHA256 _checked "${_fingerprint}|${key}")
  if(_checked STREQUAL "$CACHE{TOVU_PUBLIC_KEY_CHECKED}")
    return()
  endif()

  _tovu_key_check_build(_exe "${_fingerprint}")
  execute_process(COMMAND "${_exe}" "${key}" RESULT_VARIABLE _rc ERROR_VARIABLE _err
                  OUTPUT_QUIET ERROR_STRIP_TRAILING_WHITESPACE)
  if(_rc STREQUAL "1")
    message(FATAL_ERROR "TOVU_PUBLIC_KEY \"${key}\" is not a valid minisign Ed25519 public key: "
                        "${_err}.")
  elseif(NOT _rc STREQUAL "0")
    message(FATAL_ERROR "TOVU_PUBLIC_KEY \"${key}\": the key check did not complete (${_rc}). "
                        "${_err}")
  endif()
  set(TOVU_PUBLIC_KEY_CHECKED "${_checked}" CACHE INTERNAL
      "Fingerprint of the TOVU_PUBLIC_KEY (and checker) that passed the key check")
  message(STATUS "TOVU_PUBLIC_KEY: a usable minisign Ed25519 public key")
endfunction()
