#!/usr/bin/env bash
# The test command from any folder: a clone of the tree under /tmp, in a folder whose path has a
# blank and Chinese characters, configured there, and the guest started on it with one quick row
# of the clone's own CTest. Under /tmp the guest's /init mounts a tmpfs that would cover the tree;
# the row passes only when the guest found the tree at its path and ran the row in it.
#   any-folder.sh SOURCE WORK PUBLIC_KEY PROBE_URL TARGET_URL
set -euo pipefail
source=$1 work=$2 public_key=$3 probe_url=$4 target_url=$5
# One row that reads the whole source tree at its path and writes into the build tree there.
readonly ROW='^layers\.every_include_follows_the_arrows$'

folder=$(mktemp -d "/tmp/tovu 任意 目录.XXXXXX")
trap 'rm -rf "$folder"' EXIT
clone="$folder/源码 树"
git clone --quiet "$source" "$clone"
echo "any-folder: cloned into $clone"
# As scripts/test.sh configures the native build; the row needs no build.
(cd "$clone" && cmake --preset native -DTOVU_PUBLIC_KEY="$public_key" -DTOVU_PROBE_URL="$probe_url" \
  -DTOVU_TARGET_URL="$target_url" -DTOVU_WIN32_RUNS=OFF) >"$folder/configure.log" 2>&1 ||
  { cat "$folder/configure.log"; echo "any-folder: the clone does not configure"; exit 1; }
mkdir -p "$work"
out="$work/guest.log"
status=0
python3 "$source/tests/guest/guest32.py" --source "$clone" --native "$clone/build/native" \
  --work "$folder/guest" --label "" -- -R "$ROW" --no-tests=error \
  2>&1 | tee "$out" || status=$?
[[ $status -eq 0 ]] || { echo "any-folder: the guest's run ended with code $status"; exit 1; }
grep -q '^guest32: 1 tests ran in the guest (1 passed)' "$out" ||
  { echo "any-folder: the guest did not run the one row in $clone"; exit 1; }
echo "any-folder: the guest ran its row in $clone"
