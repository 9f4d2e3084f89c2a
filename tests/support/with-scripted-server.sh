#!/bin/sh
# Runs a command beside a scripted HTTP server of its own, in the network the command runs in
# (a private namespace, say, where the run's shared server cannot be reached).
#   with-scripted-server.sh WORK_DIR COMMAND ARG...   (the command sees TOVU_TEST_SERVER_PORT_FILE)
set -eu
work=$1
shift
here=$(dirname "$0")
ctl="$here/scripted-server-ctl.sh"
mkdir -p "$work"
sh "$ctl" start "$here/../tools/scripted_server.py" "$work/port" "$work/pid" "$work/files"
status=0
TOVU_TEST_SERVER_PORT_FILE="$work/port" "$@" || status=$?
sh "$ctl" stop "$work/pid"
exit "$status"
