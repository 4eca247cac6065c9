#!/usr/bin/env bash
# Plays the built-in test pattern in the demo player: in a window when there
# is a display, otherwise a few seconds under Xvfb, leaving a screenshot in
# the build directory.
#   usage: scripts/run-demo.sh BUILD_DIR [player arguments...]
set -euo pipefail

build=${1:-build}
shift || true
player="$build/examples/lumapane-demo"
if [ ! -x "$player" ]; then
  echo "run-demo: $player is missing; build first (make build)" >&2
  exit 1
fi
export LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-1}
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR
  XDG_RUNTIME_DIR=$(mktemp -d)
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

# The library's log lines and the render's trace lines, and whatever Qt and
# FFmpeg print, go to this log (--log); the console shows only the player's
# own lines.
log="$(cd "$build" && pwd)/demo.log"

if [ -n "${DISPLAY:-}" ]; then
  echo "Playing in a window: space pause, left/right seek 5 s, a aspect, f full screen, q quit (log: $log)"
  exec "$player" --log "$log" "$@"
fi

shot="$(cd "$build" && pwd)/demo.png"
echo "No display: playing 150 frames (5 s) under Xvfb"
rm -f "$shot"
status=0
xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
  "$player" --frames 150 --screenshot "$shot" --stats --log "$log" "$@" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -s "$shot" ]; then
  echo "run-demo: the player failed (exit $status; see $log)" >&2
  exit 1
fi
echo "Screenshot of the last frame: $shot (the library's log and trace lines in $log)"
