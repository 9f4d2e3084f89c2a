# Included by CTest when it starts (a TEST_INCLUDE_FILES script, see WineTests.cmake): registers
# every GoogleTest case of one Windows build's test program as the CTest test
# "<TOVU_WINE_TEST_PREFIX>.<Suite>.<Case>", run under Wine on its own. The listing runs the program under Wine without a display and is
# kept in TOVU_WINE_LIST_CACHE until the program or these scripts change, so CTest starts fast.

# Seconds the listing may take; the first one also makes the Wine prefix (about 15 s here, 75 s
# and more in the 32-bit guest's software emulation on a busy machine).
set(_listing_limit_s 300)
if(DEFINED ENV{TOVU_IN_GUEST32})
  set(_listing_limit_s 1200)
endif()

# A test that fails with the message made of the further arguments.
function(_tovu_failing_test name)
  string(JOIN "" message ${ARGN})
  add_test("${name}" /bin/sh -c "printf '%s\\n' \"$1\" >&2; exit 1" sh "${message}")
  if(TOVU_WINE_IN_GUEST_ONLY)
    set_tests_properties("${name}" PROPERTIES LABELS guest32)
  endif()
endfunction()

function(_tovu_quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

# The CTest script text that registers the test `name`: the Windows test program under Wine with
# the GoogleTest filter; further arguments are further properties.
function(_tovu_test_text out name filter)
  _tovu_quoted(qname "${name}")
  _tovu_quoted(qenv "${TOVU_WINE_ENV}")
  _tovu_quoted(qstate "${TOVU_WINE_STATE_DIR}")
  _tovu_quoted(qexe "${TOVU_WINE_TESTS_EXE}")
  _tovu_quoted(qfilter "--gtest_filter=${filter}")
  _tovu_quoted(qenvironment "${TOVU_WINE_TEST_ENVIRONMENT}")
  # In a lane of its own where lanes can be made (its own display and scripted server), else on
  # the shared display, one at a time.
  set(lane "")
  foreach(word IN LISTS TOVU_WINE_LANE)
    _tovu_quoted(qword "${word}")
    string(APPEND lane "${qword} ")
  endforeach()
  set(text "add_test(${qname} ${lane}${qenv} ${qstate} test ${qexe} ${qfilter})\n")
  string(APPEND text "set_tests_properties(${qname} PROPERTIES"
         " FIXTURES_REQUIRED [==[wine;scripted_server]==]"
         " TIMEOUT ${TOVU_WINE_TEST_LIMIT_S}")
  if(lane STREQUAL "")
    string(APPEND text " RESOURCE_LOCK wine_display")
  endif()
  foreach(property IN LISTS ARGN)
    string(APPEND text " ${property}")
  endforeach()
  if(NOT TOVU_WINE_TEST_ENVIRONMENT STREQUAL "")
    string(APPEND text " ENVIRONMENT ${qenvironment}")
  endif()
  string(APPEND text ")\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One case.
function(_tovu_case_text out suite case)
  set(full "${suite}.${case}")
  set(properties "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  list(FIND TOVU_WINE_DISABLED_CASES "${full}" known_limit)
  if(full MATCHES "(^|\\.|/)DISABLED_" OR NOT known_limit EQUAL -1)
    list(APPEND properties "DISABLED TRUE")
  endif()
  _tovu_test_text(text "${TOVU_WINE_TEST_PREFIX}.${full}" "${full}" ${properties})
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# In the 32-bit guest a Wine start costs about 3 s (0.3 s here): there each suite is one CTest
# test, its cases run in one Wine process, the known limits left out by the filter.
function(_tovu_suite_text out suite excluded)
  set(filter "${suite}.*")
  if(NOT excluded STREQUAL "")
    list(JOIN excluded ":" excluded)
    string(APPEND filter "-${excluded}")
  endif()
  _tovu_test_text(text "${TOVU_WINE_TEST_PREFIX}.${suite}" "${filter}" "LABELS guest32")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `--gtest_list_tests` prints "Suite." lines, each followed by "  Case" lines; parameterised
# ones carry a "  # GetParam() = ..." comment. Anything else (gtest_main's greeting) is skipped.
function(_tovu_cases_text out listing)
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(text "")
  set(count 0)
  set(suites "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(excluded_${suite} "")
    elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
      if(TOVU_WINE_IN_GUEST_ONLY)
        # CTest scripts run without policies: list(FIND) rather than IN_LIST.
        list(FIND TOVU_WINE_DISABLED_CASES "${suite}.${CMAKE_MATCH_1}" known_limit)
        if(NOT known_limit EQUAL -1)
          list(APPEND excluded_${suite} "${suite}.${CMAKE_MATCH_1}")
        endif()
      else()
        _tovu_case_text(case_text "${suite}" "${CMAKE_MATCH_1}")
        string(APPEND text "${case_text}")
      endif()
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(TOVU_WINE_IN_GUEST_ONLY)
    foreach(suite IN LISTS suites)
      _tovu_suite_text(suite_text "${suite}" "${excluded_${suite}}")
      string(APPEND text "${suite_text}")
    endforeach()
  endif()
  set(${out} "${text}" PARENT_SCOPE)
  set(${out}_count ${count} PARENT_SCOPE)
endfunction()

function(_tovu_discover_wine_tests)
  # A build that runs only in the 32-bit guest is listed there: this kernel cannot run it.
  if(TOVU_WINE_IN_GUEST_ONLY AND NOT DEFINED ENV{TOVU_IN_GUEST32})
    return()
  endif()
  if(NOT EXISTS "${TOVU_WINE_TESTS_EXE}")
    _tovu_failing_test(${TOVU_WINE_TEST_PREFIX}.build_missing
      "no Windows test program at ${TOVU_WINE_TESTS_EXE}: build its preset into "
      "${TOVU_WINE_BUILD_DIR}, or point this tree at its build tree (TOVU_WIN64_BUILD_DIR, "
      "TOVU_WIN32_BUILD_DIR)")
    return()
  endif()
  set(cache "${TOVU_WINE_LIST_CACHE}")
  if(EXISTS "${cache}"
     AND NOT "${TOVU_WINE_TESTS_EXE}" IS_NEWER_THAN "${cache}"
     AND NOT "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${cache}"
     AND NOT "${CMAKE_PARENT_LIST_FILE}" IS_NEWER_THAN "${cache}"
     AND NOT "${TOVU_WINE_ENV}" IS_NEWER_THAN "${cache}")
    include("${cache}")
    return()
  endif()
  execute_process(
    COMMAND "${TOVU_WINE_ENV}" "${TOVU_WINE_STATE_DIR}" console "${TOVU_WINE_TESTS_EXE}"
            --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
    TIMEOUT ${_listing_limit_s})
  if(NOT result STREQUAL "0")
    _tovu_failing_test(${TOVU_WINE_TEST_PREFIX}.list_tests
      "listing the tests of ${TOVU_WINE_TESTS_EXE} under Wine failed (${result}): ${errors}")
    return()
  endif()
  _tovu_cases_text(text "${listing}")
  if(text_count EQUAL 0)
    _tovu_failing_test(${TOVU_WINE_TEST_PREFIX}.list_tests
      "${TOVU_WINE_TESTS_EXE} listed no tests under Wine: ${listing}${errors}")
    return()
  endif()
  file(WRITE "${cache}.new" "${text}")
  file(RENAME "${cache}.new" "${cache}")
  include("${cache}")
endfunction()

_tovu_discover_wine_tests()
