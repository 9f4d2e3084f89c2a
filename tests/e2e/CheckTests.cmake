# tovu_check against nginx and the scripted server (any free port), natively and the Windows
# build under Wine, and scripts/release.sh's output installed by the launcher (on the ports
# compiled into the loopback builds). The rows sign with the test key pair, which only loopback
# builds embed.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
if(NOT TOVU_PROBE_URL MATCHES "^http://127\\.0\\.0\\.1:" OR
   NOT TOVU_TARGET_URL MATCHES "^http://127\\.0\\.0\\.1:")
  message(STATUS "tovu_check cases skipped: not a loopback build")
  return()
endif()

set(TOVU_E2E_SECRET_KEY "${CMAKE_SOURCE_DIR}/build/keys/test.key" CACHE FILEPATH
    "Secret key of the test key pair whose public key the loopback build embeds")

set(_check_script "${CMAKE_CURRENT_LIST_DIR}/check_cases.py")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_check_script}")
set(_check_common --source "${CMAKE_SOURCE_DIR}" --probe-url "${TOVU_PROBE_URL}"
                  --target-url "${TOVU_TARGET_URL}" --key "${TOVU_E2E_SECRET_KEY}")

# The case that runs the launcher, on the ports compiled into it.
set(_check_launcher_cases release_installs)

execute_process(COMMAND python3 "${_check_script}" --list native OUTPUT_VARIABLE _check_cases
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(_case IN LISTS _check_cases)
  add_test(NAME check.native.${_case}
           COMMAND python3 "${_check_script}" --mode native --build "${CMAKE_BINARY_DIR}"
                   --work "${CMAKE_BINARY_DIR}/check" ${_check_common} ${_case})
  set_tests_properties(check.native.${_case} PROPERTIES TIMEOUT 120)
  if(_case IN_LIST _check_launcher_cases)
    set_tests_properties(check.native.${_case} PROPERTIES RESOURCE_LOCK loopback_ports)
  endif()
endforeach()

execute_process(COMMAND python3 "${_check_script}" --list wine OUTPUT_VARIABLE _check_wine_cases
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  foreach(_case IN LISTS _check_wine_cases)
    add_test(NAME check.${_prefix}.${_case}
             COMMAND python3 "${_check_script}" --mode wine --build "${_dir}"
                     --native-build "${CMAKE_BINARY_DIR}" --wine-state "${TOVU_WINE_STATE_DIR}"
                     --work "${CMAKE_BINARY_DIR}/check-${_prefix}" ${_check_common} ${_case})
    set_tests_properties(check.${_prefix}.${_case} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 180)
    if(_case IN_LIST _check_launcher_cases)
      set_tests_properties(check.${_prefix}.${_case} PROPERTIES
                           RESOURCE_LOCK "loopback_ports;wine_display")
    endif()
  endforeach()
endforeach()
