#!/usr/bin/env bash
# Runs a command on a private virtual display: Xvfb on a display number it picks itself plus a
# small window manager (JUCE windows need one), both stopped afterwards. Usage: with-display.sh cmd...
set -uo pipefail

numfile="$(mktemp)"
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$numfile" >/dev/null 2>&1 &
xvfb=$!
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -f "$numfile"
}
trap cleanup EXIT INT TERM

for _ in $(seq 1 200); do
  [ -s "$numfile" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then echo "with-display: Xvfb did not start" >&2; exit 1; fi
  sleep 0.025
done
[ -s "$numfile" ] || { echo "with-display: Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$numfile")"

matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
wm=$!
# The window manager is ready once it has claimed the root window's substructure events. A busy
# machine can take seconds; a window opened before it is ready dies in the framework's code.
ready=""
for _ in $(seq 1 1500); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then ready=1; break; fi
  sleep 0.02
done
[ -n "$ready" ] || { echo "with-display: the window manager did not start" >&2; exit 1; }

"$@"
