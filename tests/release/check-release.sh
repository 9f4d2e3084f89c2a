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
for dll in "${dlls[@]}"; do
  [[ $dll =~ $allowed ]] || fail "imports $dll, which is not a system DLL (imports: ${dlls[*]})"
done

strings -e l "$exe" | grep -q 'tovu_l.exe' || fail "no version information (OriginalFilename)"
strings "$exe" | grep -q 'asInvoker' || fail "no manifest asking for asInvoker"
strings "$exe" | grep -q 'Microsoft.Windows.Common-Controls' || fail "manifest lacks common controls 6"
echo "release check: $kind; imports ${dlls[*]}"
