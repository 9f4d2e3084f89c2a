#!/bin/sh
# The guest's first process (the root has no init system): brings up what the tests need, runs
# the job guest32.py wrote, says its exit code on the console, and powers the machine off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

mount -t proc proc /proc
# The root (the unpacked initramfs) may at first take half the memory, too little beside a Wine
# prefix and the tests' files.
mount -o remount,size=80% / || echo "guest32: the root cannot grow; tests may find it full"
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
# The tree (tovu-roots: its top folders, one a line) keeps its path whatever it is: a tmpfs is
# mounted on /tmp, /run or /dev/shm only where no top folder lies below it (a clone under /tmp
# stays in the root, which is a tmpfs too). The tree is not bound over them instead: in a bind
# mount Wine's ReplaceFileW failed with ERROR_NOT_SAME_DEVICE.
holds_tree() {
  while IFS= read -r top; do
    case "$top/" in "$1"/*) return 0 ;; esac
  done </tovu-roots
  return 1
}
for folder in /dev/shm /tmp /run; do
  if holds_tree "$folder"; then
    echo "guest32: the tree lies under $folder: no tmpfs of its own there"
  else
    mount -t tmpfs tmpfs "$folder"
  fi
done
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
