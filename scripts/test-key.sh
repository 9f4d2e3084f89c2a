#!/usr/bin/env bash
# Prints the public key line of the test key pair in build/keys, making the pair when missing.
# The pair is made on this machine and never committed.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/keys
if [ ! -s build/keys/test.pub ] || [ ! -s build/keys/test.key ]; then
  rm -f build/keys/test.pub build/keys/test.key
  minisign -G -W -p build/keys/test.pub -s build/keys/test.key </dev/null >/dev/null
fi
tail -n 1 build/keys/test.pub
