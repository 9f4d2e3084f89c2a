#!/usr/bin/env bash
# Signs a copy of the launcher with Authenticode, as a maker does with osslsigncode (README, "For
# the maker"), using a throwaway self-signed code-signing certificate, and verifies the copy
# against that certificate. With a command after the folder, runs it on the signed copy.
#   authenticode.sh LAUNCHER OUT_DIR [COMMAND ARG...]   (the copy is OUT_DIR/tovu_l.exe)
set -euo pipefail
fail() { echo "authenticode: $*" >&2; exit 1; }
[[ $# -ge 2 ]] || fail "usage: authenticode.sh LAUNCHER OUT_DIR [COMMAND ARG...]"
launcher=$1 out=$2
shift 2
[[ -f $launcher ]] || fail "$launcher is missing (build its preset)"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/setup.sh)"

rm -rf "$out"
mkdir -p "$out"
openssl req -x509 -newkey rsa:3072 -sha256 -nodes -days 2 -subj "/CN=tovu_l test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$out/test-signer.key" \
  -out "$out/test-signer.pem" >"$out/openssl.log" 2>&1 ||
  fail "openssl could not make the test certificate (see $out/openssl.log)"
signed="$out/tovu_l.exe"
osslsigncode sign -certs "$out/test-signer.pem" -key "$out/test-signer.key" -h sha256 \
  -n "更新程序" -in "$launcher" -out "$signed" >"$out/sign.log" 2>&1 ||
  fail "osslsigncode sign failed: $(cat "$out/sign.log")"
chmod +x "$signed"
osslsigncode verify -CAfile "$out/test-signer.pem" -in "$signed" >"$out/verify.log" 2>&1 ||
  fail "osslsigncode verify failed: $(cat "$out/verify.log")"
grep -q '^Signature verification: ok' "$out/verify.log" ||
  fail "osslsigncode verify did not report a good signature: $(cat "$out/verify.log")"
# The signature is appended: the program's own bytes stay, with its checksum and certificate
# table entry set.
[[ $(stat -c %s "$signed") -gt $(stat -c %s "$launcher") ]] || fail "the signed copy is no larger"
echo "authenticode: signed and verified $signed"
[[ $# -eq 0 ]] || exec "$@"
