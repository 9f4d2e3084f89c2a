#!/usr/bin/env bash
# Runs the Windows builds under Wine, unattended: a private Xvfb display and a 64-bit Wine prefix
# that live in a state folder inside the build tree. Where 32-bit Wine is installed the prefix is
# a WoW64 one, which runs the 32-bit programs too (the 64-bit loader hands them to the 32-bit one).
#
#   wine-env.sh STATE_DIR start [KEEPER [ARG...]]
#                                             Xvfb, the prefix and a resident Wine server
#                                             (idempotent); KEEPER, a Windows program that holds
#                                             the desktop open, is started once when given
#   wine-env.sh STATE_DIR run PROGRAM [ARG...]  runs a Windows program on that display; fails at
#                                             once when no display is up
#   wine-env.sh STATE_DIR test PROGRAM [ARG...] as run, for a test program: when it fails without
#                                             having written a byte (Wine did not start it), it is
#                                             run once more and that is said on standard error
#   wine-env.sh STATE_DIR console PROGRAM [ARG...]
#                                             runs a console program that needs no display (the
#                                             test listing); the prefix is made when missing
#   wine-env.sh STATE_DIR stop                stops the Wine server and Xvfb
#   wine-env.sh STATE_DIR status              prints the display and whether the server runs
#
# State files in STATE_DIR: display (the X display number), xvfb.pid, keeper.pid, wineprefix/,
# logs/, lanes/ (tests/support/lane.sh). Where TOVU_WINE_LANE names a lane's state folder, that
# folder stands for STATE_DIR.
#
# Why a keeper: Wine closes the desktop 1 s after its last program ended, and the desktop process
# was started by that program, inheriting its standard error; so every test's output pipe would
# stay open 1 s after the test, and every GUI program would start the desktop anew.
#
# When TOVU_TEST_SERVER_PORT_FILE names a file, its port is handed to the program as
# TOVU_TEST_SERVER_PORT (the Windows side cannot read the Linux path).
set -euo pipefail

readonly LOADER_BIN=/usr/lib/wine/wine64
# Installed with wine32:i386; a prefix made without it cannot run 32-bit programs.
readonly LOADER32_BIN=/usr/lib/wine/wine
readonly SERVER_BIN=/usr/lib/wine/wineserver64
# Seconds Xvfb may take to announce its display number (measured: 0.3 s alone; lanes start
# their displays side by side, each trying the numbers the others are taking).
readonly XVFB_START_LIMIT_S=30
# Seconds Xvfb and the Wine server may take to end after being asked to.
readonly STOP_LIMIT_S=10
readonly SCREEN=1024x768x24

fail() {
  echo "wine-env: $*" >&2
  exit 125
}

