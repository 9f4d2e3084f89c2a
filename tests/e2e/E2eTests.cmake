# End-to-end scenarios of the whole launcher, natively and each Windows build that runs here under
# Wine (TOVU_WINE_RUNS: the win64 twin, and the shipped win32 build where 32-bit code runs). They
# need loopback builds: the URLs compiled into all builds point at 127.0.0.1, where each scenario
# starts the servers it needs. The builds must share those URLs (scripts/test.sh sees to it).
if(NOT TOVU_PROBE_URL MATCHES "^http://127\\.0\\.0\\.1:" OR
   NOT TOVU_TARGET_URL MATCHES "^http://127\\.0\\.0\\.1:")
  message(STATUS "End-to-end scenarios skipped: not a loopback build")
  return()
endif()

set(TOVU_E2E_SECRET_KEY "${CMAKE_SOURCE_DIR}/build/keys/test.key" CACHE FILEPATH
    "Secret key of the test key pair whose public key the loopback build embeds")

set(_e2e_script "${CMAKE_CURRENT_LIST_DIR}/launcher_e2e.py")
execute_process(COMMAND python3 "${_e2e_script}" --list OUTPUT_VARIABLE _e2e_scenarios
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_e2e_script}" "${CMAKE_CURRENT_LIST_DIR}/fault_matrix.py"
             "${CMAKE_CURRENT_LIST_DIR}/round_trip_cases.py"
             "${CMAKE_CURRENT_LIST_DIR}/protocol_cases.py" "${CMAKE_CURRENT_LIST_DIR}/cache_cases.py")
set(_e2e_common --source "${CMAKE_SOURCE_DIR}" --probe-url "${TOVU_PROBE_URL}" --target-url "${TOVU_TARGET_URL}" --key "${TOVU_E2E_SECRET_KEY}")

foreach(_scenario IN LISTS _e2e_scenarios)
  add_test(NAME e2e.native.${_scenario}
           COMMAND python3 "${_e2e_script}" --mode native --build "${CMAKE_BINARY_DIR}"
                   --work "${CMAKE_BINARY_DIR}/e2e" ${_e2e_common} ${_scenario})
  set_tests_properties(e2e.native.${_scenario} PROPERTIES RESOURCE_LOCK loopback_ports TIMEOUT 180)
endforeach()

# The launcher that reaches its servers by name, on the bad networks of a private namespace.
set(_network_script "${CMAKE_CURRENT_LIST_DIR}/network_cases.py")
execute_process(COMMAND python3 "${_network_script}" --list OUTPUT_VARIABLE _network_cases
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_network_script}")
if(NOT TARGET tovu_l_named)
  set(_network_cases "")
endif()
foreach(_case IN LISTS _network_cases)
  add_test(NAME e2e.native.network.${_case}
           COMMAND "${CMAKE_SOURCE_DIR}/tests/support/private-network.sh" python3
                   "${_network_script}" --mode native --build "${CMAKE_BINARY_DIR}"
                   --launcher "$<TARGET_FILE:tovu_l_named>" --work "${CMAKE_BINARY_DIR}/e2e-network"
                   ${_e2e_common} ${_case})
  set_tests_properties(e2e.native.network.${_case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endforeach()

# The download dialog alone, through tools/downfile and the scripted server.
set(_dialog_script "${CMAKE_CURRENT_LIST_DIR}/dialog_e2e.py")
execute_process(COMMAND python3 "${_dialog_script}" --list OUTPUT_VARIABLE _dialog_cases
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_dialog_script}")
foreach(_case IN LISTS _dialog_cases)
  add_test(NAME dialog.native.${_case}
           COMMAND python3 "${_dialog_script}" --mode native --build "${CMAKE_BINARY_DIR}"
                   --source "${CMAKE_SOURCE_DIR}" --work "${CMAKE_BINARY_DIR}/dialog" ${_case})
  set_tests_properties(dialog.native.${_case} PROPERTIES TIMEOUT 120)
endforeach()

foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  foreach(_scenario IN LISTS _e2e_scenarios)
    add_test(NAME e2e.${_prefix}.${_scenario}
             COMMAND python3 "${_e2e_script}" --mode wine --build "${_dir}"
                     --wine-state "${TOVU_WINE_STATE_DIR}" ${_e2e_common}
                     --work "${CMAKE_BINARY_DIR}/e2e-${_prefix}" ${_scenario})
    set_tests_properties(e2e.${_prefix}.${_scenario} PROPERTIES
                         RESOURCE_LOCK "loopback_ports;wine_display" FIXTURES_REQUIRED wine
                         TIMEOUT 180)
  endforeach()
  # A copy signed with Authenticode, as makers ship it, still installs and starts the program.
  set(_signed "${CMAKE_BINARY_DIR}/authenticode/${_prefix}")
  add_test(NAME e2e.${_prefix}.signed_launcher
           COMMAND "${CMAKE_SOURCE_DIR}/tests/release/authenticode.sh" "${_dir}/launcher/tovu_l.exe"
                   "${_signed}" python3 "${_e2e_script}" --mode wine --build "${_dir}"
                   --launcher "${_signed}/tovu_l.exe" --wine-state "${TOVU_WINE_STATE_DIR}"
                   ${_e2e_common} --work "${CMAKE_BINARY_DIR}/e2e-${_prefix}-signed" out_of_date)
  set_tests_properties(e2e.${_prefix}.signed_launcher PROPERTIES
                       RESOURCE_LOCK "loopback_ports;wine_display" FIXTURES_REQUIRED wine
                       TIMEOUT 180)
  foreach(_case IN LISTS _dialog_cases)
    add_test(NAME dialog.${_prefix}.${_case}
             COMMAND python3 "${_dialog_script}" --mode wine --build "${_dir}"
                     --wine-state "${TOVU_WINE_STATE_DIR}" --source "${CMAKE_SOURCE_DIR}"
                     --work "${CMAKE_BINARY_DIR}/dialog-${_prefix}" ${_case})
    # One window at a time on the shared display, so the driver presses the right one.
    set_tests_properties(dialog.${_prefix}.${_case} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120
                         RESOURCE_LOCK wine_display)
  endforeach()
endforeach()
