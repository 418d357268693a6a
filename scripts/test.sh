#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the project plainly and
# with AddressSanitizer + UndefinedBehaviorSanitizer, and runs the suite in both;
# then the reliability checks (bounded fuzzing, ThreadSanitizer, valgrind) and
# the Windows DLL under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== plain build"
run_suite build
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DRASTEROUT_SANITIZE=ON -DRASTEROUT_BENCH=OFF
echo "== reliability: fuzzers, ThreadSanitizer, valgrind"
scripts/test-reliability.sh
echo "== Windows DLL under wine"
scripts/test-windows.sh
echo "== packages"
scripts/test-packages.sh
