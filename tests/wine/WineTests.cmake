# The Windows builds' tests, run under Wine by the native build tree's CTest: a fixture that
# brings up Xvfb and one WoW64 Wine prefix, one CTest test per GoogleTest case of each build's
# tovu_tests.exe (listed under Wine when CTest starts), and the window driver's smoke test.
# The 64-bit twin runs everywhere ("wine."); the shipped 32-bit build ("wine32.") under 32-bit Wine
# where the kernel runs 32-bit code, and elsewhere inside a small virtual machine (tests/guest/),
# which scripts/test.sh finds out and passes as TOVU_WIN32_RUNS.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(TOVU_WIN64_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win64" CACHE PATH
    "Build tree of the win64 preset whose programs the Wine tests run")
set(TOVU_WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH
    "Build tree of the win32 preset, the release build")
set(TOVU_WIN32_RUNS OFF CACHE STRING
    "Where the shipped 32-bit build's tests run: ON (32-bit Wine here), GUEST (in the 32-bit guest), OFF")
set_property(CACHE TOVU_WIN32_RUNS PROPERTY STRINGS ON GUEST OFF)
if(NOT TOVU_WIN32_RUNS MATCHES "^(ON|GUEST|OFF)$")
  message(FATAL_ERROR "TOVU_WIN32_RUNS is '${TOVU_WIN32_RUNS}'; it takes ON, GUEST or OFF")
endif()

# Test-name prefix and build tree of each Windows build that runs here. In GUEST mode the wine32
# tests carry the label guest32 (tests/guest/GuestTests.cmake): the guest runs them, the host
# leaves them out.
set(TOVU_WINE_RUNS "wine=${TOVU_WIN64_BUILD_DIR}")
if(NOT TOVU_WIN32_RUNS STREQUAL "OFF")
  list(APPEND TOVU_WINE_RUNS "wine32=${TOVU_WIN32_BUILD_DIR}")
endif()

# Splits an entry of TOVU_WINE_RUNS into its test-name prefix and its build tree.
macro(tovu_wine_run entry prefix_var dir_var)
  string(REPLACE "=" ";" _tovu_wine_run "${entry}")
  list(GET _tovu_wine_run 0 ${prefix_var})
  list(GET _tovu_wine_run 1 ${dir_var})
endmacro()

# Seconds the fixture may take to bring Wine up (a fresh prefix alone takes about 15).
set(TOVU_WINE_START_LIMIT_S 300)
if(TOVU_WIN32_RUNS STREQUAL "GUEST")
  # In the guest, under software emulation, a prefix takes 75 s and more on a busy machine.
  set(TOVU_WINE_START_LIMIT_S 1200)
endif()
# Seconds one Windows test case may run, start of Wine's process included.
set(TOVU_WINE_TEST_LIMIT_S 120)

set(TOVU_WINE_ENV "${CMAKE_CURRENT_LIST_DIR}/wine-env.sh")
set(TOVU_WINE_STATE_DIR "${CMAKE_BINARY_DIR}/wine")
set(TOVU_WINDRIVER_EXE "${TOVU_WIN64_BUILD_DIR}/tests/tools/windriver_win.exe")
# What a Wine test runs under in its lane (tests/support/Lanes.cmake): the lanes' prefixes are
# cloned from the wine fixture's, and each holds its desktop open with the window driver.
set(TOVU_WINE_LANE "")
if(TOVU_LANES_ON)
  set(TOVU_WINE_LANE "${TOVU_LANE}" wine "${TOVU_WINE_STATE_DIR}" "${TOVU_WINDRIVER_EXE}")
endif()

# Cases that cannot pass under Wine; they are registered as disabled, each with its reason here.
set(TOVU_WINE_DISABLED_CASES
    # Wine 8 reports a connection reset as an orderly close: recv returns 0 and FD_CLOSE carries
    # no error (Windows and Linux give WSAECONNRESET / ECONNRESET).
    ScriptedServer.ResetStepDropsTheConnection)

# Wine's environment for the Windows tests; the run wrapper turns the port file into the port.
set(TOVU_WINE_TEST_ENVIRONMENT "")
if(DEFINED TOVU_SERVER_PORT_FILE)
  list(APPEND TOVU_WINE_TEST_ENVIRONMENT "TOVU_TEST_SERVER_PORT_FILE=${TOVU_SERVER_PORT_FILE}")
endif()

# The window driver also holds the desktop open for the whole run (see wine-env.sh).
add_test(NAME wine.start
         COMMAND "${TOVU_WINE_ENV}" "${TOVU_WINE_STATE_DIR}" start "${TOVU_WINDRIVER_EXE}" hold)
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT ${TOVU_WINE_START_LIMIT_S})
add_test(NAME wine.stop COMMAND "${TOVU_WINE_ENV}" "${TOVU_WINE_STATE_DIR}" stop)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
# The end-to-end rows' Wine lanes (tests/support/lane.sh), made as the rows ran.
add_test(NAME wine.stop_lanes
         COMMAND "${CMAKE_SOURCE_DIR}/tests/support/lane.sh" stop "${TOVU_WINE_STATE_DIR}")
set_tests_properties(wine.stop_lanes PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)

