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
exit $status
