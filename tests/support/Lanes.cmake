# Lanes (tests/support/lane.sh): where network namespaces can be made, a row that listens on the
# ports compiled into the launcher runs in a namespace of its own, and a test that runs under Wine
# and listens on them or shows windows runs in a Wine lane (its own namespace, display, prefix,
# Wine server and scripted server), so such tests run side by side. Where they cannot be made
# (or TOVU_LANES is OFF), those tests take the locks loopback_ports and wine_display and run one
# at a time. Sets TOVU_LANE (the script) and TOVU_LANES_ON.
set(TOVU_LANE "${CMAKE_SOURCE_DIR}/tests/support/lane.sh")
set(TOVU_LANES AUTO CACHE STRING
    "Whether tests run side by side in lanes: AUTO (where network namespaces can be made) or OFF")
set_property(CACHE TOVU_LANES PROPERTY STRINGS AUTO OFF)
set(TOVU_LANES_ON OFF)
if(TOVU_LANES STREQUAL "AUTO")
  execute_process(COMMAND "${TOVU_LANE}" probe RESULT_VARIABLE _lanes_refused
                  OUTPUT_VARIABLE _lanes_why OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_lanes_refused EQUAL 0)
    set(TOVU_LANES_ON ON)
  else()
    message(STATUS "Tests that need the compiled-in ports or a display run one at a time: no lanes here (${_lanes_why})")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOVU_LANE}")
