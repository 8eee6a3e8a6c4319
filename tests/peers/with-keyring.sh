#!/usr/bin/env bash
# Runs one command beside a Secret Service of its own: gnome-keyring with an
# unlocked keyring in a scratch folder, on the D-Bus session this is started
# in (dbus-run-session), so no real keyring is touched. The keyring is
# stopped by PID when the command ends; its exit status is returned.
#   dbus-run-session -- with-keyring.sh <command> [args...]
set -euo pipefail
scratch=$(mktemp -d /tmp/velnorix-keyring.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

export XDG_DATA_HOME="$scratch/data"
mkdir -p "$XDG_DATA_HOME"
# The daemon prints its variables once it serves; an empty password would
# create no keyring.
mkfifo "$scratch/env"
printf 'velnorix-bench' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$scratch/env" 2>/dev/null &
pids+=("$!")
if ! read -r -t 60 _ <"$scratch/env"; then
  echo "with-keyring: gnome-keyring-daemon did not start" >&2; exit 1
fi
"$@"
