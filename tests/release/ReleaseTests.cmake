# The release build (win32 preset) is compiled, linked and inspected on every run.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
set(TOVU_WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH
    "Build tree of the win32 preset, the release build")
add_test(NAME release.win32_launcher
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/check-release.sh"
                 "${TOVU_WIN32_BUILD_DIR}/launcher/tovu_l.exe")
