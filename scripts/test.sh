#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the three builds, runs CTest (native tests,
# the Windows tests under Wine, the end-to-end scenarios and the release-build checks), then a
# short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
key=$(scripts/test-key.sh)
# The tests' builds fetch from loopback servers that the end-to-end scenarios start.
read -r probe_port maker_port < <(scripts/loopback-ports.sh build/loopback-ports)
urls=(-DTOVU_PROBE_URL="http://127.0.0.1:$probe_port/"
      -DTOVU_TARGET_URL="http://127.0.0.1:$maker_port/swi/tovu/tovu.exe")

for preset in native win64 win32; do
  echo "test: configure and build $preset"
  settings=(-DTOVU_PUBLIC_KEY="$key")
  # The release build keeps its real URLs; it is inspected, not run.
  [ "$preset" = win32 ] || settings+=("${urls[@]}")
  cmake --preset "$preset" "${settings[@]}" >"build/configure-$preset.log" 2>&1 ||
    { cat "build/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset"
done

echo "test: ctest"
status=0
ctest --test-dir build/native -j2 --output-on-failure --timeout 600 "$@" || status=$?

echo "test: fuzz smoke"
scripts/fuzz.sh smoke || status=$?
exit "$status"
