#!/usr/bin/env bash
# A maker's key the launcher cannot use stops the configure step with the reason: each row
# configures the sources in one scratch tree with a bad key and looks for the reason in the
# output. The key check's program is built once and reused across the rows.
#   check-key-refused.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
mkdir -p "$work"

# label | key | a fragment of the reason
rows=(
  "empty||TOVU_PUBLIC_KEY is required"
  "not base64|RWQ!notbase64!!!|'!' at offset 3 is not base64"
  "a key line cut short|RWRtaXhlZGtleepe+EAMMe9B4o8i5xi0P2aYGynPZFryoOIjeZvt|decodes to 39 bytes"
  "all-zero point (order 4)|RWRtaXhlZGtleQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA|not a point of Ed25519's prime-order group"
  "y = p (non-canonical)|RWRtaXhlZGtlee3///////////////////////////////////////9/|not below 2^255-19"
  "a point with a small-order part|RWRtaXhlZGtleepe+EAMMe9B4o8i5xi0P2aYGynPZFryoOIjeZvtqs5H|not a point of Ed25519's prime-order group"
)
status=0
for row in "${rows[@]}"; do
  IFS='|' read -r label key reason <<<"$row"
  if cmake -S "$source_dir" -B "$work/tree" -G Ninja -DTOVU_PUBLIC_KEY="$key" \
    >"$work/configure.log" 2>&1; then
    echo "FAIL $label: the configure step accepted \"$key\""
    status=1
  # CMake wraps its messages: the reason is looked for in the text with the line ends removed.
  elif ! tr -s ' \n' ' ' <"$work/configure.log" | grep -qF "$reason"; then
    echo "FAIL $label: the configure step stopped without \"$reason\":"
    grep -A4 "CMake Error" "$work/configure.log" | head -n 8
    status=1
  else
    echo "ok   $label: $(tr -s ' \n' ' ' <"$work/configure.log" | grep -o "$reason[^.]*")"
  fi
done
exit "$status"
