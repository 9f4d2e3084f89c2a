# Windows builds: the programs import only KERNEL32 and the C runtime when they are loaded; every
# other system DLL is delay-loaded, i.e. loaded at its first call, after main has limited DLL
# loading to the system folder. A DLL imported at load time would pull in its own dependencies
# before main runs, searching the program's folder first, where anyone who can write a file could
# plant one (uxtheme.dll, version.dll, imm32.dll ...).
#
# For each DLL, a delay-import library is made from the toolchain's own import library: its
# exported names become a .def file for dlltool. Offers tovu::win32_system, to be linked in place
# of the system libraries.

set(TOVU_DELAY_LOADED_DLLS advapi32 comctl32 crypt32 gdi32 secur32 shell32 user32 ws2_32)

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # stdcall names carry their argument size (_Name@8); the DLL exports them without it.
  set(tovu_import_prefix "__imp__")
  set(tovu_dlltool_flags --kill-at)
  # i686 ld drops the load thunks of stubs that are reached only through their pointers; the
  # link step keeps those the program uses (see the script).
  set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/delay-link.sh")
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/delay-link.sh")
else()
  set(tovu_import_prefix "__imp_")
  set(tovu_dlltool_flags)
endif()

set(tovu_delay_dir "${CMAKE_BINARY_DIR}/delayload")
file(MAKE_DIRECTORY "${tovu_delay_dir}")
add_library(tovu_win32_system INTERFACE)
add_library(tovu::win32_system ALIAS tovu_win32_system)

foreach(name IN LISTS TOVU_DELAY_LOADED_DLLS)
  find_library(TOVU_IMPORT_LIB_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(import_lib "${TOVU_IMPORT_LIB_${name}}")
  set(delay_lib "${tovu_delay_dir}/lib${name}_delay.a")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${import_lib}")
  if(NOT EXISTS "${delay_lib}" OR "${import_lib}" IS_NEWER_THAN "${delay_lib}")
    string(TOUPPER "${name}.dll" dll)
    execute_process(COMMAND "${CMAKE_NM}" -g --defined-only "${import_lib}"
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]* I ${tovu_import_prefix}[^\n]*" imports "${symbols}")
    set(exports "")
    foreach(line IN LISTS imports)
      string(REGEX REPLACE ".* I ${tovu_import_prefix}" "" export "${line}")
      list(APPEND exports "${export}")
    endforeach()
    list(REMOVE_DUPLICATES exports)
    list(LENGTH exports count)
    if(count EQUAL 0)
      message(FATAL_ERROR "no exports found in ${import_lib}")
    endif()
    list(JOIN exports "\n  " export_lines)
    file(WRITE "${tovu_delay_dir}/${name}.def" "LIBRARY ${dll}\nEXPORTS\n  ${export_lines}\n")
    # dlltool leaves two empty temporary files behind on every run: keep them in the tree.
    set(dlltool_tmp "${tovu_delay_dir}/tmp")
    file(MAKE_DIRECTORY "${dlltool_tmp}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${dlltool_tmp}"
                            "${CMAKE_DLLTOOL}" ${tovu_dlltool_flags} --input-def
                            "${tovu_delay_dir}/${name}.def" --output-delaylib "${delay_lib}"
                            --dllname ${dll} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${dlltool_tmp}")
  endif()
  target_link_libraries(tovu_win32_system INTERFACE "${delay_lib}")
endforeach()
