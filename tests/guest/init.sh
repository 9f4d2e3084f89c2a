#!/bin/sh
# The guest's first process (the root has no init system): brings up what the tests need, runs
# the job guest32.py wrote, says its exit code on the console, and powers the machine off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

mount -t proc proc /proc
# The root (the unpacked initramfs) may at first take half the memory, too little beside a Wine
# prefix and the tests' files.
mount -o remount,size=80% / || echo "guest32: the root cannot grow; tests may find it full"
# The tree (tovu-roots: its top folders, one a line) keeps its path whatever it is: each top
# folder is set aside before the mounts below, which may cover it (a clone under /tmp), and bound
# back at its path on top of them.
n=0
while IFS= read -r top; do
  n=$((n + 1))
  mkdir -p "/.tovu-aside/$n"
  mount --bind "$top" "/.tovu-aside/$n" || echo "guest32: cannot set $top aside"
done </tovu-roots
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
n=0
while IFS= read -r top; do
  n=$((n + 1))
  mkdir -p "$top"
  mount --bind "/.tovu-aside/$n" "$top" || echo "guest32: cannot bind $top back at its path"
done </tovu-roots
# Down until brought up; every server and client of the tests meets on it.
ip link set lo up
hostname guest32

echo "guest32: up"
/tovu-job.sh </dev/null 2>&1
echo "guest32: exit $?"
sync
# No init system to ask: the kernel's own power-off.
echo o >/proc/sysrq-trigger
sleep 30
