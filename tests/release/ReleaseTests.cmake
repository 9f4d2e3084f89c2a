# The release build (win32 preset) is compiled, linked and inspected on every run; so are the
# delay imports of both Windows builds.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    # The fault the delay-import check exists for, made on purpose: the check must see it.
    add_executable(unkept_stub_win WIN32 "${CMAKE_CURRENT_LIST_DIR}/unkept_stub_win.cpp")
    target_link_options(unkept_stub_win PRIVATE -municode)
    target_link_libraries(unkept_stub_win PRIVATE tovu::win32_system)
    set_target_properties(unkept_stub_win PROPERTIES CXX_LINKER_LAUNCHER "")
  endif()
  return()
endif()
add_test(NAME release.win32_launcher
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/check-release.sh"
                 "${TOVU_WIN32_BUILD_DIR}/launcher/tovu_l.exe")
# Signed as a maker signs it; the scenarios run a signed copy too (e2e.<build>.signed_launcher).
add_test(NAME release.win32_authenticode
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/authenticode.sh"
                 "${TOVU_WIN32_BUILD_DIR}/launcher/tovu_l.exe" "${CMAKE_BINARY_DIR}/authenticode/check")

set(_delay_check "${CMAKE_CURRENT_LIST_DIR}/check-delay-imports.py")
# What each program must delay-load at least; the rest of its list is what it uses.
set(_delay_programs
    "launcher/tovu_l.exe=USER32.dll,COMCTL32.dll,GDI32.dll,SHELL32.dll,WS2_32.dll,ADVAPI32.dll,SECUR32.dll,CRYPT32.dll"
    "tests/tovu_tests.exe=USER32.dll,WS2_32.dll" "tests/tools/downfile.exe=USER32.dll,WS2_32.dll"
    "tests/tools/sample_target.exe=USER32.dll" "tests/tools/windriver_win.exe=USER32.dll"
    "tools/check/tovu_check.exe=USER32.dll,WS2_32.dll,SECUR32.dll,CRYPT32.dll")
foreach(_build IN ITEMS win32 win64)
  if(_build STREQUAL "win32")
    set(_dir "${TOVU_WIN32_BUILD_DIR}")
  else()
    set(_dir "${TOVU_WIN64_BUILD_DIR}")
  endif()
  foreach(_entry IN LISTS _delay_programs)
    string(REPLACE "=" ";" _entry "${_entry}")
    list(GET _entry 0 _program)
    list(GET _entry 1 _expected)
    get_filename_component(_name "${_program}" NAME_WE)
    add_test(NAME release.delay_imports.${_build}.${_name}
             COMMAND python3 "${_delay_check}" "${_dir}/${_program}" --expect "${_expected}")
  endforeach()
endforeach()
add_test(NAME release.delay_imports.win32.catches_a_dropped_load_thunk
         COMMAND python3 "${_delay_check}" "${TOVU_WIN32_BUILD_DIR}/tests/unkept_stub_win.exe")
set_tests_properties(release.delay_imports.win32.catches_a_dropped_load_thunk PROPERTIES
                     PASS_REGULAR_EXPRESSION "USER32\\.DLL!MessageBoxW: its address slot starts out 0")

# The shipped launcher is reproducible: built again from a copy of the sources in another folder,
# it is the same bytes.
add_test(NAME release.win32_reproducible
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/check-reproducible.sh" "${CMAKE_SOURCE_DIR}"
                 "${TOVU_WIN32_BUILD_DIR}" "${CMAKE_BINARY_DIR}/reproducible")
set_tests_properties(release.win32_reproducible PROPERTIES TIMEOUT 1200)

# A maker's key the launcher cannot use stops the configure step with the reason.
add_test(NAME release.public_key_refused_at_configure
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/check-key-refused.sh" "${CMAKE_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}/key-refused")
set_tests_properties(release.public_key_refused_at_configure PROPERTIES TIMEOUT 300)
