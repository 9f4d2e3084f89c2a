# The Windows build's tests, run under Wine by the native build tree's CTest: a fixture that
# brings up Xvfb and the Wine prefix, one CTest test per GoogleTest case of tovu_tests.exe (listed
# under Wine when CTest starts), and the window driver's smoke test.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(TOVU_WIN64_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win64" CACHE PATH
    "Build tree of the win64 preset whose programs the Wine tests run")

# Seconds the fixture may take to bring Wine up (a fresh prefix alone takes about 15).
set(TOVU_WINE_START_LIMIT_S 300)
# Seconds one Windows test case may run, start of Wine's process included.
set(TOVU_WINE_TEST_LIMIT_S 120)

set(TOVU_WINE_ENV "${CMAKE_CURRENT_LIST_DIR}/wine-env.sh")
set(TOVU_WINE_STATE_DIR "${CMAKE_BINARY_DIR}/wine")
set(TOVU_WINE_TESTS_EXE "${TOVU_WIN64_BUILD_DIR}/tests/tovu_tests.exe")
set(TOVU_WINDRIVER_EXE "${TOVU_WIN64_BUILD_DIR}/tools/windriver_win.exe")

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

add_test(NAME wine.windriver_smoke
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/windriver-smoke.sh" "${TOVU_WINE_ENV}"
                 "${TOVU_WINE_STATE_DIR}" "${TOVU_WINDRIVER_EXE}")
set_tests_properties(wine.windriver_smoke PROPERTIES FIXTURES_REQUIRED wine
                                                     TIMEOUT ${TOVU_WINE_TEST_LIMIT_S})

# Discovery at CTest time, as gtest_discover_tests does with PRE_TEST: the list of cases comes
# from the program that is there when the tests run, not from configure time.
# Rewritten only when its content changes, since a newer one makes CTest list the tests anew.
set(_wine_include "${CMAKE_CURRENT_BINARY_DIR}/wine_tests_include.cmake")
file(WRITE "${_wine_include}.new"
     "set(TOVU_WINE_ENV [==[${TOVU_WINE_ENV}]==])\n"
     "set(TOVU_WINE_STATE_DIR [==[${TOVU_WINE_STATE_DIR}]==])\n"
     "set(TOVU_WINE_TESTS_EXE [==[${TOVU_WINE_TESTS_EXE}]==])\n"
     "set(TOVU_WIN64_BUILD_DIR [==[${TOVU_WIN64_BUILD_DIR}]==])\n"
     "set(TOVU_WINE_TEST_LIMIT_S ${TOVU_WINE_TEST_LIMIT_S})\n"
     "set(TOVU_WINE_TEST_ENVIRONMENT [==[${TOVU_WINE_TEST_ENVIRONMENT}]==])\n"
     "set(TOVU_WINE_DISABLED_CASES [==[${TOVU_WINE_DISABLED_CASES}]==])\n"
     "set(TOVU_WINE_LIST_CACHE [==[${CMAKE_CURRENT_BINARY_DIR}/wine_tests_list.cmake]==])\n"
     "include([==[${CMAKE_CURRENT_LIST_DIR}/DiscoverWineTests.cmake]==])\n")
configure_file("${_wine_include}.new" "${_wine_include}" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_wine_include}")
