#!/usr/bin/env bash
# The release build's launcher: a 32-bit Windows GUI program that imports system DLLs only, with
# its manifest (no elevation, common controls 6) and version information.
#   check-release.sh PATH_TO_tovu_l.exe
set -euo pipefail
exe=$1
fail() { echo "release check: $*" >&2; exit 1; }
[ -f "$exe" ] || fail "$exe is missing (build the win32 preset)"

kind=$(file -b "$exe")
[[ $kind == "PE32 executable (GUI) Intel 80386"* ]] ||
  fail "expected 'PE32 executable (GUI) Intel 80386', file says '$kind'"

# Every DLL the program imports must be one that every Windows installation has.
allowed='^(ADVAPI32|COMCTL32|GDI32|KERNEL32|msvcrt|SHELL32|USER32|WS2_32|bcrypt|CRYPT32|ole32|OLEAUT32)\.dll$'
mapfile -t dlls < <(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "${#dlls[@]}" -gt 0 ] || fail "no imports found in $exe"
shopt -s nocasematch  # the linker writes some names in capitals (COMCTL32.DLL)
for dll in "${dlls[@]}"; do
  [[ $dll =~ $allowed ]] || fail "imports $dll, which is not a system DLL (imports: ${dlls[*]})"
done

# Read whole before searching: grep -q ending early would fail the pipe.
wide_text=$(strings -e l "$exe")
text=$(strings "$exe")
grep -q 'tovu_l.exe' <<<"$wide_text" || fail "no version information (OriginalFilename)"
grep -q 'asInvoker' <<<"$text" || fail "no manifest asking for asInvoker"
grep -q 'Microsoft.Windows.Common-Controls' <<<"$text" || fail "manifest lacks common controls 6"
echo "release check: $kind; imports ${dlls[*]}"
