# Build-time settings: compiled in as constants, there is no run-time configuration.
set(TOVU_TARGET_URL "http://update.example.com/swi/tovu/tovu.exe" CACHE STRING
    "URL of the target program on the maker's download server")
set(TOVU_PROBE_URL "http://www.baidu.com/" CACHE STRING
    "Home page fetched to prove the internet can be reached; it must contain the portal's name")
set(TOVU_PUBLIC_KEY "" CACHE STRING
    "The maker's minisign public key: the base64 line of the .pub file")
option(TOVU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(TOVU_DEPS_DIR "${CMAKE_SOURCE_DIR}/build/_deps" CACHE PATH "Cache of dependency sources")
