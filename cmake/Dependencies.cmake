# Every dependency comes from Debian's packages (scripts/setup.sh installs them).
# Each is offered as an imported target tovu::<name>, so callers need not care which build this is.

if(CMAKE_CROSSCOMPILING)
  # mingw-w64 -dev packages ship static archives in the toolchain's sysroot.
  find_library(TOVU_ZLIB_A NAMES libz.a REQUIRED)
  find_library(TOVU_GCRYPT_A NAMES libgcrypt.a REQUIRED)
  find_library(TOVU_GPGERROR_A NAMES libgpg-error.a REQUIRED)
  add_library(tovu::zlib INTERFACE IMPORTED)
  target_link_libraries(tovu::zlib INTERFACE ${TOVU_ZLIB_A})
  add_library(tovu::gcrypt INTERFACE IMPORTED)
  # libgpg-error needs Winsock.
  target_link_libraries(tovu::gcrypt INTERFACE ${TOVU_GCRYPT_A} ${TOVU_GPGERROR_A} ws2_32)
  include(cmake/Pcre2.cmake)
  include(cmake/GoogleTestFromSource.cmake)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TOVU_PC_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  pkg_check_modules(TOVU_PC_GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  pkg_check_modules(TOVU_PC_ZLIB REQUIRED IMPORTED_TARGET zlib)
  add_library(tovu::pcre2 ALIAS PkgConfig::TOVU_PC_PCRE2)
  add_library(tovu::gcrypt ALIAS PkgConfig::TOVU_PC_GCRYPT)
  add_library(tovu::zlib ALIAS PkgConfig::TOVU_PC_ZLIB)
  find_package(GTest REQUIRED)
  add_library(tovu::gtest_main ALIAS GTest::gtest_main)
  add_library(tovu::gmock ALIAS GTest::gmock)
endif()
