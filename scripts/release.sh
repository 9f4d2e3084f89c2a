#!/usr/bin/env bash
# Signs one release of the program for the launcher and says what to upload, in which order:
#
#   scripts/release.sh [--trust-clock] [--password-on-stdin] PROGRAM SECRET_KEY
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
# The signing computer's clock is compared with the maker's server's (its Date on a HEAD of the
# program's URL) and with the timestamp of the signature on the server, when there is one: a
# signature dated ahead of real time is the one state that a user's clock that runs ahead can
# turn into a floor. Where the two clocks differ by more than a day, or there is no Date to
# compare with, it refuses to sign, saying which clock to check; --trust-clock signs all the same
# (a signing computer without a network, once its clock has been checked by hand). It always
# refuses a timestamp not later than the server's signature (launchers would refuse it as older).
#
# Ctrl-C (SIGINT) or SIGTERM at any step stops it with exit 130 or 143, the new signature
# removed and nothing named to upload: a step's program may take Ctrl-C as its own (tovu_check
# natively takes it as a cancel button) and end with 0, so the shell's trap decides.
#
# TOVU_CHECK: the tovu_check to use, built with the same settings as the launcher that is
# shipped; default build/native/tools/check/tovu_check of this repository.
# TOVU_RELEASE_URL: the program's URL on the maker's server; default the compiled-in one
# (`tovu_check --target-url`).
# A secret key with a password makes minisign ask for it on the terminal (the controlling one,
# where standard input is not a terminal); without a terminal it refuses at once, unless
# --password-on-stdin says that standard input carries the password. A key made with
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
usage() { echo "usage: $0 [--trust-clock] [--password-on-stdin] PROGRAM SECRET_KEY" >&2; exit 2; }
trust_clock=0
password_on_stdin=0
while [ $# -gt 0 ]; do
  case $1 in
    --trust-clock) trust_clock=1 ;;
    --password-on-stdin) password_on_stdin=1 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 2 ] || usage
program=$1
key=$2
root=$(cd "$(dirname "$0")/.." && pwd)
check=${TOVU_CHECK:-$root/build/native/tools/check/tovu_check}
[ -x "$check" ] || fail "no tovu_check at $check (build it, or set TOVU_CHECK)"
[ -f "$program" ] || fail "$program: no such file"
[ -r "$key" ] || fail "$key: the secret key cannot be read"
command -v minisign >/dev/null || fail "minisign is not installed"
command -v curl >/dev/null || fail "curl is not installed (it asks the maker's server for its clock)"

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
utc() { date -u -d "@$1" '+%F %T UTC'; }

# The maker's server's clock, from the Date of a HEAD of the program's URL.
url=${TOVU_RELEASE_URL:-$("$check" --target-url)} ||
  fail "tovu_check cannot tell the program's URL"
server_date=$(curl -sS -I --max-time 20 -- "$url" 2>/dev/null | tr -d '\r' |
  sed -n 's/^[Dd][Aa][Tt][Ee]:[[:space:]]*//p' | head -n 1) || server_date=
server_time=
[ -z "$server_date" ] || server_time=$(date -u -d "$server_date" +%s 2>/dev/null) || server_time=
if [ -z "$server_time" ]; then
  [ "$trust_clock" = 1 ] ||
    fail "no Date from the maker's server at $url, so this computer's clock ($(utc "$now")) cannot be compared with it. Check this computer's clock against a trusted one, then run again with --trust-clock"
elif [ $((now - server_time)) -gt 86400 ] || [ $((server_time - now)) -gt 86400 ]; then
  [ "$trust_clock" = 1 ] ||
    fail "this computer's clock ($(utc "$now")) and the maker's server's Date ($(utc "$server_time"), $url) differ by more than a day: check this computer's date and time (or, where it is right, the server's); a signature dated wrong keeps launchers from taking a release, or from taking the next one. --trust-clock signs all the same"
fi

# The signature on the server: the release launchers may have installed.
served=$(mktemp)
trap 'rm -f -- "$pending" "$served"' EXIT
if curl -sS -f --max-time 20 -o "$served" -- "$url.minisig" 2>/dev/null; then
  if served_at=$("$check" --signed-at "$served" 2>/dev/null) && [[ $served_at =~ ^[0-9]+$ ]]; then
    if [ "$served_at" -gt $((now + 86400)) ] && [ "$trust_clock" != 1 ]; then
      fail "the signature on the maker's server ($url.minisig) is dated $(utc "$served_at"), more than a day after this computer's clock ($(utc "$now")): check this computer's date and time; if it is right, that signature was made with a clock ahead. --trust-clock signs all the same"
    fi
    if [ "$now" -le "$served_at" ]; then
      fail "this computer's clock ($now, $(utc "$now")) is not later than the timestamp of the signature on the maker's server ($served_at, $url.minisig): a launcher that installed that release would refuse this one as older. Set the clock right, or sign again after $(utc "$served_at")"
    fi
  else
    echo "release: the signature on the maker's server ($url.minisig) does not hold for this key; its timestamp is not compared" >&2
  fi
fi

# minisign asks a password on standard input; with none to ask on it would wait for ever.
key_kdf=$(sed -n 2p "$key" | base64 -d 2>/dev/null | od -An -tx1 -j2 -N2 | tr -d ' \n') || key_kdf=
sign() {
  minisign -S -s "$key" -m "$program" -x "$pending" \
    -t "timestamp:${now}${tab}file:${name}${tab}hashed"
}
tab=$(printf '\t')
if [ "$key_kdf" = 0000 ] || [ -t 0 ] || [ "$password_on_stdin" = 1 ]; then
  sign || fail "minisign could not sign"
elif (: </dev/tty) 2>/dev/null; then
  sign </dev/tty || fail "minisign could not sign"
else
  fail "$key asks for a password, and there is no terminal to ask it on: run this in a terminal, pass the password on standard input with --password-on-stdin, or sign with a key made without one (minisign -G -W)"
fi
"$check" --offline-signature "$pending" --local "$program" ||
  fail "the signature does not pass a launcher's checks (above); nothing to upload"
mv -f -- "$pending" "$signature"
rm -f -- "$served"
trap - EXIT

cat <<END
Upload beside each other at the URL's folder, in this order:
  1. $signature
  2. $program
The signature first: a launcher that sees the new program's time fetches its signature then.
END
