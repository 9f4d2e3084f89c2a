#!/usr/bin/env bash
# The window driver against a real user message box in another program (the driver's own
# `show`, which shows it through the platform layer): read it, find no button that is not there,
# find no box by another window's handle, press OK on it by its own, and the box is gone and its
# program has ended.
#
#   windriver-smoke.sh WINE_ENV_SCRIPT STATE_DIR WINDRIVER_EXE
set -uo pipefail

readonly WINE_ENV=$1 STATE_DIR=$2 DRIVER=$3
readonly TEXT="网络未连通!"
# Seconds the box may take to appear (a cold Wine start of a GUI program takes about 2.5).
readonly APPEAR_LIMIT_S=30
# Seconds the showing program may take to end once its box was dismissed.
readonly END_LIMIT_S=15

fail() {
  echo "windriver-smoke: $*" >&2
  exit 1
}

[[ -f $DRIVER ]] || fail "no window driver at $DRIVER (build the win64 preset)"

driver() { "$WINE_ENV" "$STATE_DIR" run "$DRIVER" "$@"; }
box=(--class "#32770" --caption "" --text "$TEXT" --program windriver_win.exe)

shown=$(mktemp)
trap 'rm -f "$shown"; [[ -n ${shower:-} ]] && kill "$shower" 2>/dev/null' EXIT
"$WINE_ENV" "$STATE_DIR" run "$DRIVER" show --text "$TEXT" >"$shown" 2>&1 &
shower=$!

listing=$(driver wait "${box[@]}" --timeout "$APPEAR_LIMIT_S") ||
  fail "no message box within ${APPEAR_LIMIT_S} s (rc $?)"
echo "$listing"
grep -qxF "text $TEXT" <<<"$listing" || fail "the box's text is not '$TEXT'"
grep -qxF "caption " <<<"$listing" || fail "the box has a caption"
grep -qx "child Button 1 enabled OK" <<<"$listing" || fail "the box has no enabled OK button 1"

driver press "${box[@]}" --button 7 --timeout 0.5 >/dev/null
rc=$?
[[ $rc -eq 3 ]] || fail "pressing a button the box lacks: expected exit code 3, got $rc"

# A press for one window by its handle reaches that window only: not a box that came after.
handle=$(sed -n 's/^window //p' <<<"$listing")
[[ $handle =~ ^0x[0-9A-F]+$ ]] || fail "the listing names no window handle"
driver press --window "$(printf '0x%X' $((handle + 2)))" --class "#32770" --button 1 \
  --timeout 0 >/dev/null
rc=$?
[[ $rc -eq 1 ]] || fail "a press for another window: expected exit code 1, got $rc"
kill -0 "$shower" 2>/dev/null || fail "a press for another window dismissed the box"

driver press --window "$handle" "${box[@]}" --button 1 --timeout 5 ||
  fail "pressing OK failed (rc $?)"

for ((i = 0; i < END_LIMIT_S * 10; i++)); do
  kill -0 "$shower" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$shower" 2>/dev/null && fail "the box's program did not end within ${END_LIMIT_S} s"
wait "$shower"
rc=$?
shower=
[[ $rc -eq 0 ]] || fail "the box's program ended with $rc: $(cat "$shown")"
grep -q "dismissed" "$shown" || fail "the box's program did not see its box dismissed: $(cat "$shown")"

driver wait "${box[@]}" --timeout 0 >/dev/null
rc=$?
[[ $rc -eq 1 ]] || fail "the dismissed box is still found (rc $rc)"
echo "windriver-smoke: passed"
