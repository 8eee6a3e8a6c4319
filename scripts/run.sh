#!/usr/bin/env bash
# Starts the program inside its own D-Bus session when none is running, so
# GTK and WebKit do not autolaunch helper daemons that outlive it.
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$@"
fi
exec "$@"
