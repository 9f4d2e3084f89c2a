#!/bin/sh
# Starts and stops the scripted HTTP server for a test run (the CTest fixture scripted_server).
#   scripted-server-ctl.sh start SERVER_PY PORT_FILE PID_FILE ROOT_DIR
#   scripted-server-ctl.sh stop PID_FILE
set -eu

# Tenths of a second to wait for the server to write its port file.
START_WAIT_TENTHS=100
# Tenths of a second to wait for the server to exit after SIGTERM.
STOP_WAIT_TENTHS=50

start() {
  server=$1 port_file=$2 pid_file=$3 root=$4
  log="$port_file.log"
  # A stale port file from an earlier run would be taken for this server's.
  rm -f "$port_file" "$pid_file"
  mkdir -p "$root"
  # Detached, with no descriptor of ours: CTest waits for every holder of its pipes to exit.
  setsid python3 "$server" --port-file "$port_file" --pid-file "$pid_file" --root "$root" \
    </dev/null >"$log" 2>&1 &
  waited=0
  while [ ! -s "$port_file" ]; do
    if [ "$waited" -ge "$START_WAIT_TENTHS" ]; then
      echo "scripted server wrote no port file after $waited/$START_WAIT_TENTHS tenths of a second" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "scripted server listening on 127.0.0.1:$(cat "$port_file") (pid $(cat "$pid_file"))"
}

# True while `pid` runs; a zombie waiting for a distant reaper has already stopped.
running() {
  kill -0 "$1" 2>/dev/null || return 1
  case "$(ps -o stat= -p "$1" 2>/dev/null)" in
    Z*) return 1 ;;
  esac
}

stop() {
  pid_file=$1
  if [ ! -s "$pid_file" ]; then
    echo "scripted server not running (no $pid_file)"
    return 0
  fi
  pid=$(cat "$pid_file")
  kill "$pid" 2>/dev/null || true
  waited=0
  while running "$pid"; do
    if [ "$waited" -ge "$STOP_WAIT_TENTHS" ]; then
      echo "scripted server (pid $pid) still running after $waited/$STOP_WAIT_TENTHS tenths of a second" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  rm -f "$pid_file"
  echo "scripted server (pid $pid) stopped"
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  start) [ $# -eq 4 ] || { echo "usage: $0 start SERVER_PY PORT_FILE PID_FILE ROOT_DIR" >&2; exit 2; }
         start "$@" ;;
  stop) [ $# -eq 1 ] || { echo "usage: $0 stop PID_FILE" >&2; exit 2; }
        stop "$@" ;;
  *) echo "usage: $0 start|stop ..." >&2; exit 2 ;;
esac
