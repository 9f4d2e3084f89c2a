#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build/fuzz) and runs each over its seed corpus.
#   scripts/fuzz.sh smoke            the seeds, then a fixed number of runs per target
#   scripts/fuzz.sh long [seconds]   each target for that long (default 120)
# Exits non-zero when a target crashes, leaks, or breaks one of its own checks; the input that
# did it is kept in build/fuzz/artifacts/ and can be replayed by passing it to the target.
set -euo pipefail
cd "$(dirname "$0")/.."

# Seconds per target in long mode when none are given.
readonly kDefaultLongSeconds=120
# Seconds one input may take before it counts as a hang.
readonly kInputTimeoutSeconds=10

# Target, its corpus folder under tests/fuzz/corpus, and the fuzzed inputs it gets after the
# seeds in smoke mode. The response parser's inputs often pass the 64 KiB header limit, so it gets
# fewer. Each target runs as one process, one after the other (no -jobs: that forks workers that
# log to the current folder).
readonly targets=(HttpResponse:http_response:5000 HttpDate:http_date:20000 Url:url:20000
                  Gzip:gzip:20000 PageBody:page_body:5000 MarkerSearch:marker_search:20000
                  PublicKey:public_key:20000 Signature:signature:20000)

usage() {
  echo "usage: scripts/fuzz.sh smoke | long [seconds]" >&2
  exit 2
}

mode=${1:-}
case "$mode" in
  smoke) ;;
  long)
    seconds=${2:-$kDefaultLongSeconds}
    [[ "$seconds" =~ ^[0-9]+$ ]] || usage
    ;;
  *) usage ;;
esac

build=build/fuzz
key=$(scripts/test-key.sh)
echo "fuzz: configure and build $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTOVU_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DTOVU_PUBLIC_KEY="$key" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target tovu_fuzzers

mkdir -p "$build/artifacts"
failed=()
for entry in "${targets[@]}"; do
  IFS=: read -r name corpus smoke_runs <<<"$entry"
  if [ "$mode" = smoke ]; then
    limit=(-runs="$smoke_runs")
  else
    limit=(-max_total_time="$seconds")
  fi
  # New inputs go to a folder in the build tree; the committed seeds stay as they are. Long runs
  # build on what earlier long runs found; a smoke run starts from the seeds alone, so that it
  # does the same work every time.
  work="$build/work/$corpus"
  if [ "$mode" = smoke ]; then
    work="$build/smoke/$corpus"
    rm -rf "$work"
  fi
  mkdir -p "$work"
  log="$build/$name.log"
  echo "fuzz: $name ${limit[*]}"
  if "$build/tests/fuzz/${name}Fuzzer" "${limit[@]}" -timeout="$kInputTimeoutSeconds" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$work" "tests/fuzz/corpus/$corpus" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" || true
  else
    tail -n 40 "$log"
    failed+=("$name")
  fi
done

[ "${#failed[@]}" -eq 0 ] || echo "fuzz: failed: ${failed[*]} (inputs in $build/artifacts/)"
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
