#!/bin/sh
# Makes the signature tests' material with minisign: two throw-away key pairs, a program file and
# signatures of it, good and bad. The secret keys are deleted at the end; nothing here is kept in
# the repository.
#
#   make-signature-fixtures.sh OUT_DIR
#
# OUT_DIR then holds:
#   test.pub, other.pub     public keys (the tests embed test.pub)
#   tovu.exe                the signed program: random bytes, larger than legacy signatures allow
#   other.bin               other bytes
#   tovu.exe.minisig        good: prehashed, minisign's default trusted comment
#   only-field.minisig      the trusted comment is just "file:tovu.exe" (no timestamp)
#   bad-timestamp.minisig   a "timestamp:" field that is not decimal seconds
#   earlier.minisig         tovu.exe signed with timestamp 1000000000 (before tovu.exe.minisig)
#   later.minisig           tovu.exe signed with timestamp 4000000000 (after tovu.exe.minisig)
#   other-key.minisig       tovu.exe signed with other.key
#   other-bytes.minisig     other.bin signed, trusted comment naming tovu.exe
#   earlier-other.minisig   other.bin signed with timestamp 1000000000 (earlier.minisig's)
#   between-other.minisig   other.bin signed with timestamp 1500000000 (between earlier.minisig
#                           and tovu.exe.minisig)
#   legacy.minisig          tovu.exe, legacy (-l) signature
#   names-other.minisig     trusted comment names other.exe
#   names-longer.minisig    trusted comment names tovu.exe.old (starts with the expected name)
#   names-suffix.minisig    trusted comment names old-tovu.exe (ends with the expected name)
set -eu

[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
out=$1
command -v minisign >/dev/null || { echo "$0: minisign is not installed" >&2; exit 1; }

# Bytes of the program file: above the 65472 bytes up to which libgcrypt verifies a legacy one.
program_bytes=100000
tab=$(printf '\t')

work="$out.tmp"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

minisign -G -W -p test.pub -s test.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
head -c "$program_bytes" /dev/urandom >tovu.exe
printf 'not the program\n' >other.bin

sign() { # key file output [trusted comment]
  if [ $# -eq 4 ]; then
    minisign -S -s "$1" -m "$2" -x "$3" -t "$4" </dev/null >/dev/null
  else
    minisign -S -s "$1" -m "$2" -x "$3" </dev/null >/dev/null
  fi
}
sign test.key tovu.exe tovu.exe.minisig
sign test.key tovu.exe only-field.minisig "file:tovu.exe"
sign test.key tovu.exe bad-timestamp.minisig "timestamp:12x${tab}file:tovu.exe${tab}hashed"
sign test.key tovu.exe earlier.minisig "timestamp:1000000000${tab}file:tovu.exe${tab}hashed"
sign test.key tovu.exe later.minisig "timestamp:4000000000${tab}file:tovu.exe${tab}hashed"
sign test.key other.bin earlier-other.minisig "timestamp:1000000000${tab}file:tovu.exe${tab}hashed"
sign test.key other.bin between-other.minisig "timestamp:1500000000${tab}file:tovu.exe${tab}hashed"
sign other.key tovu.exe other-key.minisig
sign test.key other.bin other-bytes.minisig "timestamp:1${tab}file:tovu.exe${tab}hashed"
minisign -S -l -s test.key -m tovu.exe -x legacy.minisig </dev/null >/dev/null
sign test.key tovu.exe names-other.minisig "timestamp:1${tab}file:other.exe${tab}hashed"
sign test.key tovu.exe names-longer.minisig "timestamp:1${tab}file:tovu.exe.old${tab}hashed"
sign test.key tovu.exe names-suffix.minisig "timestamp:1${tab}file:old-tovu.exe${tab}hashed"

minisign -V -q -p test.pub -m tovu.exe -x tovu.exe.minisig
rm -f test.key other.key

cd - >/dev/null
rm -rf "$out"
mv "$work" "$out"
