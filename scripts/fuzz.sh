#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build-fuzz and runs each for SECONDS seconds (default 300) on
# a scratch copy of its seed corpus, with its dictionary.  Prints one line per
# harness: "fuzz_<name>: <executions> executions, <crashes> crashes".  Inputs
# that crash, leak or hang are kept in build-fuzz/artifacts/.  Exits non-zero
# when any harness found one.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
build=build-fuzz
harnesses=(exports decoder coder images raster)

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASTEROUT_FUZZ=ON \
  -DRASTEROUT_TESTS=OFF -DRASTEROUT_TOOLS=OFF -DRASTEROUT_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 --target "${harnesses[@]/#/fuzz_}" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$PWD/$build/artifacts"
mkdir -p "$artifacts"

status=0
for name in "${harnesses[@]}"; do
  corpus="$scratch/corpus-$name"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$name"/* "$corpus"/
  options=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
  if [[ -f fuzz/$name.dict ]]; then options+=(-dict="fuzz/$name.dict"); fi
  # The picture readers run under an allocation cap: no single allocation
  # past 512 MB, whatever a header claims (the harness's pixel limit keeps
  # real pages far below it).
  if [[ $name == images ]]; then options+=(-malloc_limit_mb=512); fi
  stamp="$scratch/stamp-$name"
  touch "$stamp"
  log="$scratch/$name.log"
  if "$build/fuzz/fuzz_$name" "${options[@]}" "$corpus" >"$log" 2>&1; then :; else status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ -z $runs ]]; then runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1); fi
  crashes=$(find "$artifacts" -name "$name-*" -newer "$stamp" | wc -l)
  if (( crashes == 0 )) && ! grep -q '^stat::number_of_executed_units' "$log"; then crashes=1; fi
  echo "fuzz_$name: ${runs:-0} executions, $crashes crashes"
  if (( crashes > 0 )); then
    status=1
    grep -m 5 -E 'ERROR|fuzz_[a-z]+: ' "$log" | sed 's/^/  /' || true
    find "$artifacts" -name "$name-*" -newer "$stamp" | sed 's/^/  kept: /'
  fi
done
exit $status
