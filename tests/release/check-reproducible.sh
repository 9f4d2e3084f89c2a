#!/usr/bin/env bash
# Builds the shipped launcher a second time from a copy of the sources in another folder (its
# dependency sources copied too, so no path is shared with the first build) and checks that the
# two tovu_l.exe files are the same bytes.
#   check-reproducible.sh SOURCE_DIR REFERENCE_BUILD_DIR WORK_DIR
# The second build takes the reference build's preset (the folder's name), key and URLs.
set -euo pipefail

source_dir=$(realpath "$1")
reference=$(realpath "$2")
work=$3
preset=$(basename "$reference")
cache="$reference/CMakeCache.txt"

cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

rm -rf "$work"
copy="$work/elsewhere-$(date +%s)"
mkdir -p "$copy/src" "$copy/deps"
git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp --parents -t "$copy/src")
deps=$(cached TOVU_DEPS_DIR)
cp -a "$deps"/pcre2-* "$deps"/libsodium-* "$copy/deps/" 2>/dev/null || true

cd "$copy/src"
cmake --preset "$preset" -DTOVU_DEPS_DIR="$copy/deps" \
  -DTOVU_PUBLIC_KEY="$(cached TOVU_PUBLIC_KEY)" -DTOVU_TARGET_URL="$(cached TOVU_TARGET_URL)" \
  -DTOVU_PROBE_URL="$(cached TOVU_PROBE_URL)" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build --preset "$preset" --target tovu_l >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; exit 1; }

first="$reference/launcher/tovu_l.exe"
second="$copy/src/build/$preset/launcher/tovu_l.exe"
sha256sum "$first" "$second"
if ! cmp -s "$first" "$second"; then
  echo "check-reproducible: the two builds differ, $(cmp -l "$first" "$second" | wc -l) bytes; the first:" >&2
  cmp -l "$first" "$second" | head -n 8 >&2
  exit 1
fi
echo "check-reproducible: the same bytes, built in $reference and in $copy/src/build/$preset"
rm -rf "$copy"
