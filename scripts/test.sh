#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the three builds, runs CTest (native tests,
# the Windows tests of both Windows builds under Wine, the end-to-end scenarios and the
# release-build checks), then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's line says when it began, in seconds from the start: the phases' times.
step() { echo "test: [${SECONDS} s] $*"; }

# A tree in a folder whose path has a blank or characters outside ASCII is tested at a plain path
# of its own: the servers' configurations split at blanks, and the Windows test programs read
# their paths through the ANSI calls, which cannot spell them. The tree is bound there in a mount
# namespace of this run's own (the same path every run, so the builds are kept).
tree=$(pwd -P)
if [[ $tree =~ [^!-~] ]] && [[ -z ${TOVU_PLAIN_TREE:-} ]]; then
  plain=/run/tovu-tree/$(printf '%s' "$tree" | sha256sum | cut -c1-16)
  if unshare --mount --propagation private true 2>/dev/null; then
    step "the tree's folder \"$tree\" is not a plain path: testing it at $plain"
    exec unshare --mount --propagation private bash -c \
      'mkdir -p "$1" && mount --bind "$2" "$1" && cd "$1" && TOVU_PLAIN_TREE=1 exec scripts/test.sh "${@:3}"' \
      _ "$plain" "$tree" "$@"
  fi
  step "the tree's folder \"$tree\" is not a plain path and no mount namespace can be made here: testing it in place, where servers and the Windows tests may not find their files"
fi

scripts/setup.sh

# A run's builds and the Wine prefixes of its lanes take about 3 GiB in the tree (a passed row
# leaves nothing behind); a disk that fills halfway fails rows at random, so a run without the
# room stops here and says so. What the tree's builds already hold counts as room.
need_mib=4096
held_mib=$( (du -sm build 2>/dev/null || echo 0) | awk '{print $1}')
free_mib=$(df -Pm . | awk 'NR == 2 {print $4}')
if [ $((free_mib + held_mib)) -lt "$need_mib" ]; then
  step "FAILED: only $free_mib MiB free in $(pwd) (and $held_mib MiB in its builds); a run needs about $need_mib MiB: make room and run again"
  exit 1
fi

key=$(scripts/test-key.sh)
# The tests' builds fetch from loopback servers that the end-to-end scenarios start.
read -r probe_port maker_port < <(scripts/loopback-ports.sh build/loopback-ports)
urls=(-DTOVU_PROBE_URL="http://127.0.0.1:$probe_port/"
      -DTOVU_TARGET_URL="http://127.0.0.1:$maker_port/swi/tovu/tovu.exe")

# The sources as .clang-format and black (pyproject.toml) write them; a drift fails the run at
# its end, after the tests.
step "formatting"
status=0
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror || status=1
git ls-files -z '*.py' | xargs -0 black --check --quiet || status=1

# The shipped 32-bit build's tests run under 32-bit Wine where the kernel runs 32-bit code, and
# elsewhere in a small virtual machine (tests/guest/); TOVU_GUEST32=1 takes the guest anywhere.
if [ "${TOVU_GUEST32:-0}" != 1 ] && runs32=$(scripts/runs-32bit.sh); then
  win32_runs=ON
  win32_where="under 32-bit Wine on this machine"
else
  win32_runs=GUEST
  win32_where="in the 32-bit guest (guest32.run*), because ${runs32:-TOVU_GUEST32=1 asks for it}"
  win32_where=${win32_where/because no: /because }
fi
# Each guest takes up to 8 GiB and runs as many tests at once as it has processors; the host's
# own tests keep two processors beside the guests. Where KVM runs guests (tests/guest/guest32.py
# tries it), one guest with half the processors runs at their speed; under software emulation
# two guests share the tests where there is room, with the rest of the processors between them.
processors=$(nproc)
memory_gib=$(awk '/^MemTotal:/ {print int($2 / 1048576)}' /proc/meminfo)
guests=1
guest_processors=2
kvm=0
if [ "$win32_runs" = GUEST ]; then
  if ! kvm_refused=$(python3 tests/guest/guest32.py --kvm-refused); then
    kvm=1
    [ "$processors" -lt 4 ] || guest_processors=$((processors / 2))
  else
    [ "$processors" -lt 6 ] || [ "$memory_gib" -lt 20 ] || guests=2
    [ "$processors" -lt 6 ] || guest_processors=$(((processors - 2) / guests))
  fi
  win32_where+=" ($guests of $guest_processors processors, $([ "$kvm" = 1 ] && echo "under KVM" ||
    echo "under software emulation: $kvm_refused"))"
