# Where the kernel runs no 32-bit code (TOVU_WIN32_RUNS=GUEST): the shipped 32-bit build's tests
# (every test named "wine32." or "<kind>.wine32.") carry the label guest32, which the host's run
# leaves out (scripts/test.sh: -LE guest32), and one host test, guest32.run, boots the guest that
# runs them all under 32-bit Wine. Included last, once every test is registered; the wine32 unit
# cases are listed at CTest time, inside the guest only (DiscoverWineTests.cmake).
if(CMAKE_CROSSCOMPILING OR NOT TOVU_WIN32_RUNS STREQUAL "GUEST")
  return()
endif()

get_property(_tests DIRECTORY PROPERTY TESTS)
foreach(_test IN LISTS _tests)
  if(_test MATCHES "^([a-z0-9_]+\\.)?wine32\\.")
    set_tests_properties("${_test}" PROPERTIES LABELS guest32)
  endif()
endforeach()

# Seconds one guest's run may take (software emulation: a few to fifteen times Wine's cost).
set(TOVU_GUEST32_LIMIT_S 3000)
# How many guests share the tests, and each one's processors, which its CTest fills with as many
# tests at once (and which it takes of the host's CTest); scripts/test.sh chooses by the
# machine's size. Guest K of N runs every Nth test from the Kth on (CTest's -I), with the
# fixtures those need.
set(TOVU_GUEST32_GUESTS 1 CACHE STRING "How many 32-bit guests share the wine32 tests")
set(TOVU_GUEST32_PROCESSORS 2 CACHE STRING "Processors of each 32-bit guest")
# Tests a machine too small for the whole set leaves out (scripts/test.sh sets it below four
# processors, where the guest cannot run beside the host's tests): a regular expression.
set(TOVU_GUEST32_LEAVE_OUT "" CACHE STRING "Tests the 32-bit guest leaves out, for time")
# The end-to-end cases sign with the test key (outside the build trees).
get_filename_component(_key_dir "${TOVU_E2E_SECRET_KEY}" DIRECTORY)
foreach(_guest RANGE 1 ${TOVU_GUEST32_GUESTS})
  if(TOVU_GUEST32_GUESTS EQUAL 1)
    set(_name guest32.run)
    set(_share "")
  else()
    set(_name guest32.run.${_guest})
    set(_share "-I" "${_guest},,${TOVU_GUEST32_GUESTS}")
  endif()
  add_test(NAME ${_name}
           COMMAND python3 "${CMAKE_CURRENT_LIST_DIR}/guest32.py" --source "${CMAKE_SOURCE_DIR}"
                   --native "${CMAKE_BINARY_DIR}" --copy "${TOVU_WIN32_BUILD_DIR}"
                   --copy "${TOVU_WIN64_BUILD_DIR}" --copy "${_key_dir}"
                   --work "${CMAKE_BINARY_DIR}/${_name}" "--leave-out=${TOVU_GUEST32_LEAVE_OUT}"
                   --processors ${TOVU_GUEST32_PROCESSORS} -- ${_share})
  # The longest tests: started first, so the host's tests run beside them.
  set_tests_properties(${_name} PROPERTIES TIMEOUT ${TOVU_GUEST32_LIMIT_S} COST 100000
                       PROCESSORS ${TOVU_GUEST32_PROCESSORS})
endforeach()

# The guest keeps the tree at its path whatever it is: a clone under /tmp at a path with a blank
# and Chinese characters, with one quick row in the guest. Beside the host's tests, started
# early (it boots a guest: a minute or two).
add_test(NAME guest32.any_folder
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/any-folder.sh" "${CMAKE_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}/guest32.any_folder" "${TOVU_PUBLIC_KEY}" "${TOVU_PROBE_URL}"
                 "${TOVU_TARGET_URL}")
set_tests_properties(guest32.any_folder PROPERTIES TIMEOUT 900 COST 50000 PROCESSORS 2)