# Each build's own driver, which its end-to-end runs use; and each build's processes start with
# a fixed address layout (see wine-env.sh).
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  add_test(NAME ${_prefix}.windriver_smoke
           COMMAND ${TOVU_WINE_LANE} "${CMAKE_CURRENT_LIST_DIR}/windriver-smoke.sh" "${TOVU_WINE_ENV}"
                   "${TOVU_WINE_STATE_DIR}" "${_dir}/tests/tools/windriver_win.exe")
  set_tests_properties(${_prefix}.windriver_smoke PROPERTIES FIXTURES_REQUIRED wine
                       TIMEOUT ${TOVU_WINE_TEST_LIMIT_S})
  if(NOT TOVU_LANES_ON)
    set_tests_properties(${_prefix}.windriver_smoke PROPERTIES RESOURCE_LOCK wine_display)
  endif()
  add_test(NAME ${_prefix}.fixed_layout
           COMMAND "${CMAKE_CURRENT_LIST_DIR}/fixed-layout.sh" "${TOVU_WINE_ENV}"
                   "${TOVU_WINE_STATE_DIR}" "${_dir}/tests/tools/recorder.exe")
  set_tests_properties(${_prefix}.fixed_layout PROPERTIES FIXTURES_REQUIRED wine
                       SKIP_RETURN_CODE 77 TIMEOUT ${TOVU_WINE_TEST_LIMIT_S})
endforeach()

# The 32-bit build's own kind of fault, run: a dropped delay-load stub crashes the program.
if(NOT TOVU_WIN32_RUNS STREQUAL "OFF")
  add_test(NAME wine32.unkept_stub_crashes
           COMMAND ${TOVU_WINE_LANE} "${CMAKE_CURRENT_LIST_DIR}/unkept-stub-crashes.sh"
                   "${TOVU_WINE_ENV}" "${TOVU_WINE_STATE_DIR}"
                   "${TOVU_WIN32_BUILD_DIR}/tests/unkept_stub_win.exe")
  set_tests_properties(wine32.unkept_stub_crashes PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
  if(NOT TOVU_LANES_ON)
    set_tests_properties(wine32.unkept_stub_crashes PROPERTIES RESOURCE_LOCK wine_display)
  endif()
endif()

# A resolver that never answers, under Wine: Wine asks the host's resolver from the program's
# own process, so the private namespace's silent name server steers it. (Wine makes its sockets
# in the wineserver, outside the namespace, so the cases that connect run natively only.) The
# dialog's cancel during the stall is the console dialog's Ctrl-C, which Windows builds have not:
# left out here rather than counted as a pass.
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  add_test(NAME ${_prefix}.stalled_lookup
           COMMAND "${CMAKE_SOURCE_DIR}/tests/support/private-network.sh" "${TOVU_WINE_ENV}"
                   "${TOVU_WINE_STATE_DIR}" test "${_dir}/tests/tovu_tests.exe"
                   --gtest_filter=StalledLookup.*-StalledLookup.TheDialogsCancelWorksDuringIt)
  set_tests_properties(${_prefix}.stalled_lookup PROPERTIES FIXTURES_REQUIRED wine
                       SKIP_RETURN_CODE 77 TIMEOUT ${TOVU_WINE_TEST_LIMIT_S})
endforeach()

# Discovery at CTest time, as gtest_discover_tests does with PRE_TEST: the list of cases comes
# from the program that is there when the tests run, not from configure time.
# Rewritten only when its content changes, since a newer one makes CTest list the tests anew.
set(_wine_include "${CMAKE_CURRENT_BINARY_DIR}/wine_tests_include.cmake")
file(WRITE "${_wine_include}.new"
     "set(TOVU_WINE_ENV [==[${TOVU_WINE_ENV}]==])\n"
     "set(TOVU_WINE_STATE_DIR [==[${TOVU_WINE_STATE_DIR}]==])\n"
     "set(TOVU_WINE_TEST_LIMIT_S ${TOVU_WINE_TEST_LIMIT_S})\n"
     "set(TOVU_WINE_TEST_ENVIRONMENT [==[${TOVU_WINE_TEST_ENVIRONMENT}]==])\n"
     "set(TOVU_WINE_DISABLED_CASES [==[${TOVU_WINE_DISABLED_CASES}]==])\n"
     "set(TOVU_WINE_LANE [==[${TOVU_WINE_LANE}]==])\n")
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  set(_in_guest_only OFF)
  if(_prefix STREQUAL "wine32" AND TOVU_WIN32_RUNS STREQUAL "GUEST")
    set(_in_guest_only ON)
  endif()
  file(APPEND "${_wine_include}.new"
       "set(TOVU_WINE_TEST_PREFIX ${_prefix})\n"
       "set(TOVU_WINE_IN_GUEST_ONLY ${_in_guest_only})\n"
       "set(TOVU_WINE_BUILD_DIR [==[${_dir}]==])\n"
       "set(TOVU_WINE_TESTS_EXE [==[${_dir}/tests/tovu_tests.exe]==])\n"
       "set(TOVU_WINE_LIST_CACHE [==[${CMAKE_CURRENT_BINARY_DIR}/${_prefix}_tests_list.cmake]==])\n"
       "include([==[${CMAKE_CURRENT_LIST_DIR}/DiscoverWineTests.cmake]==])\n")
endforeach()
configure_file("${_wine_include}.new" "${_wine_include}" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_wine_include}")
