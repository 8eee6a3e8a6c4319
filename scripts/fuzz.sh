#!/usr/bin/env bash
# Builds the JSON reader fuzzer with clang into build-fuzz and runs it for a
# bounded time over a copy of the seed corpus. Exits non-zero when the fuzzer
# finds a crash, a hang or a leak (its reproducer is left in build-fuzz/).
#   scripts/fuzz.sh [seconds]      (default 20; FUZZ_SECONDS works too; 0 skips it)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-20}}
build=build-fuzz
# No time, no fuzzing: libFuzzer itself takes 0 as no limit at all.
if [ "$seconds" = 0 ]; then
  echo "fuzz: 0 seconds, skipped"
  exit 0
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELNORIX_FUZZ=ON -DVELNORIX_TESTS=OFF -DVELNORIX_BENCH=OFF >/dev/null
cmake --build "$build" --target json_reader_fuzz

# New inputs go to a scratch folder, so the seeds in the tree stay as they are.
work=$(mktemp -d /tmp/velnorix-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
"$build/fuzz/json_reader_fuzz" "$work/corpus" fuzz/corpus/json_reader \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$build/" -print_final_stats=1
