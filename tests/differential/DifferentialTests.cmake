# minisign is the judge: the launcher's verdicts on a corpus of good and mutated signatures equal
# minisign -V's, natively and for each Windows build under Wine (native build tree only).
if(CMAKE_CROSSCOMPILING)
  return()
endif()
set(_judge "${CMAKE_CURRENT_LIST_DIR}/minisign_judge.py")
add_test(NAME differential.native.signatures_as_minisign
         COMMAND python3 "${_judge}" --verdicts $<TARGET_FILE:signature_verdicts>
                 --work "${CMAKE_BINARY_DIR}/differential/native")
set_tests_properties(differential.native.signatures_as_minisign PROPERTIES TIMEOUT 300)
foreach(_run IN LISTS TOVU_WINE_RUNS)
  tovu_wine_run("${_run}" _prefix _dir)
  add_test(NAME differential.${_prefix}.signatures_as_minisign
           COMMAND python3 "${_judge}" --verdicts "${_dir}/tests/tools/signature_verdicts.exe"
                   --wine-env "${TOVU_WINE_ENV}" --wine-state "${TOVU_WINE_STATE_DIR}"
                   --work "${CMAKE_BINARY_DIR}/differential/${_prefix}")
  set_tests_properties(differential.${_prefix}.signatures_as_minisign PROPERTIES
                       FIXTURES_REQUIRED wine TIMEOUT 300)
endforeach()
