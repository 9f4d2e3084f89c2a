#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs, found out by running one: a tiny
# static i386 program (made with binutils) that exits with 42. Some kernels are built without
# 32-bit emulation; configuration files cannot be trusted to say so.
#   runs-32bit.sh   prints "yes", or "no: <why>" and exits 1
set -uo pipefail

command -v as >/dev/null && command -v ld >/dev/null || { echo "no: binutils (as, ld) missing"; exit 1; }
dir=$(mktemp -d) || { echo "no: cannot make a temporary folder"; exit 1; }
trap 'rm -rf "$dir"' EXIT
printf '.globl _start\n_start:\n  movl $1, %%eax\n  movl $42, %%ebx\n  int $0x80\n' >"$dir/t.s"
as --32 -o "$dir/t.o" "$dir/t.s" 2>"$dir/err" && ld -m elf_i386 -o "$dir/t" "$dir/t.o" 2>>"$dir/err" ||
  { echo "no: cannot make the 32-bit probe program ($(head -c 200 "$dir/err"))"; exit 1; }
"$dir/t" 2>"$dir/err"
rc=$?
if [[ $rc -eq 42 ]]; then
  echo yes
  exit 0
fi
reason=$(tr '\n' ' ' <"$dir/err" | head -c 200)
echo "no: this machine's kernel does not run 32-bit x86 programs (a tiny one ended with code $rc${reason:+: $reason})"
exit 1
