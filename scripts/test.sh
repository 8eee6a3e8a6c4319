#!/usr/bin/env bash
# Runs every test: CTest (unit, integration through the headless host, the real
# window under Xvfb) and the page's Vitest suite. Starts the shared services the
# tests need in a private D-Bus session and stops them by PID afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
# A Node 20 that scripts/install-deps.sh brought, where the system's is older.
export PATH="$PWD/.tools/node/bin:$PATH"
build=${1:-build}
if [ -z "${VELNORIX_TEST_SESSION:-}" ]; then
  export VELNORIX_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d /tmp/velnorix-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

# A Secret Service of its own, with its keyring in the scratch folder so no
# real keyring is touched. An empty password would create no keyring.
export XDG_DATA_HOME="$scratch/data"
mkdir -p "$XDG_DATA_HOME"
printf 'velnorix-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/keyring.env" 2>/dev/null &
pids+=("$!")
for _ in $(seq 100); do grep -q '^GNOME_KEYRING_CONTROL=' "$scratch/keyring.env" 2>/dev/null && break; sleep 0.05; done

# A shared display (with a window manager) for whatever needs GTK outside the
# window tests; those start a display of their own (tests/peers/with-display.sh).
display_fd_file="$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_fd_file" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do [ -s "$display_fd_file" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$display_fd_file")"
openbox >/dev/null 2>&1 &
pids+=("$!")
# Element screenshots come back black in WebKit's composited mode. Without a
# GPU render node the program turns it off by itself, as it does for a person,
# and keeps that out of its shells (src/gtk_host/acceleration.h); only where
# it would composite are the tests told to turn it off.
if compgen -G '/dev/dri/renderD*' >/dev/null; then
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
fi

# A sanitizer build (make test SANITIZE=1): any report fails its test.
if grep -q '^VELNORIX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
fi

status=0
# Every test counts the first time: a test that fails only now and then is
# a fault to find, not to run again.
report="$scratch/ctest-report.xml"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 \
  --output-junit "$report" ${VELNORIX_CTEST_ARGS:-} || status=$?

# The JSON reader against generated input, for a bounded time.
./scripts/fuzz.sh "${VELNORIX_FUZZ_SECONDS:-20}" || status=$?

if [ -f web/package.json ]; then
  # The page's command table is checked against this build's own.
  export VELNORIX_HEADLESS="$PWD/$build/src/headless/velnorix-headless"
  (cd web && npx vitest run) || status=$?
fi
# The parallel tests' output interleaves above; the failures again, at the end.
[ -f "$report" ] && ./scripts/failed-tests.py "$report"
exit $status
