#!/usr/bin/env bash
# Reliability checks run after the unit tests: each fuzzer for a bounded time
# (about 20 seconds each), the thread tests under ThreadSanitizer, and the
# command-line host's main job (the built-in test page) under valgrind memcheck.
# Ends with "N passed, M failed" and exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
record() {  # record NAME STATUS
  if [[ $2 -eq 0 ]]; then echo "PASS $1"; passed=$((passed + 1)); else echo "FAIL $1"; failed=$((failed + 1)); fi
}

echo "== fuzzers, ${FUZZ_SECONDS:-20} seconds each"
fuzz_output=$(scripts/fuzz.sh "${FUZZ_SECONDS:-20}" 2>&1)
fuzz_status=$?
echo "$fuzz_output" | grep -E '^(fuzz_|  )' || true
harness_lines=$(echo "$fuzz_output" | grep -cE '^fuzz_[a-z]+: [0-9]+ executions' || true)
if (( harness_lines == 0 )); then
  echo "$fuzz_output" | tail -n 20
  record "fuzzers built and ran" 1
else
  while read -r line; do
    name=${line%%:*}
    if [[ $line == *", 0 crashes" ]]; then record "$name" 0; else record "$name" 1; fi
  done < <(echo "$fuzz_output" | grep -E '^fuzz_[a-z]+: [0-9]+ executions')
  if (( fuzz_status != 0 )) && ! echo "$fuzz_output" | grep -qE ', [1-9][0-9]* crashes'; then record "fuzz run" 1; fi
fi

echo "== ThreadSanitizer thread tests"
if cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTEROUT_TSAN=ON -DRASTEROUT_BENCH=OFF >/dev/null &&
   cmake --build build-tsan -j 2 --target reliability_thread_test job_threads_test job_push_test >/dev/null; then
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" build-tsan/tests/reliability/reliability_thread_test
  record "thread test under ThreadSanitizer" $?
  # The host's job pipeline: page reading and plane halftoning on a pool.
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" build-tsan/tests/tools/job_threads_test
  record "host job threads under ThreadSanitizer" $?
  # The same pipeline fed a line at a time, and pages stopped part way.
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" build-tsan/tests/tools/job_push_test
  record "host job push under ThreadSanitizer" $?
else
  record "thread tests under ThreadSanitizer (build)" 1
fi

echo "== valgrind memcheck of the command-line host"
if { [[ -f build/CMakeCache.txt ]] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; } &&
   cmake --build build -j 2 --target rasterout_cli >/dev/null; then
  scratch=$(mktemp -d)
  # Every kind of leak counts as an error, reachable blocks included.
  valgrind --quiet --error-exitcode=1 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    build/tools/rasterout print --quiet -o "$scratch/out.prn"
  record "rasterout print under valgrind" $?
  rm -rf "$scratch"
else
  record "rasterout print under valgrind (build)" 1
fi

echo "$passed passed, $failed failed"
(( failed == 0 ))
