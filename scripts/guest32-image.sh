#!/usr/bin/env bash
# Makes the small virtual machine that runs the shipped 32-bit build where this machine's kernel
# runs no 32-bit code: Debian's own kernel (built with 32-bit emulation) and a Debian 12 root
# with 32-bit Wine and what the Windows tests use, packed whole as the guest's initramfs.
# Everything comes from Debian's archive. Made once and kept: the image lives in a folder named
# after this script's own hash, so a change of the recipe makes a new one.
#
#   guest32-image.sh          makes the image when missing; prints its folder
#
# The folder holds vmlinuz and root.cpio. TOVU_GUEST_CACHE sets where images are kept.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly SUITE=bookworm
readonly MIRROR=http://deb.debian.org/debian
# What the Windows tests and their harnesses run inside the guest. Wine's Schannel is GnuTLS,
# which wine32 only recommends.
readonly PACKAGES=(
  wine32:i386 wine wine64 xvfb xauth fonts-wqy-microhei fonts-wine imagemagick
  nginx-light minisign osslsigncode openssl curl squid varnish haproxy trafficserver
  python3 cmake procps iproute2 file time libsodium23 libpcre2-8-0 zlib1g
  libgnutls30:i386
)

step() { printf 'guest32-image: %s\n' "$*" >&2; }
fail() {
  printf 'guest32-image: FAILED: %s\n' "$*" >&2
  exit 1
}

cache=${TOVU_GUEST_CACHE:-/var/cache/tovu/guest32}
key=$(sha256sum "$0" | cut -c1-16)
image="$cache/$key"
if [[ -s $image/root.cpio && -s $image/vmlinuz ]]; then
  echo "$image"
  exit 0
fi

[[ $(id -u) -eq 0 ]] || fail "making the guest's root needs root (debootstrap, chroot)"
for tool in debootstrap cpio qemu-system-x86_64 dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

mkdir -p "$cache"
work=$(mktemp -d "$cache/making.XXXXXX")
root="$work/root"
cleanup() {
  # A mount left inside the root would make the removal reach the host's /proc.
  mountpoint -q "$root/proc" 2>/dev/null && umount "$root/proc"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# The kernel: the one linux-image-amd64 names, unpacked; its config has 32-bit emulation.
step "fetching Debian's kernel"
kernel_pkg=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
[[ -n $kernel_pkg ]] || fail "cannot tell which kernel linux-image-amd64 depends on"
(cd "$work" && apt-get download -qq "$kernel_pkg" >/dev/null) || fail "apt-get download $kernel_pkg failed"
dpkg-deb -x "$work"/"$kernel_pkg"_*.deb "$work/kernel" || fail "cannot unpack $kernel_pkg"
grep -qx 'CONFIG_IA32_EMULATION=y' "$work"/kernel/boot/config-* ||
  fail "$kernel_pkg is built without 32-bit emulation"

step "making a Debian $SUITE root (debootstrap, about a minute)"
debootstrap --variant=minbase "$SUITE" "$root" "$MIRROR" >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -3 "$work/debootstrap.log")"

step "installing ${PACKAGES[*]} in it"
mount -t proc proc "$root/proc"
chroot "$root" dpkg --add-architecture i386
chroot "$root" apt-get update -qq >"$work/apt.log" 2>&1 || fail "apt-get update in the root failed"
# The postinst of some i386 libraries runs a 32-bit tool, which this kernel refuses: harmless,
# they are run for real in the guest's kernel. apt's own verdict is checked per package below.
DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y -qq --no-install-recommends \
  "${PACKAGES[@]}" >>"$work/apt.log" 2>&1 || true
for p in "${PACKAGES[@]}"; do
  chroot "$root" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    fail "package $p did not install in the guest's root: $(tail -5 "$work/apt.log")"
done
chroot "$root" apt-get clean
umount "$root/proc"
rm -rf "$root"/var/lib/apt/lists/* "$root"/usr/share/doc/* "$root"/usr/share/man/* \
  "$root"/usr/share/locale/*
mkdir -p "$root"/{proc,sys,dev,tmp,run}

step "packing the root"
cp "$work"/kernel/boot/vmlinuz-* "$work/vmlinuz"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/root.cpio" ||
  fail "cpio failed"
mkdir -p "$image"
mv "$work/vmlinuz" "$work/root.cpio" "$image/"
step "made $image ($(du -sh "$image/root.cpio" | cut -f1))"
echo "$image"