[[ $# -ge 2 ]] || fail "usage: wine-env.sh STATE_DIR start|run|console|stop|status [ARGS...]"
# A row in a lane (tests/support/lane.sh) runs on its lane's display, prefix and Wine server,
# whatever state folder its command names.
STATE_DIR=${TOVU_WINE_LANE:-$1}
mkdir -p "$STATE_DIR"
STATE_DIR=$(cd "$STATE_DIR" && pwd)
COMMAND=$2
shift 2

readonly PREFIX="$STATE_DIR/wineprefix"
readonly LOGS="$STATE_DIR/logs"
readonly READY_MARK="$PREFIX/.tovu-prefix-ready"
mkdir -p "$LOGS"

# TOVU_WINE_DLL_OVERRIDES adds overrides for one run ("name=n,b;..."), as the planted-DLL
# scenario needs. TOVU_WINE_DEBUG_OUTPUT=1 lets a run's OutputDebugString lines through (Wine
# prints them on its seh channel). Wine's errors of its address space stay on: a start that Wine
# could not set up says so instead of ending silently.
WINEDEBUG=-all,err+virtual
[[ ${TOVU_WINE_DEBUG_OUTPUT:-} == 1 ]] && WINEDEBUG=-all,err+virtual,warn+seh
export WINEPREFIX="$PREFIX" WINEARCH=win64 WINEDEBUG
export WINEDLLOVERRIDES="mscoree,mshtml=${TOVU_WINE_DLL_OVERRIDES:+;$TOVU_WINE_DLL_OVERRIDES}"
export WINELOADER="$LOADER_BIN" WINESERVER="$SERVER_BIN"
# A Chinese command-line argument arrives mangled unless the locale is UTF-8.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

# Linux starts a 64-bit program's heap anywhere in the 1 GiB after its image. Wine's loader lies at
# 0x7d000000 and, built without Wine's preloader as Debian's is, cannot keep that range free, so
# about one start in 1500 found its heap over the page Wine maps at 0x7ffe0000 and ended at once
# with code 1 ("failed to map the shared user data: c0000018"). Without address randomization
# the heap begins right after the loader, every time. Where the kernel refuses the personality
# (some sandboxes), Wine runs as it would anyway and `start` says so.
if setarch -R true 2>/dev/null; then
  FIXED_LAYOUT=(setarch -R)
else
  FIXED_LAYOUT=()
fi

# Wine makes its sockets in the Wine server, so a lane's server (and the programs started with
# it) must run in the lane's network namespace, TOVU_WINE_NETNS (a file such as
# /run/netns/NAME); Xvfb runs outside it, where the displays of every lane and checkout are told
# apart (a display's socket in /tmp is shared by all namespaces).
IN_NETWORK=()
[[ -z ${TOVU_WINE_NETNS:-} ]] || IN_NETWORK=(nsenter "--net=$TOVU_WINE_NETNS")

# Every Wine process of ours starts through here.
wine_loader() {
  "${IN_NETWORK[@]}" "${FIXED_LAYOUT[@]}" "$LOADER_BIN" "$@"
}

# One start or stop at a time; runs do not take the lock. Every process started while it is held
# gets 9>&-, or a resident one would hold the lock for ever.
lock_state() {
  exec 9>"$STATE_DIR/lock"
  flock 9
}

xvfb_pid() {
  local pid
  pid=$(cat "$STATE_DIR/xvfb.pid" 2>/dev/null) || return 1
  [[ -n $pid && "$(cat "/proc/$pid/comm" 2>/dev/null)" == Xvfb ]] || return 1
  echo "$pid"
}

display_number() {
  local n
  n=$(cat "$STATE_DIR/display" 2>/dev/null) || return 1
  [[ $n =~ ^[0-9]+$ ]] || return 1
  echo "$n"
}

xvfb_running() {
  local n
  xvfb_pid >/dev/null && n=$(display_number) && [[ -S /tmp/.X11-unix/X$n ]]
}

start_xvfb() {
  rm -f "$STATE_DIR/display" "$STATE_DIR/display.new" "$STATE_DIR/xvfb.pid"
  Xvfb -displayfd 3 -screen 0 "$SCREEN" -nolisten tcp 3>"$STATE_DIR/display.new" \
    </dev/null >"$LOGS/xvfb.log" 2>&1 9>&- &
  local pid=$!
  echo "$pid" >"$STATE_DIR/xvfb.pid"
  local waited=0
  # Xvfb writes the number and a line end once it accepts connections. Until the child has
  # become Xvfb (on a loaded machine a while after the fork) its name is still the shell's, so
  # only its end counts here.
  until grep -q '^[0-9]\+$' "$STATE_DIR/display.new" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || fail "Xvfb ended at start (see $LOGS/xvfb.log)"
    if ((waited++ >= XVFB_START_LIMIT_S * 10)); then
      kill "$pid" 2>/dev/null || true
      fail "Xvfb announced no display within ${XVFB_START_LIMIT_S} s (see $LOGS/xvfb.log)"
    fi
    sleep 0.1
  done
  mv "$STATE_DIR/display.new" "$STATE_DIR/display"
}

# The folder of the server's socket, named in the prefix's "wineserver" file.
socket_parent() {
  local name
  name=$(cat "$PREFIX/wineserver" 2>/dev/null) || return 1
  [[ -n $name && $name != */* ]] || return 1
  echo "/tmp/$name"
}

# Pids of the Wine server of our prefix (it runs in its socket folder). Only the servers are
# looked at: a readlink per process of the machine would take seconds on a busy one.
server_pids() {
  local parent cwd p
  parent=$(socket_parent) || return 0
  for p in $(pgrep -x "$(basename "$SERVER_BIN")" || true); do
    cwd=$(readlink "/proc/$p/cwd" 2>/dev/null) || continue
    [[ $cwd == "$parent"/* ]] && echo "$p"
  done
  return 0
}

server_running() {
  [[ -n "$(server_pids)" ]]
}

stop_server() {
  "$SERVER_BIN" -k >/dev/null 2>&1 9>&- || true  # 1 when no server runs
  local waited=0
  while server_running; do
    ((waited++ < STOP_LIMIT_S * 10)) || fail "the Wine server did not end within ${STOP_LIMIT_S} s"
    sleep 0.1
  done
  local parent
  # The server may recreate its socket folder while it ends.
  if parent=$(socket_parent); then rm -rf "$parent"; fi
}

stop_xvfb() {
  local pid waited=0
  if pid=$(xvfb_pid); then
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do
      if ((waited++ >= STOP_LIMIT_S * 10)); then
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
      sleep 0.1
    done
  fi
  rm -f "$STATE_DIR/display" "$STATE_DIR/xvfb.pid"
}

reg_add() {
  wine_loader reg add "$@" /f >>"$LOGS/prefix.log" 2>&1 </dev/null 9>&-
}

# What a prefix made now can run: "wow64" (64- and 32-bit programs) or "win64".
prefix_kind_wanted() {
  if [[ -x $LOADER32_BIN ]]; then echo wow64; else echo win64; fi
}

# Wine's own fonts (package fonts-wine). Wine draws the caption buttons with their Marlett, and
# looks for it only in the prefix's Fonts folder: without it a close box shows a letter "r".
# Only Marlett goes there: with the others the captions take a font that has no Chinese
# characters and no link to one.
readonly WINE_FONTS=/usr/share/wine/fonts
readonly CAPTION_FONT="$PREFIX/drive_c/windows/Fonts/marlett.ttf"

# Made once per build tree, then reused: its creation takes about 15 s. A prefix made before
# 32-bit Wine or Wine's fonts were installed is made anew.
ensure_prefix() {
  [[ -e $READY_MARK && "$(cat "$READY_MARK")" == "$(prefix_kind_wanted)" && -e $CAPTION_FONT ]] &&
    return 0
  [[ -e $WINE_FONTS/marlett.ttf ]] ||
    fail "Wine's own fonts are missing in $WINE_FONTS (package fonts-wine; scripts/setup.sh installs it)"
  stop_server
  rm -rf "$PREFIX"
  mkdir -p "$PREFIX"
  echo "wine-env: creating the Wine prefix $PREFIX" >&2
  # Its "failed to open ... syswow64\rundll32.exe" is harmless.
  wine_loader wineboot --init >"$LOGS/prefix.log" 2>&1 </dev/null 9>&- ||
    fail "wineboot failed (see $LOGS/prefix.log)"
  "$SERVER_BIN" -w 9>&-
  cp "$WINE_FONTS/marlett.ttf" "$CAPTION_FONT" || fail "cannot copy Marlett into $PREFIX"
  # Without a window manager every close of a top-level window waits 2 s unless Wine manages
  # nothing itself.
  reg_add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N
  # Tahoma has no Chinese characters; without the link they render as boxes.
  reg_add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
    /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei'
  "$SERVER_BIN" -w 9>&-
  prefix_kind_wanted >"$READY_MARK"
}

# A 32-bit program (PE32: optional-header magic 0x10b) needs the 32-bit loader and a WoW64
# prefix; without them Wine fails with a bare status code, so say what is missing.
check_can_run() {
  local program=$1 magic
  [[ $program == *.exe && -f $program ]] || return 0
  magic=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(4096)
pe=struct.unpack_from("<I",d,0x3c)[0]
print("%x" % struct.unpack_from("<H",d,pe+24)[0])' "$program" 2>/dev/null) || return 0
  [[ $magic == 10b ]] || return 0
  [[ -x $LOADER32_BIN ]] ||
    fail "$program is a 32-bit program and 32-bit Wine is not installed (wine32:i386; scripts/setup.sh installs it where the kernel runs 32-bit code)"
  [[ "$(cat "$READY_MARK" 2>/dev/null)" == wow64 ]] ||
    fail "$program is a 32-bit program and the prefix $PREFIX cannot run it (made without 32-bit Wine); run 'wine-env.sh $STATE_DIR start' to make it anew"
}

# A resident server, and Wine's own services started with their output in a log: a service
# started by a test program would hold the test's output pipe open after the test ended.
ensure_server() {
  server_running && return 0
  # It ends with 2 where a server it cannot see holds the prefix's lock already.
  "${IN_NETWORK[@]}" "$SERVER_BIN" -p </dev/null >>"$LOGS/server.log" 2>&1 9>&- ||
    fail "the Wine server did not start (code $?): $(tail -n 3 "$LOGS/server.log" | tr '\n' ' ')"
  wine_loader wineboot </dev/null >>"$LOGS/server.log" 2>&1 9>&- ||
    fail "wineboot failed (see $LOGS/server.log)"
}

export_display() {
  local n
  if ! xvfb_running || ! n=$(display_number); then
    fail "no X display is up for $STATE_DIR; run 'wine-env.sh $STATE_DIR start' first" \
      "(without a display windows are not created and a test could pass silently)"
  fi
  export DISPLAY=":$n"
}

export_test_server_port() {
  [[ -n ${TOVU_TEST_SERVER_PORT_FILE:-} ]] || return 0
  local port
  port=$(tr -d ' \r\n' <"$TOVU_TEST_SERVER_PORT_FILE") ||
    fail "cannot read the scripted server's port file $TOVU_TEST_SERVER_PORT_FILE"
  [[ $port =~ ^[0-9]+$ ]] || fail "no port in $TOVU_TEST_SERVER_PORT_FILE: '$port'"
  export TOVU_TEST_SERVER_PORT="$port"
}

keeper_running() {
  local pid
  pid=$(cat "$STATE_DIR/keeper.pid" 2>/dev/null) && [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null
}

start_keeper() {
  keeper_running && return 0
  if [[ ! -f $1 ]]; then
    echo "wine-env: no desktop keeper $1; every GUI program will start the desktop anew" >&2
    return 0
  fi
  wine_loader "$@" </dev/null >>"$LOGS/keeper.log" 2>&1 9>&- &
  echo $! >"$STATE_DIR/keeper.pid"
}

command_start() {
  lock_state
  if ! xvfb_running; then
    stop_xvfb
    # A server from before runs its desktop on a display that is gone.
    stop_server
    rm -f "$STATE_DIR/keeper.pid"
    start_xvfb
  fi
  export_display
  ensure_prefix
  ensure_server
  [[ $# -eq 0 ]] || start_keeper "$@"
  echo "wine-env: display $DISPLAY, prefix $PREFIX"
  [[ ${#FIXED_LAYOUT[@]} -gt 0 ]] ||
    echo "wine-env: the kernel refuses a fixed address layout; about one Wine start in 1500 may fail (\"failed to map the shared user data\")" >&2
}

command_run() {
  [[ $# -ge 1 ]] || fail "run: no program given"
  [[ -e $READY_MARK ]] || fail "no Wine prefix in $STATE_DIR; run 'wine-env.sh $STATE_DIR start' first"
  check_can_run "$1"
  export_display
  export_test_server_port
  if ! server_running; then
    (lock_state && ensure_server)
  fi
  exec "${FIXED_LAYOUT[@]}" "$LOADER_BIN" "$@"
}

# Wine that could not start a program (see FIXED_LAYOUT, where the kernel refuses it) ends with
# a non-zero code before the program's main, having written nothing or only its own errors of
# the address space. A test that really fails always prints, so only such a run is run again,
# once, and said.
# GoogleTest's death tests start the program again by its module name through the ANSI calls,
# which cannot spell a path outside the code page (a tree in a folder with Chinese characters):
# such a program runs from a link to its folder under a plain path. Prints the path to run.
plain_program() {
  local program=$1
  if [[ $program =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    echo "$program"
    return
  fi
  local folder
  folder=$(mktemp -d /tmp/tovu-exe.XXXXXX)
  ln -s "$(dirname "$program")" "$folder/d"
  echo "$folder/d/$(basename "$program")"
}

command_test() {
  [[ $# -ge 1 ]] || fail "test: no program given"
  local program
  program=$(plain_program "$1")
  shift
  set -- "$program" "$@"
  local out rc=0
  out=$(mktemp "$LOGS/test.out.XXXXXX")
  (command_run "$@") >"$out" 2>&1 || rc=$?
  if [[ $rc -ne 0 ]] && wine_did_not_start "$out"; then
    echo "wine-env: $(basename "$1") ended with code $rc before its main: $(head -c 200 "$out" | tr '\n' ' ')running it once more" >&2
    rc=0
    (command_run "$@") >"$out" 2>&1 || rc=$?
  fi
  cat "$out"
  if [[ $rc -ne 0 ]] && passed_then_loader_tripped "$out"; then
    echo "wine-env: $(basename "$1") passed all its tests, then Linux's loader stopped Wine's own teardown (a glibc race at exit, seen with 32-bit Wine); its tests' verdict stands" >&2
    rc=0
  fi
  rm -f "$out"
  [[ $program != /tmp/tovu-exe.*/d/* ]] || rm -rf "${program%/d/*}"
  return "$rc"
}

wine_did_not_start() {
  ! grep -qvE '^([0-9a-f]{4}:)?err:virtual:' "$1"
}

# Seen once among the 32-bit cases of a full run: after the program's last line, with every test passed,
# glibc's exit handlers abort the Wine process ("Inconsistency detected by ld.so: dl-fini.c ...
# _dl_fini: Assertion ... failed!"), which turns the exit code non-zero. True only for exactly
# that: GoogleTest's all-passed summary, no failure line, and that assertion as the last line.
passed_then_loader_tripped() {
  local out=$1
  grep -q '^\[  PASSED  \] [0-9]* tests\?\.' "$out" &&
    ! grep -q '^\[  FAILED  \]' "$out" &&
    tail -n 1 "$out" | grep -q "^Inconsistency detected by ld.so: dl-fini.c: [0-9]*: _dl_fini: Assertion"
}

command_console() {
  [[ $# -ge 1 ]] || fail "console: no program given"
  (lock_state && ensure_prefix)
  check_can_run "$1"
  local n
  if xvfb_running && n=$(display_number); then export DISPLAY=":$n"; else unset DISPLAY; fi
  # Output goes through files: a Wine service started by this call must not hold our caller's
  # pipe open.
  local out err rc=0
  out=$(mktemp "$LOGS/console.out.XXXXXX")
  err=$(mktemp "$LOGS/console.err.XXXXXX")
  wine_loader "$@" </dev/null >"$out" 2>"$err" || rc=$?
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  return "$rc"
}

command_stop() {
  lock_state
  [[ -d $PREFIX ]] && stop_server
  rm -f "$STATE_DIR/keeper.pid"  # the server took it down
  stop_xvfb
  echo "wine-env: stopped"
}

command_status() {
  local n
  if xvfb_running && n=$(display_number); then echo "display :$n"; else echo "display none"; fi
  if server_running; then echo "server running"; else echo "server stopped"; fi
  if [[ -e $READY_MARK ]]; then echo "prefix $PREFIX"; else echo "prefix none"; fi
}

case $COMMAND in
  start) command_start "$@" ;;
  run) command_run "$@" ;;
  test) command_test "$@" ;;
  console) command_console "$@" ;;
  stop) command_stop ;;
  status) command_status ;;
  *) fail "unknown command '$COMMAND'" ;;
esac
