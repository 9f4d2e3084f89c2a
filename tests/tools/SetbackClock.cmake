# The clock shim the end-to-end rows preload to set this computer's clock back for one program
# (tests/e2e/harness.py, clock_back): one library per class of ELF, each in the folder that the
# loader's $LIB names for its class, so that one LD_PRELOAD path gives the 64-bit Wine loader and
# a 32-bit program each its own. Built by the C compiler alone: the sanitizers' flags stay out of a
# library that is loaded ahead of their runtime. Where the compiler cannot build the 32-bit one,
# the folder holds a note of why, and the rows that need it say SKIP with it.
set(_shim_source "${CMAKE_CURRENT_SOURCE_DIR}/setback_clock.c")
set(_shim_dir "${CMAKE_CURRENT_BINARY_DIR}/setback_clock")
set(_shim_flags -std=c11 -O2 -fPIC -shared -Wall -Wextra -Wpedantic -Werror)
set(_shim_missing "${_shim_dir}/i386-missing.txt")
set(_shim_outputs "")

function(_setback_clock_multiarch out_var)
  execute_process(COMMAND "${CMAKE_C_COMPILER}" ${ARGN} -print-multiarch
                  OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _arch STREQUAL "")
    set(_arch "")
  endif()
  set(${out_var} "${_arch}" PARENT_SCOPE)
endfunction()

function(_setback_clock_library arch flag)
  set(_output "${_shim_dir}/lib/${arch}/libsetback_clock.so")
  add_custom_command(OUTPUT "${_output}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${_shim_dir}/lib/${arch}"
                     COMMAND "${CMAKE_C_COMPILER}" ${flag} ${_shim_flags} -o "${_output}"
                             "${_shim_source}" -ldl
                     DEPENDS "${_shim_source}" VERBATIM)
  set(_shim_outputs ${_shim_outputs} "${_output}" PARENT_SCOPE)
endfunction()

_setback_clock_multiarch(_arch64 -m64)
if(_arch64 STREQUAL "")
  message(FATAL_ERROR "${CMAKE_C_COMPILER} names no multiarch folder for -m64: the clock shim needs one")
endif()
_setback_clock_library("${_arch64}" -m64)

# The 32-bit one: tried here, so that a machine without the 32-bit C library gets a reason.
set(_why "")
_setback_clock_multiarch(_arch32 -m32)
if(_arch32 STREQUAL "")
  set(_why "${CMAKE_C_COMPILER} names no multiarch folder for -m32")
else()
  set(_probe "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/setback_clock_probe32.so")
  execute_process(COMMAND "${CMAKE_C_COMPILER}" -m32 ${_shim_flags} -o "${_probe}" "${_shim_source}"
                          -ldl
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  file(REMOVE "${_probe}")
  if(NOT _rc EQUAL 0)
    string(REGEX MATCH "[^\n]*error[^\n]*" _first "${_out}")
    if(_first STREQUAL "")
      string(REGEX REPLACE "\n.*" "" _first "${_out}")
    endif()
    set(_why "${CMAKE_C_COMPILER} -m32 cannot build it: ${_first}")
  endif()
endif()
file(MAKE_DIRECTORY "${_shim_dir}")
if(_why STREQUAL "")
  file(REMOVE "${_shim_missing}")
  _setback_clock_library("${_arch32}" -m32)
else()
  string(APPEND _why " (scripts/setup.sh installs gcc-multilib)")
  message(STATUS "No 32-bit clock shim: ${_why}; the 32-bit Wine rows with the clock set back say SKIP")
  file(WRITE "${_shim_missing}" "${_why}\n")
  if(NOT _arch32 STREQUAL "")
    file(REMOVE_RECURSE "${_shim_dir}/lib/${_arch32}")
  endif()
endif()

add_custom_target(setback_clock ALL DEPENDS ${_shim_outputs})
