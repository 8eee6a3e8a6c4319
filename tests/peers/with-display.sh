#!/usr/bin/env bash
# Runs one command on an X display of its own: a fresh Xvfb (display number
# chosen by the server) with openbox as window manager, so keyboard focus,
# stacking and maximise belong to this command alone. Both are stopped by
# PID when the command ends; its exit status is returned.
#   with-display.sh <command> [args...]
set -euo pipefail
scratch=$(mktemp -d /tmp/velnorix-display.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb writes its display number to the pipe once it accepts clients.
mkfifo "$scratch/display" "$scratch/wm"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
pids+=("$!")
if ! read -r -t 60 number <"$scratch/display"; then
  echo "with-display: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1
fi
export DISPLAY=":$number"

# openbox runs its start-up command once it manages the screen.
openbox --startup "sh -c 'echo ready >$scratch/wm'" >"$scratch/openbox.log" 2>&1 &
pids+=("$!")
if ! read -r -t 60 _ <"$scratch/wm"; then
  echo "with-display: openbox did not start" >&2; cat "$scratch/openbox.log" >&2; exit 1
fi

# Element screenshots come back black in the composited mode. Without a GPU
# render node the program draws without it by itself, as it does for a
# person (src/gtk_host/acceleration.h); elsewhere the command is told to.
if compgen -G '/dev/dri/renderD*' >/dev/null; then
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
fi
# In the background, so a TERM reaches this script's trap (and the cleanup)
# at once rather than after the command.
"$@" &
pids+=("$!")
status=0
wait "$!" || status=$?
exit "$status"
