#!/usr/bin/env bash
# Runs an end-to-end row in a lane of its own, so that rows which listen on the ports compiled
# into the launcher run side by side: each lane has its own network namespace (its own loopback,
# where those ports are free), and under Wine its own Xvfb display, Wine prefix and Wine server.
#
#   lane.sh probe                           exit 0 where lanes can be made here (root, unshare,
#                                           iproute2, named network namespaces), else 1 and why
#   lane.sh native COMMAND ARG...           the command in a network namespace made for it
#   lane.sh wine STATE_DIR KEEPER COMMAND ARG...
#                                           the command in a free Wine lane of STATE_DIR (the
#                                           state folder of tests/wine/wine-env.sh, whose prefix
#                                           the lanes are cloned from): it sees TOVU_WINE_LANE,
#                                           the lane's own state folder, which wine-env.sh takes
#                                           for any STATE_DIR it is given
#   lane.sh stop STATE_DIR                  stops every lane of STATE_DIR and removes their
#                                           namespaces (their prefixes are kept for the next run)
#
# A Wine lane is STATE_DIR/lanes/<n>: a wine-env.sh state folder and a named network namespace
# (and, for a test that asks for the run's scripted server, a scripted server of the lane's own)
# that outlive the row, since Wine makes its sockets in the Wine server, which stays up between
# rows: the server and KEEPER (the program that holds the desktop open) are started inside the
# namespace, so the row's servers and its Windows programs meet on the lane's loopback. Xvfb is
# started outside it: a display's socket file in /tmp is seen from every namespace, and only
# outside can Xvfb tell which numbers other displays hold (inside, it would take :0 and put its
# socket file over another display's). A row holds its lane's lock while it runs; it takes the
# first lane that is free, so there are as many lanes as rows ever ran at once.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly WINE_ENV="$here/../wine/wine-env.sh"
readonly SERVER_CTL="$here/scripted-server-ctl.sh"

fail() {
  echo "lane: $*" >&2
  exit 125
}

# Inside the namespace made for a native row: its loopback up, then the row.
in_private_loopback() {
  ip link set lo up && exec "$@"
}

command_probe() {
  [[ $(id -u) -eq 0 ]] || { echo "making network namespaces needs root"; return 1; }
  command -v ip >/dev/null || { echo "ip (iproute2) is not installed"; return 1; }
  if ! command -v unshare >/dev/null || ! command -v nsenter >/dev/null; then
    echo "unshare and nsenter (util-linux) are not installed"
    return 1
  fi
  unshare --net ip link set lo up 2>/dev/null ||
    { echo "the kernel refuses a network namespace (unshare --net)"; return 1; }
  local name="tovu-probe-$$"
  ip netns add "$name" 2>/dev/null || { echo "ip netns add is refused"; return 1; }
  ip netns delete "$name"
}

