#!/usr/bin/env bash
# Installs what the builds, the tests and the demo need, from Debian's packages only.
# Idempotent: installs only what is missing; one line per step; stops with a clear message.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3 file binutils
  libpcre2-dev libsodium-dev zlib1g-dev googletest libgtest-dev libgmock-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev
  dpkg-dev xz-utils
  wine64 wine xvfb fonts-wqy-microhei fonts-wine imagemagick
  nginx-light minisign osslsigncode openssl libssl-dev libgnutls30
  clang libclang-rt-14-dev clang-format black iproute2
  time valgrind curl
  varnish squid haproxy trafficserver
)
# The end-to-end rows' clock shim (tests/tools/setback_clock.c) is built on this machine for 64-bit
# and 32-bit programs: the 32-bit one for the shipped 32-bit build's rows, which run under 32-bit
# Wine here or in the 32-bit guest (which gets this machine's build trees). gcc -m32 needs the
# 32-bit C library's development files.
packages+=(gcc-multilib)

step() { printf 'setup: %s\n' "$*"; }
fail() { printf 'setup: FAILED: %s\n' "$*" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "not root and no sudo: cannot install packages"
  sudo_cmd=(sudo)
fi

# PCRE2 and libsodium for the Windows builds come from Debian's source packages: that needs a deb-src entry.
src_list=/etc/apt/sources.list.d/tovu-deb-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  step "adding a deb-src entry for Debian bookworm ($src_list)"
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
    "${sudo_cmd[@]}" tee "$src_list" >/dev/null || fail "cannot write $src_list"
  need_update=1
fi

# Where 32-bit Wine cannot run here (or TOVU_GUEST32=1 asks for it), a small virtual machine runs
# the shipped 32-bit build's tests: qemu, and a root made from Debian's archive once and kept.
guest32=0
if [ "${TOVU_GUEST32:-0}" = 1 ] || ! scripts/runs-32bit.sh >/dev/null; then
  guest32=1
  packages+=(qemu-system-x86 debootstrap cpio)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" -eq 1 ]; then
  step "apt-get update"
  "${sudo_cmd[@]}" apt-get update -qq >/tmp/tovu-apt-update.log 2>&1 ||
    fail "apt-get update failed (see /tmp/tovu-apt-update.log)"
fi

if [ "${#missing[@]}" -gt 0 ]; then
  for p in "${missing[@]}"; do
    apt-cache show "$p" >/dev/null 2>&1 || fail "package $p is not available from the configured archives"
  done
  step "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/tmp/tovu-apt-install.log 2>&1 ||
    fail "apt-get install of ${missing[*]} failed (see /tmp/tovu-apt-install.log)"
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      fail "package $p did not install"
  done
else
  step "all ${#packages[@]} packages present"
fi

# Where the kernel runs 32-bit code, 32-bit Wine runs the shipped 32-bit launcher in the tests.
if runs32=$(scripts/runs-32bit.sh); then
  # Wine's Schannel is GnuTLS, which wine32 only recommends: the 32-bit TLS rows need it.
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' ||
     ! dpkg-query -W -f='${Status}' libgnutls30:i386 2>/dev/null | grep -q 'install ok installed'; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      step "adding the i386 architecture (for 32-bit Wine)"
      "${sudo_cmd[@]}" dpkg --add-architecture i386 || fail "dpkg --add-architecture i386 failed"
    fi
    step "apt-get update (i386)"
    "${sudo_cmd[@]}" apt-get update -qq >/tmp/tovu-apt-update.log 2>&1 ||
      fail "apt-get update failed (see /tmp/tovu-apt-update.log)"
    for p in wine32:i386 libgnutls30:i386; do
      apt-cache show "$p" >/dev/null 2>&1 ||
        fail "package $p is not available from the configured archives"
    done
    step "installing wine32:i386 libgnutls30:i386"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
      wine32:i386 libgnutls30:i386 >/tmp/tovu-apt-install.log 2>&1 ||
      fail "apt-get install of wine32:i386 libgnutls30:i386 failed (see /tmp/tovu-apt-install.log)"
    for p in wine32:i386 libgnutls30:i386; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        fail "package $p did not install"
    done
  fi
  step "32-bit Wine present (this kernel runs 32-bit programs)"
else
  step "32-bit Wine not installed: ${runs32#no: }"
fi

if [ "$guest32" = 1 ]; then
  started=$SECONDS
  image=$("${sudo_cmd[@]}" scripts/guest32-image.sh) || fail "the 32-bit guest's image cannot be made"
  step "32-bit guest image $image ($((SECONDS - started)) s)"
fi

# Source packages are fetched only for the Windows builds; check the archive offers them now.
source_packages=("pcre2 10.42-1" "libsodium 1.0.18-1+deb12u1")
has_source() { apt-cache showsrc "$1" 2>/dev/null | grep -qxF "Version: $2"; }
for sp in "${source_packages[@]}"; do
  read -r name version <<<"$sp"
  if ! has_source "$name" "$version"; then
    step "apt-get update (for source package lists)"
    "${sudo_cmd[@]}" apt-get update -qq >/tmp/tovu-apt-update.log 2>&1 || fail "apt-get update failed"
    has_source "$name" "$version" ||
      fail "Debian source package $name $version is not available (deb-src entry missing?)"
  fi
done
step "done"
