# The end-to-end case files, natively and each Windows build that runs here under Wine
# (TOVU_WINE_RUNS: the win64 twin, and the shipped win32 build where 32-bit code runs). They need
# loopback builds: the URLs compiled into all builds point at 127.0.0.1, where each case starts
# the servers it needs. The builds must share those URLs (scripts/test.sh sees to it). The cases
# sign with the test key pair, which only loopback builds embed.
if(NOT TOVU_PROBE_URL MATCHES "^http://127\\.0\\.0\\.1:" OR
   NOT TOVU_TARGET_URL MATCHES "^http://127\\.0\\.0\\.1:")
  message(STATUS "End-to-end cases skipped: not a loopback build")
  return()
endif()

set(TOVU_E2E_SECRET_KEY "${CMAKE_SOURCE_DIR}/build/keys/test.key" CACHE FILEPATH
    "Secret key of the test key pair whose public key the loopback build embeds")
set(_e2e_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_e2e_common --source "${CMAKE_SOURCE_DIR}" --probe-url "${TOVU_PROBE_URL}"
                --target-url "${TOVU_TARGET_URL}" --key "${TOVU_E2E_SECRET_KEY}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_e2e_dir}/harness.py")
# A row that played nothing (skipped in its mode, or its machine lacks what it needs) exits with
# harness.py's SKIPPED, which CTest counts as skipped.
set(_e2e_skipped 77)

