#!/usr/bin/env bash
# Runs a command on a private virtual display: Xvfb on a display number it picks itself plus a
# small window manager (JUCE windows need one), both stopped afterwards. Usage: with-display.sh cmd...
# TAVRIN_DISPLAY_SCREEN sets the screen's size (1920x1080 unless given); TAVRIN_DISPLAY_WM picks the
# window manager: matchbox (the default, which gives every window the screen's size as tiling
# window managers do) or openbox (an ordinary stacking one).
set -uo pipefail

screen="${TAVRIN_DISPLAY_SCREEN:-1920x1080}"
wm_name="${TAVRIN_DISPLAY_WM:-matchbox}"
case "$wm_name" in
  matchbox) wm_command=(matchbox-window-manager -use_titlebar no) ;;
  openbox) wm_command=(openbox) ;;
  *) echo "with-display: unknown window manager $wm_name" >&2; exit 2 ;;
esac

numfile="$(mktemp)"
# What the server and the window manager print, shown when a start fails.
serverlog="$(mktemp)"
wmlog="$(mktemp)"
xvfb=""
wm=""

say() { echo "with-display: $*" >&2; }

stop_display() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  wm=""
  xvfb=""
}

cleanup() {
  stop_display
  rm -f "$numfile" "$serverlog" "$wmlog"
}
trap cleanup EXIT INT TERM

# Whether a process started here still runs (one that has ended but was not yet waited for counts
# as ended).
running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

server_gone() {
  say "Xvfb exited: $(tail -n 5 "$serverlog")"
}

# Starts the server and the window manager and waits, within wall-clock bounds, until both are
# ready. Every query of the server has its own time limit, so a server that stops answering
# fails this attempt instead of holding the run.
start_display() {
  : >"$numfile"
  : >"$serverlog"
  Xvfb -displayfd 5 -screen 0 "${screen}x24" -nolisten tcp 5>"$numfile" >"$serverlog" 2>&1 &
  xvfb=$!
  # A busy machine can take seconds for each step; the deadlines are far above that.
  local deadline=$((SECONDS + 30))
  until [ -s "$numfile" ]; do
    running "$xvfb" || { server_gone; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || { say "Xvfb gave no display number"; return 1; }
    sleep 0.025
  done
  export DISPLAY=":$(head -n1 "$numfile")"

  # The server can still fail after it has written its number; the window manager starts once
  # the server answers a client.
  until timeout 3 xdpyinfo >/dev/null 2>&1; do
    running "$xvfb" || { server_gone; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || { say "Xvfb on $DISPLAY did not answer"; return 1; }
    sleep 0.025
  done

  : >"$wmlog"
  "${wm_command[@]}" >"$wmlog" 2>&1 &
  wm=$!
  # The window manager is ready once it has claimed the root window's substructure events. A busy
  # machine can take seconds; a window opened before it is ready dies in the framework's code.
  deadline=$((SECONDS + 30))
  until timeout 3 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    running "$xvfb" || { server_gone; return 1; }
    running "$wm" || { say "the window manager exited on $DISPLAY: $(tail -n 5 "$wmlog")"; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || { say "the window manager did not start"; return 1; }
    sleep 0.02
  done
}

ready=""
for attempt in 1 2 3; do
  if start_display; then
    ready=1
    break
  fi
  say "display attempt $attempt failed"
  stop_display
done
[ -n "$ready" ] || exit 1
say "display $DISPLAY ($screen, $wm_name) ready after ${SECONDS} s"

"$@"
