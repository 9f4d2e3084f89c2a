#!/usr/bin/env bash
# The demo: builds the Windows launcher with loopback URLs and a fresh key, serves a signed sample
# program from nginx on 127.0.0.1, runs the launcher under Wine (on a private Xvfb display) twice,
# and leaves screenshots and an account of what happened in build/demo/. It runs the shipped
# 32-bit build where this machine's kernel runs 32-bit code, else its 64-bit twin.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
demo=build/demo
mkdir -p "$demo/keys"
rm -f "$demo/keys/maker.pub" "$demo/keys/maker.key"
minisign -G -W -p "$demo/keys/maker.pub" -s "$demo/keys/maker.key" </dev/null >/dev/null
key=$(tail -n 1 "$demo/keys/maker.pub")
read -r probe_port maker_port < <(scripts/loopback-ports.sh "$demo/ports")
probe_url="http://127.0.0.1:$probe_port/"
target_url="http://127.0.0.1:$maker_port/swi/tovu/tovu.exe"

if runs32=$(scripts/runs-32bit.sh); then
  preset=win32
  which="the shipped 32-bit launcher (win32)"
else
  preset=win64
  which="the 64-bit twin (win64), since ${runs32#no: }"
fi
echo "demo: building $which for $target_url"
cmake --preset "$preset" -B "build/demo-$preset" -DTOVU_PUBLIC_KEY="$key" \
  -DTOVU_PROBE_URL="$probe_url" -DTOVU_TARGET_URL="$target_url" >"$demo/configure.log" 2>&1 ||
  { cat "$demo/configure.log"; exit 1; }
cmake --build "build/demo-$preset" --target tovu_l sample_target windriver_win

echo "demo: running it under Wine"
python3 tests/e2e/demo.py --build "build/demo-$preset" --which "$which" --source . --work "$demo" \
  --probe-url "$probe_url" --target-url "$target_url" --key "$demo/keys/maker.key"
