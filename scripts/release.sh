#!/usr/bin/env bash
# Signs one release of the program for the launcher and says what to upload, in which order:
#
#   scripts/release.sh PROGRAM SECRET_KEY
#
# PROGRAM must have the launcher's target name, the file name of the compiled-in URL
# (`tovu_check --target-name`); another name is refused. The signature is minisign's prehashed
# one with the trusted comment the launcher requires, "timestamp:<seconds>", "file:<name>" and
# "hashed" separated by tabs. It is checked with tovu_check's offline checks against the
# compiled-in key, the one the launcher trusts, and only then put beside PROGRAM as
# PROGRAM.minisig; a signature that fails is removed.
#
# TOVU_CHECK: the tovu_check to use, built with the same settings as the launcher that is
# shipped; default build/native/tools/check/tovu_check of this repository.
# A secret key with a password makes minisign ask for it on the terminal; a key made with
# `minisign -G -W` has none, for use without a terminal.
set -euo pipefail

fail() {
  echo "release: $*" >&2
  exit 1
}
[ $# -eq 2 ] || { echo "usage: $0 PROGRAM SECRET_KEY" >&2; exit 2; }
program=$1
key=$2
root=$(cd "$(dirname "$0")/.." && pwd)
check=${TOVU_CHECK:-$root/build/native/tools/check/tovu_check}
[ -x "$check" ] || fail "no tovu_check at $check (build it, or set TOVU_CHECK)"
[ -f "$program" ] || fail "$program: no such file"
[ -r "$key" ] || fail "$key: the secret key cannot be read"
command -v minisign >/dev/null || fail "minisign is not installed"

name=$(basename -- "$program")
target=$("$check" --target-name) || fail "tovu_check cannot tell the launcher's target name"
[ "$name" = "$target" ] ||
  fail "$program is named $name, but a launcher fetches and checks $target: rename it"

signature=$program.minisig
pending=$signature.new
trap 'rm -f -- "$pending"' EXIT
tab=$(printf '\t')
minisign -S -s "$key" -m "$program" -x "$pending" \
  -t "timestamp:$(date +%s)${tab}file:${name}${tab}hashed" || fail "minisign could not sign"
"$check" --offline-signature "$pending" --local "$program" ||
  fail "the signature does not pass a launcher's checks (above); nothing to upload"
mv -f -- "$pending" "$signature"
trap - EXIT

cat <<END
Upload beside each other at the URL's folder, in this order:
  1. $signature
  2. $program
The signature first: a launcher that sees the new program's time fetches its signature then.
END
