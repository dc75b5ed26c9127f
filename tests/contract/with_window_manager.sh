#!/bin/sh
# Runs a program under openbox on the display xvfb-run made, once openbox has
# taken the screen (it then names itself on the root window).
set -eu
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1))
  [ "$i" -lt 200 ] || { echo "openbox did not start" >&2; exit 1; }
  sleep 0.05
done
VARNO_CONTRACT_WM=1 "$@"
