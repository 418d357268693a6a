#!/usr/bin/env bash
# Tests the Windows build: cross-compiles rasterout.dll and the Windows host
# test program with mingw-w64 in build-win/, checks the DLL's export table
# (the ten exports by name, nothing else) and its imports (system DLLs only),
# and runs the host program under wine in a prefix of its own, without a
# display.  Ends with the line "N passed, M failed"; exits non-zero on any
# failure.
set -uo pipefail
cd "$(dirname "$0")/.."

build=build-win
jobs=$(nproc 2>/dev/null || echo 2)
prefix=x86_64-w64-mingw32
passed=0
failed=0

# Prints one check's outcome; a non-empty second argument is the failure.
report() {
  if [[ -z $2 ]]; then
    echo "PASS $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1: $2"
    failed=$((failed + 1))
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}

wine_program() {
  command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; } || command -v wine
}

if ! command -v "$prefix-g++-posix" >/dev/null || [[ -z $(wine_program) ]]; then
  scripts/install-deps.sh || { report "packages" "scripts/install-deps.sh failed"; finish; }
fi
wine=$(wine_program)

echo "== cross build in $build"
mkdir -p "$build"
if ! cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRASTEROUT_TESTS=ON -DRASTEROUT_TOOLS=OFF -DRASTEROUT_BENCH=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  report "cross build" "cmake could not configure $build"
  finish
fi
if ! cmake --build "$build" -j "$jobs"; then
  report "cross build" "the build failed"
  finish
fi
dll=$build/rasterout.dll
host=$build/host.exe
[[ -f $dll ]] || { report "cross build" "$dll was not built"; finish; }
report "cross build" ""

# The export table lists the ten functions by their plain names, and no
# other export, named or by ordinal alone.
expected_exports="OutputClose OutputComplete OutputFlush OutputFormFeed OutputInit OutputInitPart"
expected_exports+=" OutputInitTwo OutputOpen OutputProduce OutputProduceTwo"
table=$("$prefix-objdump" -p "$dll")
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next} inside && NF == 0 {inside = 0}
             inside {print $NF}' <<<"$table" | sort | tr '\n' ' ' | sed 's/ $//')
addresses=$(awk '/Export Address Table/ && NF == 4 {print $4; exit}' <<<"$table")
addresses=$((16#${addresses:-0}))
if [[ $names != "$expected_exports" ]]; then
  report "export table" "names are [$names], expected [$expected_exports]"
elif [[ $addresses != 10 ]]; then
  report "export table" "$addresses exported addresses, expected 10"
else
  report "export table" ""
fi

# A DLL that imports only system DLLs runs on any Windows without the
# compiler's runtime DLLs beside it.
check_imports() {
  local file=$1 bad=()
  while read -r name; do
    case ${name,,} in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
      *) bad+=("$name") ;;
    esac
  done < <("$prefix-objdump" -p "$file" | awk '/DLL Name:/ {print $3}')
  report "imports of $(basename "$file")" "${bad[*]:+imports non-system DLLs: ${bad[*]}}"
}
check_imports "$dll"

if [[ ! -f $host ]]; then
  report "host program" "$host was not built (is tests/windows added to the cross build?)"
  finish
fi
check_imports "$host"

# Wine runs in a prefix of its own under the build folder, with no display,
# no debug output and without offering to install Mono or Gecko.
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating the wine prefix $WINEPREFIX"
  if ! "$wine" wineboot --init >"$build/wineboot.log" 2>&1; then
    cat "$build/wineboot.log"
    report "wine prefix" "wineboot failed"
    finish
  fi
fi

echo "== $host under wine"
output=$(timeout 600 "$wine" "$host" tests/jobs tests/jobs/golden 2>&1)
status=$?
output=${output//$'\r'/}
echo "$output"
summary=$(tail -n 1 <<<"$output")
if [[ $summary =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
  [[ $status -eq 0 || ${BASH_REMATCH[2]} -ne 0 ]] || report "host program" "exit code $status"
else
  report "host program" "ended without a summary (exit code $status)"
fi
finish
