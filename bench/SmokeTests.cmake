# The benchmark's smoke run (bench/bench.py --smoke): every case once on small files, judged by
# its own checks (bytes installed, times, the programs started, the restamp's requests) and no
# time, so that a case whose check is wrong fails the tests. One test a case, bench.smoke.<case>;
# the real runs with their goals are scripts/bench.sh's. From the native build tree of a loopback
# build (the cases serve on the ports compiled into the launcher), after tests/e2e and
# tests/wine, whose settings it uses.
if(CMAKE_CROSSCOMPILING OR NOT TOVU_PROBE_URL MATCHES "^http://127\\.0\\.0\\.1:" OR
   NOT TOVU_TARGET_URL MATCHES "^http://127\\.0\\.0\\.1:")
  return()
endif()

set(_bench_script "${CMAKE_SOURCE_DIR}/bench/bench.py")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_bench_script}")
execute_process(COMMAND python3 "${_bench_script}" --list OUTPUT_VARIABLE _bench_cases
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" _bench_cases "${_bench_cases}")
string(REGEX REPLACE "\\.key$" ".pub" _bench_pub "${TOVU_E2E_SECRET_KEY}")
set(_bench_common --smoke --build "${CMAKE_BINARY_DIR}" --source "${CMAKE_SOURCE_DIR}"
                  --probe-url "${TOVU_PROBE_URL}" --target-url "${TOVU_TARGET_URL}"
                  --key "${TOVU_E2E_SECRET_KEY}" --pub "${_bench_pub}")
if(TOVU_SANITIZE)
  # valgrind cannot run a program built with AddressSanitizer: the callgrind case says so and
  # is reported as skipped.
  list(APPEND _bench_common --sanitized)
endif()

# The Windows builds that run here (TOVU_WINE_RUNS), for the cases under Wine.
set(_bench_wine "")
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  if(_prefix STREQUAL "wine")
    list(APPEND _bench_wine --wine-build "${_dir}")
  elseif(_prefix STREQUAL "wine32" AND TOVU_WIN32_RUNS STREQUAL "ON")
    list(APPEND _bench_wine --wine32-build "${_dir}")
  endif()
endforeach()

foreach(_case IN LISTS _bench_cases)
  set(_test bench.smoke.${_case})
  set(_work "${CMAKE_BINARY_DIR}/bench-smoke/${_case}")
  if(_case MATCHES "^(wine|wine32|wine_1G|hash)$")
    if(_case STREQUAL "wine32" AND NOT TOVU_WIN32_RUNS STREQUAL "ON")
      continue()  # the shipped build's rows run in the guest there, which runs no benchmark
    endif()
    # Under the tests' Wine (in a lane of its own where lanes are made), which is up already.
    set(_lane ${TOVU_WINE_LANE})
    set(_lock "loopback_ports;wine_display")
    add_test(NAME ${_test}
             COMMAND ${_lane} python3 "${_bench_script}" ${_bench_common} ${_bench_wine}
                     --wine-state "${TOVU_WINE_STATE_DIR}" --work "${_work}" --only ${_case})
    set_tests_properties(${_test} PROPERTIES FIXTURES_REQUIRED wine)
  else()
    set(_lane "")
    set(_lock loopback_ports)
    if(TOVU_LANES_ON)
      set(_lane "${TOVU_LANE}" native)
    endif()
    add_test(NAME ${_test}
             COMMAND ${_lane} python3 "${_bench_script}" ${_bench_common} --work "${_work}"
                     --only ${_case})
  endif()
  set_tests_properties(${_test} PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77 LABELS bench)
  if(NOT TOVU_LANES_ON)
    set_tests_properties(${_test} PROPERTIES RESOURCE_LOCK "${_lock}")
  endif()
endforeach()
