#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the three builds, runs CTest (native tests,
# the Windows tests of both Windows builds under Wine, the end-to-end scenarios and the
# release-build checks), then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
key=$(scripts/test-key.sh)
# The tests' builds fetch from loopback servers that the end-to-end scenarios start.
read -r probe_port maker_port < <(scripts/loopback-ports.sh build/loopback-ports)
urls=(-DTOVU_PROBE_URL="http://127.0.0.1:$probe_port/"
      -DTOVU_TARGET_URL="http://127.0.0.1:$maker_port/swi/tovu/tovu.exe")

# The sources as .clang-format and black (pyproject.toml) write them; a drift fails the run at
# its end, after the tests.
echo "test: formatting"
status=0
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror || status=1
git ls-files -z '*.py' | xargs -0 black --check --quiet || status=1

# The shipped 32-bit build runs under 32-bit Wine where the kernel runs 32-bit code; elsewhere
# the 64-bit twin stands in for it (it is still built and inspected).
if runs32=$(scripts/runs-32bit.sh); then win32_runs=ON; else win32_runs=OFF; fi

for preset in native win64 win32; do
  echo "test: configure and build $preset"
  # Every build is a loopback build with the test key: the end-to-end scenarios run them all.
  settings=(-DTOVU_PUBLIC_KEY="$key" "${urls[@]}")
  [ "$preset" != native ] || settings+=(-DTOVU_WIN32_RUNS="$win32_runs")
  cmake --preset "$preset" "${settings[@]}" >"build/configure-$preset.log" 2>&1 ||
    { cat "build/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset"
done

echo "test: ctest"
ctest --test-dir build/native -j2 --output-on-failure --timeout 600 "$@" || status=$?

echo "test: fuzz smoke"
scripts/fuzz.sh smoke || status=$?
if [ "$win32_runs" = OFF ]; then
  echo "test: SKIPPED the 32-bit run: the shipped win32 launcher was built and inspected but not run under Wine, because ${runs32#no: }; the 64-bit twin ran in its place"
fi
exit "$status"
