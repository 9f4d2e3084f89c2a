# The signature tests' material (keys, a program file, good and bad signatures), made with
# minisign on the build machine when the tests are built. The Windows test program reads the same
# folder through Wine's drive Z:. TOVU_SIG_FIXTURES in the environment overrides the folder.
set(TOVU_SIG_FIXTURES_DIR "${CMAKE_BINARY_DIR}/sigfixtures")
set(_sig_fixtures_script "${CMAKE_CURRENT_LIST_DIR}/make-signature-fixtures.sh")
add_custom_command(
  OUTPUT "${TOVU_SIG_FIXTURES_DIR}/tovu.exe.minisig"
  COMMAND sh "${_sig_fixtures_script}" "${TOVU_SIG_FIXTURES_DIR}"
  DEPENDS "${_sig_fixtures_script}"
  COMMENT "Making signature test material with minisign"
  VERBATIM)
add_custom_target(tovu_sig_fixtures DEPENDS "${TOVU_SIG_FIXTURES_DIR}/tovu.exe.minisig")
add_dependencies(tovu_tests tovu_sig_fixtures)
if(WIN32)
  set(_sig_fixtures_seen "Z:${TOVU_SIG_FIXTURES_DIR}")
else()
  set(_sig_fixtures_seen "${TOVU_SIG_FIXTURES_DIR}")
endif()
target_compile_definitions(tovu_tests PRIVATE TOVU_SIG_FIXTURES_DIR="${_sig_fixtures_seen}")
