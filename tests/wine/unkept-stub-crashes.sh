#!/usr/bin/env bash
# The shipped build's kind of fault, run for real: an i686 program linked without keeping the
# stub of a delay-loaded function it calls (tests/release/unkept_stub_win.cpp) must crash at that
# call under 32-bit Wine, never show its box or hang. It shows that the 32-bit run, here or in
# the guest, catches what only the 32-bit build can get wrong; the release checks see the same
# fault in the file.
#
#   unkept-stub-crashes.sh WINE_ENV_SCRIPT STATE_DIR PROGRAM
set -uo pipefail

readonly WINE_ENV=$1 STATE_DIR=$2 PROGRAM=$3
# Seconds the program may take to start and crash (a cold 32-bit Wine start in the guest: 7).
readonly RUN_LIMIT_S=60

fail() {
  echo "unkept-stub-crashes: $*" >&2
  exit 1
}

[[ -f $PROGRAM ]] || fail "no program at $PROGRAM (build the win32 preset)"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Without Wine's debugger the crash ends the process with the exception's code at once.
TOVU_WINE_DLL_OVERRIDES="winedbg.exe=d" timeout -k 5 "$RUN_LIMIT_S" \
  "$WINE_ENV" "$STATE_DIR" run "$PROGRAM" >"$out" 2>&1
rc=$?
cat "$out"
[[ $rc -ne 124 && $rc -ne 137 ]] || fail "it did not end within ${RUN_LIMIT_S} s: the call went through"
[[ $rc -ne 0 ]] || fail "it ended with code 0: the call went through"
grep -qi "page fault\|access violation\|c0000005" "$out" ||
  fail "it ended with code $rc, but not with the crash at address 0 expected"
echo "unkept-stub-crashes: crashed as expected (code $rc)"
