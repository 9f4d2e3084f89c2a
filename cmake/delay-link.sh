#!/usr/bin/env bash
# The link step of the i686 Windows programs (CMake's linker launcher): links once with a map,
# then again keeping the stub of every delay-loaded function the program uses.
#
# Why: a call through a Windows header's dllimport declaration refers only to the function's
# pointer (__imp__Name@N). i686 GNU ld then drops the .text of that member of a delay-import
# library, and the pointer's initial value, the load thunk in that .text, becomes 0: the first
# call jumps to address 0. Naming the stub itself (-u _Name@N) keeps its .text. The x86_64 linker
# keeps it anyway.
#
#   delay-link.sh COMPILER ARG...   (the link command as CMake wrote it)
set -euo pipefail

out=""
uses_delay_import=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -o) out=${args[i + 1]:-} ;;
    *_delay.a) uses_delay_import=1 ;;
  esac
done
[[ $uses_delay_import -eq 1 && -n $out ]] || exec "$@"

map="$out.delay.map"
"$@" -Wl,-Map,"$map"

# The map's "Archive member included to satisfy reference by file (symbol)" names each pulled
# member, the reference on the same line or the next, with the target's leading underscore
# taken off: "_imp__MessageBoxW@16" is __imp__MessageBoxW@16, whose stub is _MessageBoxW@16.
mapfile -t stubs < <(awk '
  /^Archive member included/ { listing = 1; next }
  /^(Discarded input sections|Memory Configuration|Allocating common symbols)/ { listing = 0 }
  !listing { next }
  /_delay\.a\(.*_s[0-9]+\.o\)/ { pending = 1 }
  pending && match($0, / \([^()]+\)$/) {
    sym = substr($0, RSTART + 2, RLENGTH - 3)
    if (sym ~ /^_imp_/) print substr(sym, 6); else print "_" sym
    pending = 0
  }' "$map" | sort -u)

if [[ ${#stubs[@]} -gt 0 ]]; then
  keep=()
  for s in "${stubs[@]}"; do keep+=("-Wl,-u,$s"); done
  "$@" -Wl,-Map,"$map" "${keep[@]}"
fi
