# Dependencies for the Windows builds built from Debian's source packages. The unpacked trees are
# cached beside the build trees, in TOVU_DEPS_DIR/<name>-<version>.

# Unpacks source package `name`=`version` once (dpkg-source checks the tarball against the
# checksums of the .dsc and applies Debian's patches), unless `marker`, a file of the tree, is
# there already. Sets `out` to the tree.
function(tovu_debian_source name version marker out)
  set(_src "${TOVU_DEPS_DIR}/${name}-${version}")
  set(${out} "${_src}" PARENT_SCOPE)
  if(EXISTS "${_src}/${marker}")
    return()
  endif()
  set(_dl "${TOVU_DEPS_DIR}/${name}-download")
  file(MAKE_DIRECTORY "${_dl}")
  message(STATUS "Fetching Debian source package ${name}=${version}")
  execute_process(COMMAND apt-get source --download-only "${name}=${version}"
                  WORKING_DIRECTORY "${_dl}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "apt-get source ${name}=${version} failed (is a deb-src entry "
                        "configured? scripts/setup.sh adds one):\n${_err}")
  endif()
  file(REMOVE_RECURSE "${_src}.partial")
  execute_process(COMMAND dpkg-source -x "${name}_${version}.dsc" "${_src}.partial"
                  WORKING_DIRECTORY "${_dl}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-source could not unpack ${name} ${version}:\n${_err}")
  endif()
  file(RENAME "${_src}.partial" "${_src}")
endfunction()
