#!/usr/bin/env bash
# The release build's launcher: a 32-bit Windows GUI program that imports KERNEL32 and msvcrt only
# when loaded, with its manifest (no elevation, common controls 6) and version information.
#   check-release.sh PATH_TO_tovu_l.exe
set -euo pipefail
exe=$1
fail() { echo "release check: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "$exe is missing (build the win32 preset)"

kind=$(file -b "$exe")
[[ $kind == "PE32 executable (GUI) Intel 80386"* ]] ||
  fail "expected 'PE32 executable (GUI) Intel 80386', file says '$kind'"

# When the program is loaded it imports KERNEL32 and the C runtime only. Every other system DLL is
# delay-loaded after main has limited DLL loading to the system folder: a DLL imported at load
# time would pull in its own dependencies before main, looking in the program's folder first.
load_time='^(KERNEL32|msvcrt)\.dll$'
mapfile -t dlls < <(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "${#dlls[@]}" -gt 0 ] || fail "no imports found in $exe"
shopt -s nocasematch  # the linker writes some names in capitals
for dll in "${dlls[@]}"; do
  [[ $dll =~ $load_time ]] ||
    fail "imports $dll when loaded; only KERNEL32 and msvcrt may be (imports: ${dlls[*]})"
done

# Read whole before searching: grep -q ending early would fail the pipe.
wide_text=$(strings -e l "$exe")
text=$(strings "$exe")
grep -q 'tovu_l.exe' <<<"$wide_text" || fail "no version information (OriginalFilename)"
grep -q 'asInvoker' <<<"$text" || fail "no manifest asking for asInvoker"
grep -q 'Microsoft.Windows.Common-Controls' <<<"$text" || fail "manifest lacks common controls 6"
echo "release check: $kind; imports ${dlls[*]}"
