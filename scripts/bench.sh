#!/usr/bin/env bash
# The benchmarks: builds the optimised native launcher (preset release) with loopback URLs and a
# key made for the benchmarks, serves its target from nginx on 127.0.0.1, and measures a current
# launch, updates of 64 MiB and 1 GiB and the raw transfer against curl and minisign. Prints one
# table of medians and ratios (ours / reference) and writes build/bench/results.json.
#   scripts/bench.sh [--no-wine] [--runs N] [--only CASE,...]
# (cases: launch, update_64M, update_1G, raw_1G, callgrind, wine; all by default)
# The win64 build is measured under Wine too, as information (--no-wine leaves it out). The
# served files (about 1.2 GiB) are made once and kept in build/bench/files.
set -euo pipefail
cd "$(dirname "$0")/.."

wine=1
args=()
for arg in "$@"; do
  if [ "$arg" = --no-wine ]; then wine=0; else args+=("$arg"); fi
done

scripts/setup.sh
# The reference side and the figures need these, beyond what the tests need.
for tool in curl valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null ||
    echo "bench: $tool is missing (Debian packages curl, valgrind, time): figures skipped" >&2
done
command -v curl >/dev/null || { echo "bench: curl is required" >&2; exit 1; }

bench=build/bench
mkdir -p "$bench/keys"
if [ ! -s "$bench/keys/bench.pub" ] || [ ! -s "$bench/keys/bench.key" ]; then
  rm -f "$bench/keys/bench.pub" "$bench/keys/bench.key"
  minisign -G -W -p "$bench/keys/bench.pub" -s "$bench/keys/bench.key" </dev/null >/dev/null
fi
key=$(tail -n 1 "$bench/keys/bench.pub")
read -r probe_port maker_port < <(scripts/loopback-ports.sh "$bench/ports")
probe_url="http://127.0.0.1:$probe_port/"
target_url="http://127.0.0.1:$maker_port/swi/tovu/tovu.exe"

echo "bench: building the release launcher for $target_url"
cmake --preset release -B build/bench-release -DTOVU_BENCH=ON -DTOVU_PUBLIC_KEY="$key" \
  -DTOVU_PROBE_URL="$probe_url" -DTOVU_TARGET_URL="$target_url" >"$bench/configure.log" 2>&1 ||
  { cat "$bench/configure.log"; exit 1; }
cmake --build build/bench-release --target tovu_l rawget >"$bench/build.log" 2>&1 ||
  { tail -n 40 "$bench/build.log"; exit 1; }

wine_build=()
if [ "$wine" = 1 ]; then
  echo "bench: building the Windows launcher (win64) for the same URLs and key"
  cmake --preset win64 -B build/bench-win64 -DTOVU_PUBLIC_KEY="$key" \
    -DTOVU_PROBE_URL="$probe_url" -DTOVU_TARGET_URL="$target_url" \
    >"$bench/configure-win64.log" 2>&1 || { cat "$bench/configure-win64.log"; exit 1; }
  cmake --build build/bench-win64 --target tovu_l recorder windriver_win \
    >"$bench/build-win64.log" 2>&1 || { tail -n 40 "$bench/build-win64.log"; exit 1; }
  wine_build=(--wine-build build/bench-win64)
fi

python3 -B bench/bench.py --build build/bench-release --source . --work "$bench" \
  --probe-url "$probe_url" --target-url "$target_url" \
  --key "$bench/keys/bench.key" --pub "$bench/keys/bench.pub" "${wine_build[@]}" "${args[@]}"
