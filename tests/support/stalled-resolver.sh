#!/usr/bin/env bash
# Runs a command in a private network namespace whose name server never answers: every name but
# localhost then stalls in the resolver, as behind a silent or filtered DNS server. The
# namespace, its resolv.conf and hosts (under /etc/netns/NAME, which `ip netns exec` mounts over
# /etc) and the silent server are made here and removed afterwards; no traffic leaves it.
#   stalled-resolver.sh COMMAND ARG...   (the command sees TOVU_TEST_STALLED_HOST=stalled.test)
# Exit code 77 (a skip) where namespaces cannot be made (not root, no iproute2).
set -uo pipefail

readonly NS="tovu-stalled-$$"
readonly CONF="/etc/netns/$NS"

skip() { echo "stalled-resolver: SKIP: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "making a network namespace needs root"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"

cleanup() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  ip netns delete "$NS" 2>/dev/null
  rm -rf "$CONF"
}
trap cleanup EXIT

ip netns add "$NS" 2>/dev/null || skip "ip netns add failed (no permission for namespaces here)"
ip -n "$NS" link set lo up || { echo "stalled-resolver: cannot bring up lo" >&2; exit 1; }
mkdir -p "$CONF"
# One attempt that waits long: a lookup that is not cut short takes 60 s.
printf 'nameserver 127.0.0.1\noptions timeout:60 attempts:1\n' >"$CONF/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$CONF/hosts"

# The silent server: takes every query on port 53 and never answers.
ip netns exec "$NS" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("ready", flush=True)
while True:
    s.recvfrom(4096)
' >"/tmp/$NS.server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q ready "/tmp/$NS.server.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "/tmp/$NS.server.log" || { echo "stalled-resolver: the silent server did not start" >&2; cat "/tmp/$NS.server.log" >&2; exit 1; }
rm -f "/tmp/$NS.server.log"

TOVU_TEST_STALLED_HOST=stalled.test ip netns exec "$NS" "$@"
