#!/usr/bin/env bash
# Wine's processes start with the same address layout every time (wine-env.sh): a program run
# twice has its heap at the same address. With Linux's randomization the heap lands anywhere in
# 1 GiB, and now and then over the page Wine must map, so a randomized start would show here.
#
#   fixed-layout.sh WINE_ENV_SCRIPT STATE_DIR RECORDER_EXE
# Exits 77 (skipped) where the kernel refuses the fixed layout.
set -uo pipefail

readonly WINE_ENV=$1 STATE_DIR=$2 RECORDER=$3
# Seconds the recorder may take to start and write its record (a cold start in the guest: 7).
readonly START_LIMIT_S=60
# ADDR_NO_RANDOMIZE in a process's personality.
readonly NO_RANDOMIZE=0x0040000

fail() {
  echo "fixed-layout: $*" >&2
  exit 1
}

setarch -R true 2>/dev/null || {
  echo "fixed-layout: the kernel refuses a fixed address layout here; skipped"
  exit 77
}
[[ -f $RECORDER ]] || fail "no program at $RECORDER"

work=$(mktemp -d)
holder=
cleanup() {
  if [[ -n $holder ]]; then
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the recorder, holding, and sets `heap` to its heap's first address once it has written
# its record (then its start is over); the process that wine-env.sh becomes is the program's own.
heap_of_one_run() {
  local record="$work/record.$1" waited=0 personality
  TOVU_RECORDER_OUT="$record" TOVU_RECORDER_HOLD_S=$START_LIMIT_S \
    "$WINE_ENV" "$STATE_DIR" run "$RECORDER" >"$work/out.$1" 2>&1 &
  holder=$!
  until [[ -s $record ]]; do
    kill -0 "$holder" 2>/dev/null || fail "run $1 ended before it wrote its record: $(cat "$work/out.$1")"
    ((waited++ < START_LIMIT_S * 10)) || fail "run $1 wrote no record within ${START_LIMIT_S} s"
    sleep 0.1
  done
  personality=$(cat "/proc/$holder/personality") || fail "run $1: no personality to read"
  heap=$(awk '$6 == "[heap]" { split($1, r, "-"); print r[1] }' "/proc/$holder/maps")
  echo "fixed-layout: run $1: personality $personality, heap at ${heap:-none}"
  ((0x$personality & NO_RANDOMIZE)) || fail "run $1 started with its layout randomized"
  [[ -n $heap ]] || fail "run $1 has no heap"
  kill "$holder"
  wait "$holder" 2>/dev/null
  holder=
}

heap_of_one_run 1
first=$heap
heap_of_one_run 2
second=$heap
[[ $first == "$second" ]] || fail "the heap moved between two runs: $first, then $second"
echo "fixed-layout: both runs had their heap at $first"
