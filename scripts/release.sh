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
# PROGRAM.minisig; a signature that fails is removed. It refuses to sign when its clock is not
# later than the timestamp of the PROGRAM.minisig it replaces (a launcher would refuse the new
# release), and names a replaced signature dated in the future (a wrong clock). That timestamp
# is read by the launcher's own code (`tovu_check --signed-at`), so it is the one launchers
# refuse older releases by, whatever else the comments say.
#
# Ctrl-C (SIGINT) or SIGTERM at any step stops it with exit 130 or 143, the new signature
# removed and nothing named to upload: a step's program may take Ctrl-C as its own (tovu_check
# natively takes it as a cancel button) and end with 0, so the shell's trap decides.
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
stopped() {
  echo "release: stopped by $1: nothing to upload" >&2
  exit "$2"
}
trap 'stopped SIGINT 130' INT
trap 'stopped SIGTERM 143' TERM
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
now=$(date +%s)
# A launcher refuses a release signed before the one it has installed, and another one signed in
# the same second; so the new timestamp must be later than that of the signature it replaces.
if [ -e "$signature" ]; then
  previous=$("$check" --signed-at "$signature") ||
    fail "$signature does not hold as a launcher's kept signature (above), so its timestamp cannot be told: move it away to sign anew"
  case $previous in
    '' | *[!0-9]*) fail "tovu_check --signed-at gave \"$previous\" for $signature, not Unix seconds" ;;
  esac
  if [ "$previous" -gt $((now + 86400)) ]; then
    fail "$signature is dated $previous ($(date -u -d "@$previous" '+%F %T UTC')), more than a day after this computer's clock ($now): it was made with a wrong clock. Remove $signature (and the one on the server) and run this again"
  fi
  if [ "$now" -le "$previous" ]; then
    fail "this computer's clock ($now, $(date -u -d "@$now" '+%F %T UTC')) is not later than the timestamp of $signature ($previous): a launcher that installed that release would refuse this one as older (or, in the same second, as another with its timestamp). Set the clock right, or sign again after $(date -u -d "@$previous" '+%F %T UTC')"
  fi
fi
trap 'rm -f -- "$pending"' EXIT
tab=$(printf '\t')
minisign -S -s "$key" -m "$program" -x "$pending" \
  -t "timestamp:${now}${tab}file:${name}${tab}hashed" || fail "minisign could not sign"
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
