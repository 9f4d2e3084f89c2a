#!/usr/bin/env bash
# Runs a command in a private network namespace made for it, where names resolve as a test
# needs and no traffic can leave:
#   - the name server never answers, so a name that is not in the hosts file stalls in the
#     resolver, as behind a silent or filtered DNS server;
#   - the hosts file (TOVU_TEST_HOSTS, which a test may rewrite in place while it runs) gives
#     names with several addresses whose first one fails: refused-first.test (127.0.0.7, where
#     nothing listens, then 127.0.0.1), silent-first.test (127.0.0.8, silent while the test
#     holds a listener there whose queue is full, then 127.0.0.1) and many-refusing.test (300
#     addresses, none listening);
#   - gai.conf puts the failing addresses first, as a resolver may.
# The namespace, its files under /etc/netns/NAME (which `ip netns exec` mounts over /etc) and
# the silent server are removed afterwards.
#   private-network.sh COMMAND ARG...
# The command sees TOVU_TEST_STALLED_HOST=stalled.test, TOVU_TEST_HOSTS and TOVU_TEST_DNS_LOG: a
# file where the silent server writes a line "<CLOCK_MONOTONIC seconds> <name>" as each query
# arrives, so that a test can time a stalled lookup from its start.
# Exit code 77 (a skip) where namespaces cannot be made (not root, no iproute2).
set -uo pipefail

readonly NS="tovu-net-$$"
readonly CONF="/etc/netns/$NS"
# Outside CONF: `ip netns exec` would try to mount every file there over /etc.
readonly QUERIES="/tmp/$NS.queries"

skip() { echo "private-network: SKIP: $*"; exit 77; }
fail() { echo "private-network: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || skip "making a network namespace needs root"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"

cleanup() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  ip netns delete "$NS" 2>/dev/null
  rm -rf "$CONF" "$QUERIES" "/tmp/$NS.server.log"
}
trap cleanup EXIT

ip netns add "$NS" 2>/dev/null || skip "ip netns add failed (no permission for namespaces here)"
ip -n "$NS" link set lo up || fail "cannot bring up lo"

mkdir -p "$CONF"
# One attempt that waits long: a lookup that is not cut short takes 60 s.
printf 'nameserver 127.0.0.1\noptions timeout:60 attempts:1\n' >"$CONF/resolv.conf"
{
  printf '127.0.0.1 localhost\n::1 localhost\n'
  printf '127.0.0.7 refused-first.test\n127.0.0.1 refused-first.test\n'
  printf '127.0.0.8 silent-first.test\n127.0.0.1 silent-first.test\n'
  for i in $(seq 1 300); do printf '127.0.%d.%d many-refusing.test\n' $((i / 200 + 8)) $((i % 200 + 1)); done
} >"$CONF/hosts"
# A precedence table replaces the whole default one: the failing addresses first, then IPv4.
printf 'precedence ::ffff:127.0.0.7/128 70\nprecedence ::ffff:127.0.0.8/128 70\nprecedence ::ffff:0:0/96 35\nprecedence ::/0 40\n' >"$CONF/gai.conf"

# The silent server: takes every query on port 53, notes when it came and never answers.
: >"$QUERIES"
ip netns exec "$NS" python3 -c '
import socket, sys, time
def name(query):
    labels, at = [], 12
    while at < len(query) and query[at]:
        labels.append(query[at + 1 : at + 1 + query[at]].decode("ascii", "replace"))
        at += 1 + query[at]
    return ".".join(labels)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
log = open(sys.argv[1], "a")
print("ready", flush=True)
while True:
    query, _ = s.recvfrom(4096)
    log.write("%.6f %s\n" % (time.monotonic(), name(query)))
    log.flush()
' "$QUERIES" >"/tmp/$NS.server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q ready "/tmp/$NS.server.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "/tmp/$NS.server.log" || { cat "/tmp/$NS.server.log" >&2; fail "the silent server did not start"; }
rm -f "/tmp/$NS.server.log"

TOVU_TEST_STALLED_HOST=stalled.test TOVU_TEST_HOSTS="$CONF/hosts" TOVU_TEST_DNS_LOG="$QUERIES" \
  ip netns exec "$NS" "$@"