command_native() {
  [[ $# -ge 1 ]] || fail "native: no command given"
  exec unshare --net "$0" _loopback "$@"
}

# The namespace of lane folder $1 (named after its path: trees of other checkouts have their own).
namespace_of() {
  echo "tovu-lane-$(printf '%s' "$1" | sha256sum | cut -c1-12)"
}

ensure_namespace() {
  local ns=$1
  [[ -e /run/netns/$ns ]] || ip netns add "$ns" || fail "cannot make the network namespace $ns"
  ip -n "$ns" link set lo up || fail "cannot bring up lo in $ns"
}

# Wine's own program files (.dll, .exe, .nls: nearly all of a prefix's 1.3 GB) are never written
# after the prefix is made, so the lane's prefix links them; everything else (the registry, the
# ini files, the users' folders) is the lane's own copy.
# A prefix made anew in the base (newer than the clone) is cloned anew, its lane's Wine stopped
# first.
clone_prefix() {
  local base=$1/wineprefix lane=$2
  local prefix=$lane/wineprefix
  [[ -e $base/.tovu-prefix-ready ]] || fail "no Wine prefix in $base to clone (the wine fixture makes it)"
  if [[ -e $prefix/.tovu-prefix-ready && "$(cat "$prefix/.tovu-prefix-ready")" == "$(cat "$base/.tovu-prefix-ready")" &&
        ! $base/.tovu-prefix-ready -nt $prefix/.tovu-prefix-ready ]]; then
    return 0
  fi
  [[ ! -d $prefix ]] || env -u TOVU_WINE_LANE "$WINE_ENV" "$lane" stop >/dev/null
  rm -rf "$prefix" "$prefix.new"
  cp -a --link "$base" "$prefix.new" 2>/dev/null || { rm -rf "$prefix.new" && cp -a "$base" "$prefix.new"; }
  find "$prefix.new" -type f -links +1 ! -name '*.dll' ! -name '*.exe' ! -name '*.nls' \
    -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv "$f.own" "$f"; done' sh {} +
  # The server's socket folder is named in the prefix; the clone's server makes its own.
  rm -f "$prefix.new/wineserver"
  touch "$prefix.new/.tovu-prefix-ready"
  mv "$prefix.new" "$prefix"
}

scripted_running() {
  local pid
  pid=$(cat "$1/scripted_server.pid" 2>/dev/null) && [[ -n $pid && -s $1/scripted_server.port ]] &&
    kill -0 "$pid" 2>/dev/null
}

# Takes the first free lane of $1/lanes: sets LANE (its folder) and LANE_LOCK (the descriptor
# whose lock this process holds while the row runs).
take_lane() {
  local lanes=$1/lanes n fd
  mkdir -p "$lanes"
  for ((n = 0; ; n++)); do
    exec {fd}>"$lanes/$n.lock"
    if flock -n "$fd"; then
      LANE="$lanes/$n"
      LANE_LOCK=$fd
      return
    fi
    exec {fd}>&-
  done
}

command_wine() {
  [[ $# -ge 3 ]] || fail "usage: lane.sh wine STATE_DIR KEEPER COMMAND ARG..."
  local state keeper ns
  state=$(cd "$1" && pwd) || fail "no state folder $1"
  keeper=$2
  shift 2
  take_lane "$state"
  ns=$(namespace_of "$LANE")
  ensure_namespace "$ns"
  mkdir -p "$LANE"
  clone_prefix "$state" "$LANE"
  # Idempotent: brings up what is not running (a first row, or a server a row took down). What
  # it starts outlives the row, so it must not hold the lane's lock.
  # Its trace goes to the lane's start.log: in about one full run of three a lane's start ended
  # without a word (a command failing under set -e), and a second start came up; the trace is to
  # find that command.
  local attempt
  for attempt in 1 2; do
    mkdir -p "$LANE/logs"
    if env -u TOVU_WINE_LANE TOVU_WINE_NETNS="/run/netns/$ns" bash -x "$WINE_ENV" "$LANE" start \
      "$keeper" hold >/dev/null 2>>"$LANE/logs/start.log" {LANE_LOCK}>&-; then
      break
    fi
    [[ $attempt -eq 1 ]] || fail "the lane $LANE did not come up (see $LANE/logs/start.log)"
    echo "lane: $(basename "$LANE") did not come up; started once more (see $LANE/logs/start.log)"
  done
  # A test that asks for the run's scripted server (TOVU_TEST_SERVER_PORT_FILE) gets the lane's
  # own, in the lane's namespace, where the run's cannot be reached; it stays up with the lane.
  if [[ -n ${TOVU_TEST_SERVER_PORT_FILE:-} ]]; then
    scripted_running "$LANE" || nsenter --net="/run/netns/$ns" sh "$SERVER_CTL" start \
      "$here/../tools/scripted_server.py" "$LANE/scripted_server.port" \
      "$LANE/scripted_server.pid" "$LANE/scripted_server_files" >/dev/null {LANE_LOCK}>&- ||
      fail "the lane's scripted server did not start"
    export TOVU_TEST_SERVER_PORT_FILE="$LANE/scripted_server.port"
  fi
  echo "lane: $(basename "$LANE") (display :$(cat "$LANE/display"), network namespace $ns)"
  local status=0
  TOVU_WINE_LANE="$LANE" nsenter --net="/run/netns/$ns" "$@" {LANE_LOCK}>&- || status=$?
  exit "$status"
}

command_stop() {
  [[ $# -eq 1 ]] || fail "usage: lane.sh stop STATE_DIR"
  [[ -d $1/lanes ]] || return 0
  local lanes lane
  lanes=$(cd "$1/lanes" && pwd)
  for lane in "$lanes"/*/; do
    stop_lane "${lane%/}" &
  done
  wait
  echo "lane: stopped the lanes of $1"
}

# Once the row in it has ended.
stop_lane() {
  local lane=$1 fd ns
  exec {fd}>"$lane.lock"
  flock "$fd"
  env -u TOVU_WINE_LANE "$WINE_ENV" "$lane" stop >/dev/null {fd}>&- || true
  [[ ! -e $lane/scripted_server.pid ]] || sh "$SERVER_CTL" stop "$lane/scripted_server.pid" >/dev/null || true
  ns=$(namespace_of "$lane")
  [[ ! -e /run/netns/$ns ]] || ip netns delete "$ns"
}

[[ $# -ge 1 ]] || fail "usage: lane.sh probe|native|wine|stop ..."
command=$1
shift
case $command in
  probe) command_probe ;;
  native) command_native "$@" ;;
  wine) command_wine "$@" ;;
  stop) command_stop "$@" ;;
  _loopback) in_private_loopback "$@" ;;
  *) fail "unknown command '$command'" ;;
esac
