# The include arrows between the layers, on every run: the tree follows them, and a tree with a
# wrong one (net/ including update/) is caught.
set(_layers "${CMAKE_CURRENT_LIST_DIR}/check-layers.py")
add_test(NAME layers.every_include_follows_the_arrows
         COMMAND python3 "${_layers}" --root "${CMAKE_SOURCE_DIR}")
add_test(NAME layers.a_wrong_arrow_is_caught
         COMMAND python3 "${_layers}" --root "${CMAKE_CURRENT_LIST_DIR}/wrong-arrow")
set_tests_properties(layers.a_wrong_arrow_is_caught PROPERTIES
                     PASS_REGULAR_EXPRESSION "net/Wrong.cpp:2: net may not include update/")