fi
# Below four processors and under emulation the guest runs alone, after or before the host's
# tests: it leaves out the protocol, cache and round-trip rows (their Windows code is the twin's,
# which runs them all) to keep the whole command within the hour.
leave_out=""
[ "$win32_runs" != GUEST ] || [ "$processors" -ge 4 ] || [ "$kvm" = 1 ] ||
  leave_out='^e2e\.wine32\.(protocol|cache|round_trip)_'

# The end-to-end rows that listen on the launcher's compiled-in ports, or show windows under Wine,
# run side by side, each in a lane of its own (tests/support/lane.sh: its own network namespace,
# and under Wine its own display, prefix and Wine server), where network namespaces can be made;
# elsewhere they run one at a time, and the run says so.
if lanes_refused=$(tests/support/lane.sh probe); then
  lanes="side by side, each in a lane of its own"
else
  lanes="one at a time: no lanes here, since $lanes_refused"
fi

for preset in native win64 win32; do
  step "configure and build $preset"
  # Every build is a loopback build with the test key: the end-to-end scenarios run them all.
  settings=(-DTOVU_PUBLIC_KEY="$key" "${urls[@]}")
  [ "$preset" != native ] || settings+=(-DTOVU_WIN32_RUNS="$win32_runs" -DTOVU_GUEST32_GUESTS="$guests"
                                        -DTOVU_GUEST32_PROCESSORS="$guest_processors"
                                        -DTOVU_GUEST32_LEAVE_OUT="$leave_out")
  cmake --preset "$preset" "${settings[@]}" >"build/configure-$preset.log" 2>&1 ||
    { cat "build/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset"
done

step "ctest (the shipped 32-bit build's tests run $win32_where; the end-to-end rows run $lanes)"
# With lanes, as many tests at once as the machine has processors; without, the rows wait for
# each other's locks and more would not help.
jobs=2
[ -n "$lanes_refused" ] || [ "$processors" -le 2 ] || jobs=$processors
if [ "$win32_runs" = GUEST ]; then
  # In the guest's place the host runs guest32.run, which runs the guest32-labelled tests there.
  # Each guest counts as its own processors of CTest's; where the machine has them, the host's
  # own tests keep two beside the guests.
  ctest_args=(-LE guest32)
  beside=$((2 + guest_processors * guests))
  [ "$processors" -lt 4 ] || [ "$jobs" -ge "$beside" ] || jobs=$beside
else
  ctest_args=()
fi
# The run's JUnit file names the tests that did not run, whose reasons the end of the run says.
junit=$(pwd)/build/native/ctest-junit.xml
ctest_args+=(--test-dir build/native "-j$jobs" --output-on-failure --timeout 600
             --output-junit "$junit")
# Only this run's guests and this run's CTest may speak at the end.
rm -f build/native/guest32.run*/summary.txt "$junit"
ctest "${ctest_args[@]}" "$@" || status=$?

step "fuzz smoke"
scripts/fuzz.sh smoke || status=$?
step "done; the shipped 32-bit build's tests ran $win32_where"
if [ "$win32_runs" = GUEST ]; then
  for summary in build/native/guest32.run*/summary.txt; do
    [ -f "$summary" ] && while IFS= read -r line; do
      step "$(basename "$(dirname "$summary")"): $line"
    done <"$summary"
  done
fi
# A test that did not run is no pass: how many, and why each.
python3 tests/support/skipped-tests.py "$junit" | while IFS= read -r line; do step "$line"; done
exit "$status"
