#!/usr/bin/env bash
# Prints two free ports on 127.0.0.1 for the probe page and the maker's server of a loopback
# build. Their URLs are compiled into the launcher, so the pair is kept in FILE and reused while
# both ports are still free.
#   loopback-ports.sh FILE
set -euo pipefail
file=$1
python3 - "$file" <<'PY'
import os, socket, sys
path = sys.argv[1]

def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False

try:
    ports = [int(p) for p in open(path).read().split()]
    if len(ports) == 2 and all(free(p) for p in ports):
        print(*ports)
        sys.exit(0)
except (OSError, ValueError):
    pass
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
ports = [s.getsockname()[1] for s in sockets]
for s in sockets:
    s.close()
os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
with open(path, "w") as f:
    f.write("%d %d\n" % tuple(ports))
print(*ports)
PY
