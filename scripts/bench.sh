#!/usr/bin/env bash
# The benchmarks: builds the optimised native launcher (preset release) with loopback URLs and a
# key made for the benchmarks, serves its target from nginx on 127.0.0.1, and measures a current
# launch, updates of 64 MiB and 1 GiB (with the files on the disk and on a tmpfs), a restamp of
# the installed release under a new server time and the raw transfer against curl and minisign
# (into a file against curl -o into the same file system, the limit beside it),
# and, through bench/linkproxy.py (a link with a round trip, a one-way delay and a downstream
# rate), a current launch against the curl script and a bare HEAD and an update of 3 MiB against
# curl and minisign at round trips of 20, 50, 100 and 200 ms.
# Prints one table of medians (with min and max) and ratios (ours / reference), one verdict line
# per goal, and writes build/bench/results.json; a run of every case also writes the figures file
# the README links, docs/figures.md (each figure, its goal, met or missed, the machine and its
# load), or FILE with --figures FILE (--no-figures: none).
#   scripts/bench.sh [--no-wine] [--runs N] [--only CASE,...] [--repeat N] [--link-rtts MS,...]
#                    [--figures FILE | --no-figures]
# (cases: launch, update_64M, update_1G, raw_1G, update_64M_tmpfs, update_1G_tmpfs, raw_1G_tmpfs,
# restamp, link_launch, link_launch_https, link_update, callgrind, wine, wine32, wine_1G, hash;
# all by default)
# --repeat N runs the whole bench N times back to back (results-1.json ... results-N.json) and
# then compares the verdicts: exit 0 only when every run met or missed the same goals.
# The win64 build is measured under Wine too, and the shipped win32 build under 32-bit Wine
# where this machine runs 32-bit code, as information (--no-wine leaves both out): a launch, an
# update (wine_1G: the 1 GiB update of both) and the BLAKE2b throughput of each build (hash).
# The served files (about 1.2 GiB, 3.2 GiB with wine_1G) are made once and kept in
# build/bench/files.
set -euo pipefail
cd "$(dirname "$0")/.."

command="scripts/bench.sh${*:+ $*}"
wine=1
repeat=1
only=
figures=docs/figures.md
figures_asked=0
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-wine) wine=0 ;;
    --figures) figures=${2:?--figures needs a file}; figures_asked=1; shift ;;
    --no-figures) figures= ;;
    --repeat) repeat=${2:?--repeat needs a count}; shift ;;
    --only) only=${2:?--only needs a list}; args+=(--only "$2"); shift ;;
    *) args+=("$1") ;;
  esac
  shift
done
[[ $repeat =~ ^[1-9][0-9]*$ ]] || { echo "bench: --repeat takes a count >= 1" >&2; exit 2; }
# A run of some cases leaves the figures file of the whole bench as it is, unless asked.
[ -z "$only" ] || [ "$figures_asked" = 1 ] || figures=
wants() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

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
cmake --preset release -B build/bench-release -DTOVU_PUBLIC_KEY="$key" \
  -DTOVU_PROBE_URL="$probe_url" -DTOVU_TARGET_URL="$target_url" >"$bench/configure.log" 2>&1 ||
  { cat "$bench/configure.log"; exit 1; }
cmake --build build/bench-release --target tovu_l tovu_l_tls rawget hashrate >"$bench/build.log" 2>&1 ||
  { tail -n 40 "$bench/build.log"; exit 1; }

# build_windows PRESET TARGET...: a Windows tree of its own for the bench's URLs and key.
build_windows() {
  local preset=$1
  shift
  cmake --preset "$preset" -B "build/bench-$preset" -DTOVU_PUBLIC_KEY="$key" \
    -DTOVU_PROBE_URL="$probe_url" -DTOVU_TARGET_URL="$target_url" \
    >"$bench/configure-$preset.log" 2>&1 || { cat "$bench/configure-$preset.log"; exit 1; }
  cmake --build "build/bench-$preset" --target "$@" >"$bench/build-$preset.log" 2>&1 ||
    { tail -n 40 "$bench/build-$preset.log"; exit 1; }
}

wine_build=()
shipped=
if [ "$wine" = 1 ] && { wants wine || wants wine32 || wants wine_1G || wants hash; }; then
  echo "bench: building the Windows launcher (win64) for the same URLs and key"
  # Its windriver_win holds the Wine desktop open for both Windows builds.
  build_windows win64 tovu_l recorder windriver_win hashrate
  wine_build=(--wine-build build/bench-win64)
  if wants wine32 || wants wine_1G || wants hash; then
    if ! runs32=$(scripts/runs-32bit.sh); then
      wine_build+=(--no-wine32 "${runs32#no: }")
    elif [ ! -x /usr/lib/wine/wine ]; then
      wine_build+=(--no-wine32 "32-bit Wine (wine32:i386) is not installed")
    else
      echo "bench: building the shipped launcher (win32) for the same URLs and key"
      build_windows win32 tovu_l recorder hashrate
      wine_build+=(--wine32-build build/bench-win32)
      shipped=build/bench-win32/launcher/tovu_l.exe
    fi
  fi
fi

run_bench() {
  python3 -B bench/bench.py --build build/bench-release --source . --work "$bench" \
    --probe-url "$probe_url" --target-url "$target_url" \
    --key "$bench/keys/bench.key" --pub "$bench/keys/bench.pub" "${wine_build[@]}" "${args[@]}" "$@"
}
# The figures file, of the last run: the figures, the shipped build's size, what made them.
figures_args=()
if [ -n "$figures" ]; then
  figures_args=(--figures "$figures" --command "$command")
  [ -z "$shipped" ] || figures_args+=(--shipped "$shipped")
fi

if [ "$repeat" = 1 ]; then
  run_bench "${figures_args[@]}"
  exit
fi
results=()
for ((i = 1; i <= repeat; i++)); do
  echo "bench: run $i of $repeat"
  if [ "$i" = "$repeat" ]; then
    run_bench --results "$bench/results-$i.json" "${figures_args[@]}"
  else
    run_bench --results "$bench/results-$i.json"
  fi
  results+=("$bench/results-$i.json")
done
python3 -B bench/bench.py --compare "${results[@]}"
