# The Windows programs carry only the code and data they can reach: every function and object is
# compiled into a section of its own (ours and the dependencies built here alike), and the linker
# drops the sections nothing refers to. The prebuilt mingw-w64 archives (libstdc++, zlib, the C
# runtime) keep their coarser sections; the linker still drops whole unreferenced ones.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
# The i686 linker keeps every .eh_frame (its script says KEEP), and an object's frame entries
# refer to each of its functions: a function with one is never dropped. The C dependencies built
# here (libsodium, PCRE2) are built without them: they never call back into C++, so no exception
# unwinds through their frames, and their unused functions can go. (The x86_64 build's unwind
# data is the system's own, which it needs to walk any frame; it stays.)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(TOVU_DEPENDENCY_UNWIND_TABLES OFF)
  set(TOVU_DEPENDENCY_C_OPTIONS -fno-asynchronous-unwind-tables)
else()
  set(TOVU_DEPENDENCY_UNWIND_TABLES ON)
  set(TOVU_DEPENDENCY_C_OPTIONS)
endif()
