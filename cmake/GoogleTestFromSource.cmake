# GoogleTest for the Windows builds, from Debian's googletest source package (/usr/src/googletest).
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
add_library(tovu::gtest_main ALIAS gtest_main)
add_library(tovu::gmock ALIAS gmock)
