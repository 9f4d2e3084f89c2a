#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the three builds, runs CTest (native tests,
# the Windows tests under Wine, the end-to-end scenarios and the release-build checks).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
key=$(scripts/test-key.sh)

for preset in native win64 win32; do
  echo "test: configure and build $preset"
  cmake --preset "$preset" -DTOVU_PUBLIC_KEY="$key" >"build/configure-$preset.log" 2>&1 ||
    { cat "build/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset"
done

echo "test: ctest"
ctest --test-dir build/native -j2 --output-on-failure --timeout 600 "$@"
