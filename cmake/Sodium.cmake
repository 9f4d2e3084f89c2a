# libsodium for the Windows builds, built from Debian's source package. Upstream builds it with
# autotools; we compile only what the launcher calls (Ed25519 verification, the point check,
# BLAKE2b) and what sodium_init needs of it, as one static library with the settings configure
# finds for mingw-w64.
include(cmake/DebianSource.cmake)
set(TOVU_SODIUM_VERSION "1.0.18-1+deb12u1")
tovu_debian_source(libsodium "${TOVU_SODIUM_VERSION}" src/libsodium/sodium/core.c _sodium_src)
set(_sodium "${_sodium_src}/src/libsodium")
# The generated header, as configure writes it for this release (libtool version 10.3), beside
# the headers it includes.
set(VERSION "1.0.18")
set(SODIUM_LIBRARY_VERSION_MAJOR 10)
set(SODIUM_LIBRARY_VERSION_MINOR 3)
set(SODIUM_LIBRARY_MINIMAL_DEF "")
configure_file("${_sodium}/include/sodium/version.h.in" "${_sodium}/include/sodium/version.h"
               @ONLY)

set(_sodium_sources
    sodium/core.c
    sodium/runtime.c
    sodium/utils.c
    sodium/version.c
    randombytes/randombytes.c
    randombytes/sysrandom/randombytes_sysrandom.c
    crypto_verify/sodium/verify.c
    crypto_hash/sha512/cp/hash_sha512_cp.c
    crypto_core/ed25519/ref10/ed25519_ref10.c
    crypto_core/ed25519/core_ed25519.c
    crypto_sign/ed25519/ref10/open.c
    crypto_sign/ed25519/ref10/sign.c
    crypto_generichash/crypto_generichash.c
    crypto_generichash/blake2b/ref/blake2b-compress-avx2.c
    crypto_generichash/blake2b/ref/blake2b-compress-ref.c
    crypto_generichash/blake2b/ref/blake2b-compress-sse41.c
    crypto_generichash/blake2b/ref/blake2b-compress-ssse3.c
    crypto_generichash/blake2b/ref/blake2b-ref.c
    crypto_generichash/blake2b/ref/generichash_blake2b.c)
# Where every function keeps its unwind data (the x86_64 build, see Lean.cmake), none is dropped:
# randombytes_buf_deterministic stays, and with it the ChaCha20 code it calls.
if(TOVU_DEPENDENCY_UNWIND_TABLES)
  list(APPEND _sodium_sources crypto_stream/chacha20/stream_chacha20.c
       crypto_stream/chacha20/ref/chacha20_ref.c crypto_stream/chacha20/dolbeau/chacha20_dolbeau-ssse3.c
       crypto_stream/chacha20/dolbeau/chacha20_dolbeau-avx2.c)
endif()
list(TRANSFORM _sodium_sources PREPEND "${_sodium}/")
# sodium_init also picks the fastest code of primitives the launcher never calls: their choosers
# are ours, choosing nothing, and their code is left out.
list(APPEND _sodium_sources "${CMAKE_CURRENT_LIST_DIR}/sodium-unused-implementations.c")

add_library(tovu_sodium STATIC EXCLUDE_FROM_ALL ${_sodium_sources})
target_include_directories(tovu_sodium SYSTEM PUBLIC "${_sodium}/include")
target_include_directories(tovu_sodium PRIVATE "${_sodium}/include/sodium")
target_compile_definitions(tovu_sodium PUBLIC SODIUM_STATIC)
if(TOVU_DEPENDENCY_UNWIND_TABLES)
  target_compile_definitions(tovu_sodium PRIVATE TOVU_SODIUM_WITH_CHACHA20=1)
endif()
# What configure finds for mingw-w64 with GCC 12. The vector code is compiled for every level
# and chosen at run time from CPUID. _xgetbv needs the XSAVE target in the one file that reads
# it, after CPUID said the system has it.
target_compile_definitions(
  tovu_sodium
  PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_INLINE_ASM=1 HAVE_CPUID=1 HAVE__XGETBV=1
          HAVE_INTRIN_H=1 HAVE_MMINTRIN_H=1 HAVE_EMMINTRIN_H=1 HAVE_PMMINTRIN_H=1
          HAVE_TMMINTRIN_H=1 HAVE_SMMINTRIN_H=1 HAVE_AVXINTRIN_H=1 HAVE_AVX2INTRIN_H=1
          HAVE_AVX512FINTRIN_H=1)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_compile_definitions(tovu_sodium PRIVATE HAVE_TI_MODE=1)
endif()
set_source_files_properties("${_sodium}/sodium/runtime.c" PROPERTIES COMPILE_OPTIONS -mxsave)
# As upstream's Makefile.am: each vector file is compiled for its instruction set (the baseline
# of the rest stays plain i686 / x86-64).
set(_sodium_sse2 -msse2)
set(_sodium_ssse3 ${_sodium_sse2} -mssse3)
set(_sodium_sse41 ${_sodium_ssse3} -msse4.1)
set(_sodium_avx2 ${_sodium_sse41} -mavx -mavx2)
foreach(_level_files IN ITEMS
        "ssse3=crypto_generichash/blake2b/ref/blake2b-compress-ssse3.c,crypto_stream/chacha20/dolbeau/chacha20_dolbeau-ssse3.c"
        "sse41=crypto_generichash/blake2b/ref/blake2b-compress-sse41.c"
        "avx2=crypto_generichash/blake2b/ref/blake2b-compress-avx2.c,crypto_stream/chacha20/dolbeau/chacha20_dolbeau-avx2.c")
  string(REPLACE "=" ";" _level_files "${_level_files}")
  list(GET _level_files 0 _level)
  list(GET _level_files 1 _files)
  string(REPLACE "," ";" _files "${_files}")
  foreach(_file IN LISTS _files)
    set_source_files_properties("${_sodium}/${_file}" PROPERTIES COMPILE_OPTIONS
                                                                 "${_sodium_${_level}}")
  endforeach()
endforeach()
# Upstream's own flags for its C: no strict aliasing assumptions, wrapping signed arithmetic. Its
# warnings are not ours, but a function used without its declaration must not slip through.
target_compile_options(tovu_sodium PRIVATE -fno-strict-aliasing -fwrapv -w
                                           -Werror=implicit-function-declaration ${TOVU_DEPENDENCY_C_OPTIONS})
set_target_properties(tovu_sodium PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
# randombytes_sysrandom reads the system's generator (RtlGenRandom in ADVAPI32).
target_link_libraries(tovu_sodium PUBLIC tovu::win32_system)
add_library(tovu::sodium ALIAS tovu_sodium)
