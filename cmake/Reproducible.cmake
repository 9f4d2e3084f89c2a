# The Windows programs are the same bytes whoever builds them, wherever and whenever: no link
# time stamp in the PE header, no build paths in what the compiler emits (the source, the build
# tree and the dependency sources are mapped to fixed names), and archives without dates, owners
# or modes. A maker can then publish the hash of tovu_l.exe and anyone can rebuild it.
set(_tovu_prefix_maps
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=/tovu"
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=/tovu-build"
    "-ffile-prefix-map=${TOVU_DEPS_DIR}=/tovu-deps")
add_compile_options(${_tovu_prefix_maps})
add_link_options(-Wl,--no-insert-timestamp)
foreach(_lang IN ITEMS C CXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
