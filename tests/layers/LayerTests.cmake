# The include arrows, on every run: the tree follows them; a tree with a wrong one (net/
# including update/) is caught, and so is a file of update/ that includes the header of the code
# that drives it. The arrows between the layers are the top CMakeLists.txt's.
set(_layers python3 "${CMAKE_CURRENT_LIST_DIR}/check-layers.py" --arrows
            "${CMAKE_SOURCE_DIR}/CMakeLists.txt")
add_test(NAME layers.every_include_follows_the_arrows COMMAND ${_layers} --root "${CMAKE_SOURCE_DIR}")
add_test(NAME layers.a_wrong_arrow_is_caught
         COMMAND ${_layers} --root "${CMAKE_CURRENT_LIST_DIR}/wrong-arrow")
set_tests_properties(layers.a_wrong_arrow_is_caught PROPERTIES
                     PASS_REGULAR_EXPRESSION "net/Wrong.cpp:2: net may not include update/")
add_test(NAME layers.an_arrow_back_to_the_driver_is_caught
         COMMAND ${_layers} --root "${CMAKE_CURRENT_LIST_DIR}/backwards-arrow")
set_tests_properties(layers.an_arrow_back_to_the_driver_is_caught PROPERTIES
                     PASS_REGULAR_EXPRESSION
                     "update/Installation.cpp:2: a circle of includes in update/: update/Installation.cpp:2 includes update/UpdateFileU.h, update/UpdateFileU.cpp:2 includes update/Installation.h")