# Registers the cases of one case file (tests/e2e/harness.py's command line): asks it for --list
# and adds <KIND>.native.<NAME_PREFIX><case> for every row, and <KIND>.<wine prefix>.<...> for
# each Windows build of TOVU_WINE_RUNS on the rows that also run under Wine. A row that needs the
# ports compiled into the launcher runs in a lane, else takes the lock loopback_ports; under Wine,
# one that shows windows also runs in a lane, else takes wine_display (one window at a time on
# the shared display, so the driver presses the right one). Their folders: WORK (natively) and
# WORK-<wine prefix> in the build tree. NATIVE_COMMAND: what the native command runs under;
# NATIVE_ARGS: its further arguments. FIXTURES: CTest fixtures every row of the file requires.
function(tovu_e2e_cases file)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KIND;NAME_PREFIX;WORK;TIMEOUT;WINE_TIMEOUT;FIXTURES"
                        "NATIVE_COMMAND;NATIVE_ARGS")
  set(_script "${_e2e_dir}/${file}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_script}")
  execute_process(COMMAND python3 "${_script}" --list OUTPUT_VARIABLE _listing
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" _rows "${_listing}")
  foreach(_row IN LISTS _rows)
    string(REPLACE " " ";" _columns "${_row}")
    list(POP_FRONT _columns _case)
    set(_name ${arg_NAME_PREFIX}${_case})
    set(_lock "")
    set(_lane "")
    if("ports" IN_LIST _columns AND TOVU_LANES_ON)
      set(_lane "${TOVU_LANE}" native)
    elseif("ports" IN_LIST _columns)
      set(_lock loopback_ports)
    endif()
    add_test(NAME ${arg_KIND}.native.${_name}
             COMMAND ${_lane} ${arg_NATIVE_COMMAND} python3 "${_script}" --mode native
                     --build "${CMAKE_BINARY_DIR}" ${arg_NATIVE_ARGS}
                     --work "${CMAKE_BINARY_DIR}/${arg_WORK}" ${_e2e_common} ${_case})
    set_tests_properties(${arg_KIND}.native.${_name} PROPERTIES TIMEOUT ${arg_TIMEOUT}
                         SKIP_RETURN_CODE ${_e2e_skipped})
    if(arg_FIXTURES)
      set_tests_properties(${arg_KIND}.native.${_name} PROPERTIES FIXTURES_REQUIRED "${arg_FIXTURES}")
    endif()
    if(_lock)
      set_tests_properties(${arg_KIND}.native.${_name} PROPERTIES RESOURCE_LOCK "${_lock}")
    endif()
    if(NOT "wine" IN_LIST _columns)
      continue()
    endif()
    set(_lane "")
    if(TOVU_LANES_ON AND ("ports" IN_LIST _columns OR "display" IN_LIST _columns))
      set(_lane ${TOVU_WINE_LANE})
    elseif("display" IN_LIST _columns)
      list(APPEND _lock wine_display)
    endif()
    foreach(_run IN LISTS TOVU_WINE_RUNS)
      tovu_wine_run("${_run}" _prefix _dir)
      set(_test ${arg_KIND}.${_prefix}.${_name})
      add_test(NAME ${_test}
               COMMAND ${_lane} python3 "${_script}" --mode wine --build "${_dir}"
                       --native-build "${CMAKE_BINARY_DIR}" --wine-state "${TOVU_WINE_STATE_DIR}"
                       --work "${CMAKE_BINARY_DIR}/${arg_WORK}-${_prefix}" ${_e2e_common} ${_case})
      set_tests_properties(${_test} PROPERTIES FIXTURES_REQUIRED "wine;${arg_FIXTURES}"
                           TIMEOUT ${arg_WINE_TIMEOUT} SKIP_RETURN_CODE ${_e2e_skipped})
      if(_lock)
        set_tests_properties(${_test} PROPERTIES RESOURCE_LOCK "${_lock}")
      endif()
    endforeach()
  endforeach()
endfunction()

# The whole launcher: its scenarios, the fault matrix, the update protocol, the release rule
# against clocks set back, races and a missing program, the probe beside the HEAD, releases
# through real caches, and two runs at once in lanes of their own.
foreach(_file launcher_e2e.py fault_matrix.py protocol_cases.py rule_cases.py
              round_trip_cases.py cache_cases.py lanes_apart.py)
  tovu_e2e_cases(${_file} KIND e2e WORK e2e TIMEOUT 180 WINE_TIMEOUT 180)
endforeach()

# The launcher that reaches its servers by name, on the bad networks of a private namespace.
if(TARGET tovu_l_named)
  tovu_e2e_cases(network_cases.py KIND e2e NAME_PREFIX network. WORK e2e-network TIMEOUT 180
                 NATIVE_COMMAND "${CMAKE_SOURCE_DIR}/tests/support/private-network.sh"
                 NATIVE_ARGS --launcher "$<TARGET_FILE:tovu_l_named>")
endif()

# The launcher over https://, with certificates made for the run (the root a fresh one each run).
add_test(NAME tls.fixtures COMMAND sh "${CMAKE_SOURCE_DIR}/tests/support/make-tls-fixtures.sh"
                                   "${CMAKE_BINARY_DIR}/tls-fixtures")
set_tests_properties(tls.fixtures PROPERTIES FIXTURES_SETUP tls TIMEOUT 60)
tovu_e2e_cases(tls_cases.py KIND e2e NAME_PREFIX tls. WORK e2e-tls TIMEOUT 180 WINE_TIMEOUT 180
               FIXTURES tls)

# The download dialog alone, through tests/tools/downfile and the scripted server.
tovu_e2e_cases(dialog_e2e.py KIND dialog WORK dialog TIMEOUT 120 WINE_TIMEOUT 120)

# A copy signed with Authenticode, as makers ship it, still installs and starts the program.
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  set(_signed "${CMAKE_BINARY_DIR}/authenticode/${_prefix}")
  add_test(NAME e2e.${_prefix}.signed_launcher
           COMMAND ${TOVU_WINE_LANE} "${CMAKE_SOURCE_DIR}/tests/release/authenticode.sh" "${_dir}/launcher/tovu_l.exe"
                   "${_signed}" python3 "${_e2e_dir}/launcher_e2e.py" --mode wine --build "${_dir}"
                   --launcher "${_signed}/tovu_l.exe" --wine-state "${TOVU_WINE_STATE_DIR}"
                   ${_e2e_common} --work "${CMAKE_BINARY_DIR}/e2e-${_prefix}-signed" out_of_date)
  set_tests_properties(e2e.${_prefix}.signed_launcher PROPERTIES FIXTURES_REQUIRED wine
                       TIMEOUT 180)
  if(NOT TOVU_LANES_ON)
    set_tests_properties(e2e.${_prefix}.signed_launcher PROPERTIES
                         RESOURCE_LOCK "loopback_ports;wine_display")
  endif()
endforeach()

# tovu_check against nginx and the scripted server (any free port), natively and the Windows
# build under Wine, and scripts/release.sh's output installed by the launcher (on the ports
# compiled into the loopback builds); from the native build tree only.
if(NOT CMAKE_CROSSCOMPILING)
  tovu_e2e_cases(check_cases.py KIND check WORK check TIMEOUT 120 WINE_TIMEOUT 180)
endif()
