#!/usr/bin/env bash
# Prints two free ports on 127.0.0.1 for the probe page and the maker's server of a loopback
# build, outside the range the system hands out ports from. Their URLs are compiled into the
# launcher, so the pair is kept in FILE and reused while both ports are still free.
#   loopback-ports.sh FILE
set -euo pipefail
file=$1
python3 - "$file" <<'PY'
import os, random, socket, sys
path = sys.argv[1]
# Outside the range the system picks ports from for bind(0) and for a client's own end: there
# no server of a test (asking for any free port) and no connection can hold one of these before
# a case's server takes it.
try:
    low, high = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
except (OSError, ValueError):
    low, high = 32768, 60999
def outside(port):
    return not low <= port <= high
def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False
try:
    ports = [int(p) for p in open(path).read().split()]
    if len(ports) == 2 and all(outside(p) and free(p) for p in ports):
        print(*ports)
        sys.exit(0)
except (OSError, ValueError):
    pass
candidates = [p for p in range(10000, 65536) if outside(p)]
random.shuffle(candidates)
ports = [p for p in candidates[:200] if free(p)][:2]
if len(ports) < 2:
    sys.exit("loopback-ports: no two free ports outside %d-%d" % (low, high))
os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
with open(path, "w") as f:
    f.write("%d %d\n" % tuple(ports))
print(*ports)
PY
