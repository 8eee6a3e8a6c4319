#!/usr/bin/env bash
# Runs every benchmark of a Release build; each prints its figures and the
# ratio against the peer it measures in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
status=0
for exe in "$build"/bench/*; do
  [ -x "$exe" ] && [ -f "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" || status=$?
done

# What holds the window's thread, beside a Secret Service of its own.
if [ -x "$build/bench/keyring/window_thread_bench" ]; then
  echo "== window_thread_bench"
  dbus-run-session -- tests/peers/with-keyring.sh "$build/bench/keyring/window_thread_bench" || status=$?
fi

# The page's output path in the real window, beside the terminal widget fed
# from inside the same page, on a display of its own in a D-Bus session. In
# the compositing mode the program chooses for itself, as it runs for a
# person (src/gtk_host/acceleration.h): the window tests turn compositing off
# where there is a GPU only because element screenshots come back black in it.
webdriver="$build/src/app/velnorix-webdriver"
if [ -x "$webdriver" ] && [ -d tests/e2e/node_modules ]; then
  echo "== page_output_bench"
  VELNORIX_WEBDRIVER_BIN="$webdriver" \
    dbus-run-session -- tests/peers/with-display.sh \
    env -u WEBKIT_DISABLE_COMPOSITING_MODE node bench/page_output_bench.mjs || status=$?
fi

# The program's window as `make run` starts it beside GNOME Terminal and a
# bare WebKitGTK window, on one display in one D-Bus session: start-up,
# memory, typing, idle cost, scrolling, resizing, floods. It takes a while;
# VELNORIX_WINDOW_BENCH_ARGS picks figures and rounds, e.g.
# "--only idle,keys --rounds 3" or "--busy" (see the script's head).
velnorix="$build/src/app/velnorix"
if [ -x "$velnorix" ] && [ -x "$build/bench/window/x_probe" ] && command -v gnome-terminal >/dev/null &&
  command -v xdotool >/dev/null; then
  echo "== window_vs_gnome_terminal_bench"
  # shellcheck disable=SC2086 # the options are words
  dbus-run-session -- tests/peers/with-display.sh \
    /usr/bin/python3 bench/window_vs_gnome_terminal_bench.py "$velnorix" ${VELNORIX_WINDOW_BENCH_ARGS:-} ||
    status=$?
fi
exit $status
