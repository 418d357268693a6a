#!/usr/bin/env bash
# Tests the Windows build: cross-compiles rasterout.dll and the Windows host
# test program with mingw-w64 in build-win/, checks the DLL's export table
# (the ten exports by name, nothing else) and its imports (system DLLs only),
# and runs the host program under wine in a prefix of its own, without a
# display.  Then makes the Windows kit (cpack -G ZIP), checks its files and
# the DLL's version resource, builds the kit's example host against the
# unpacked kit (linked with each import library, and loading the DLL at run
# time) plus a program linked by the MSVC-style linker lld-link, and runs
# them under wine.  Ends with the line "N passed, M failed"; exits non-zero
# on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."

build=build-win
jobs=$(nproc 2>/dev/null || echo 2)
prefix=x86_64-w64-mingw32
# shellcheck source=scripts/check-report.sh
source scripts/check-report.sh

wine_program() {
  command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; } || command -v wine
}

# The tools of the kit checks: llvm-dlltool writes rasterout.lib, clang and
# lld-link stand in for MSVC, unzip reads the kit.
missing_tool=
for tool in "$prefix-g++-posix" "$prefix-windres" llvm-dlltool clang lld-link unzip; do
  command -v "$tool" >/dev/null || missing_tool=$tool
done
if [[ -n $missing_tool || -z $(wine_program) ]]; then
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
# Checks the export table of one DLL against the ten names.
check_exports() {
  local file=$1 table names addresses
  table=$("$prefix-objdump" -p "$file")
  names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next} inside && NF == 0 {inside = 0}
               inside {print $NF}' <<<"$table" | sort | tr '\n' ' ' | sed 's/ $//')
  addresses=$(awk '/Export Address Table/ && NF == 4 {print $4; exit}' <<<"$table")
  addresses=$((16#${addresses:-0}))
  if [[ $names != "$expected_exports" ]]; then
    report "export table of $file" "names are [$names], expected [$expected_exports]"
  elif [[ $addresses != 10 ]]; then
    report "export table of $file" "$addresses exported addresses, expected 10"
  else
    report "export table of $file" ""
  fi
}
check_exports "$dll"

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
  report "imports of $file" "${bad[*]:+imports non-system DLLs: ${bad[*]}}"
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

# The Windows kit, made by CPack from the cross build and unpacked into a
# folder of its own; host programs are then built against the unpacked kit
# alone, as a host author builds them.
echo "== the Windows kit"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
kit_name=rasterout-$version-win64
zip=$build/$kit_name.zip
rm -f "$zip"
if ! (cd "$build" && cpack -G ZIP) >"$build/cpack.log" 2>&1 || [[ ! -f $zip ]]; then
  cat "$build/cpack.log"
  report "kit $zip" "cpack -G ZIP did not make it"
  finish
fi
report "kit $zip" ""
unzip -l "$zip"

# Every file lies below one top folder.  The kit holds these files and,
# besides them, at most the library's CMake package and pkg-config files;
# nothing of the tests or of other platforms.
kit_files=(README.md bin/rasterout.dll lib/rasterout.lib lib/librasterout.dll.a lib/rasterout.def
  include/rasterout/rasterout.h examples/example_host.c)
listed=$(unzip -Z1 "$zip" | grep -v '/$')
problems=()
for file in "${kit_files[@]}"; do
  grep -qxF "$kit_name/$file" <<<"$listed" || problems+=("missing $file")
done
while read -r entry; do
  file=${entry#"$kit_name/"}
  if [[ $file == "$entry" ]]; then
    problems+=("$entry lies outside $kit_name/")
    continue
  fi
  case " ${kit_files[*]} " in *" $file "*) continue ;; esac
  case $file in
    lib/cmake/* | lib/pkgconfig/*) ;;
    *) problems+=("unexpected $file") ;;
  esac
done <<<"$listed"
report "kit file list" "${problems[*]}"

kit=$build/kit/$kit_name
rm -rf "$build/kit"
if ! unzip -q "$zip" -d "$build/kit" || [[ ! -f $kit/bin/rasterout.dll ]]; then
  report "kit unpacked" "unzip failed or left no bin/rasterout.dll"
  finish
fi
# The kit's DLL is stripped of its debugging information; its tables must
# survive that.
check_exports "$kit/bin/rasterout.dll"
check_imports "$kit/bin/rasterout.dll"

# The version resource, read back from the kit's DLL by windres: the four
# version numbers (missing ones are 0) and the strings Explorer shows.
IFS=. read -r major minor patch tweak <<<"$version"
numbers="${major:-0}, ${minor:-0}, ${patch:-0}, ${tweak:-0}"
resource=$("$prefix-windres" -J coff -O rc -i "$kit/bin/rasterout.dll" 2>&1)
problems=()
for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" \
    "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
    'VALUE "CompanyName", "The rasterout developers"' 'VALUE "ProductName", "rasterout"' \
    'VALUE "OriginalFilename", "rasterout.dll"' 'VALUE "InternalName", "rasterout"' \
    'VALUE "FileDescription", "' 'VALUE "LegalCopyright", "'; do
  grep -qF "$line" <<<"$resource" || problems+=("no [$line]")
done
report "version resource of the kit's DLL ($version)" "${problems[*]}"

# The example host's printer stream: a page of two lines, 16 pixels wide, in
# color mode 3 (as the Linux build of the module lists it): page header with
# 8 lines a block, the plane list CMYK, then one raster block per plane (C,
# M empty, Y, K).
example_stream="1b 28 49 01 00 01 1b 28 4a 01 00 08 1b 28 4c 04 00 43 4d 59 4b"
example_stream+=" 1b 28 46 0a 00 80 80 80 00 81 80 80 80 80 80 1b 28 46 00 00"
example_stream+=" 1b 28 46 0c 00 80 80 80 00 00 00 0f 80 80 80 80 80"
example_stream+=" 1b 28 46 0a 00 ff ff 80 80 80 80 80 80 80 80"

hosts=$build/kit-hosts
rm -rf "$hosts"
mkdir -p "$hosts/elsewhere"
cp "$kit/bin/rasterout.dll" "$hosts/"
example=$kit/examples/example_host.c
cflags=(-std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -I "$kit/include")

# Runs a Windows program under wine in a folder; leaves its exit code in
# wine_status and its output in wine_output.  The output goes through a file,
# not a pipe: the wineserver a program starts stays a few seconds after it
# and would hold a pipe, and so the script, until then.
run_under_wine() {
  local dir=$1
  shift
  (cd "$dir" && timeout 120 "$wine" "$@") >"$build/wine-output.log" 2>&1
  wine_status=$?
  wine_output=$(<"$build/wine-output.log")
  wine_output=${wine_output//$'\r'/}
}

# Runs a compile-and-link command; reports its messages when it fails.
build_host() {
  local name=$1 log
  shift
  if log=$("$@" 2>&1); then
    report "build $name" ""
    return 0
  fi
  echo "$log"
  report "build $name" "the compiler or linker failed"
  return 1
}

# Runs an example host under wine in the hosts folder, rasterout.dll beside
# it, and checks its exit code, its message and every byte it wrote.
run_example() {
  local exe=$1 out=${1%.exe}.prn why='' got
  run_under_wine "$hosts" "$exe" "$out"
  if [[ $wine_status -ne 0 ]]; then
    why="exit code $wine_status: $wine_output"
  elif [[ $wine_output != "wrote 73 bytes of printer stream to $out" ]]; then
    why="said [$wine_output]"
  else
    got=$(od -An -v -tx1 "$hosts/$out" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    [[ $got == "$example_stream" ]] || why="wrote [$got], expected [$example_stream]"
  fi
  report "run $exe under wine" "$why"
}

# The example linked by mingw's ld with the MSVC-format lib/rasterout.lib,
# with lib/librasterout.dll.a through -lrasterout, and loading the DLL at run
# time.
build_host "example_lib.exe (ld, lib/rasterout.lib)" \
  "$prefix-gcc-posix" "${cflags[@]}" "$example" "$kit/lib/rasterout.lib" -o "$hosts/example_lib.exe" &&
  run_example example_lib.exe
build_host "example_dll_a.exe (ld, -L lib -lrasterout)" \
  "$prefix-gcc-posix" "${cflags[@]}" "$example" -L "$kit/lib" -lrasterout -o "$hosts/example_dll_a.exe" &&
  run_example example_dll_a.exe
if build_host "example_loaded.exe (LoadLibraryExW)" \
  "$prefix-gcc-posix" "${cflags[@]}" -DEXAMPLE_LOAD_AT_RUN_TIME "$example" -o "$hosts/example_loaded.exe"; then
  run_example example_loaded.exe
  # Without rasterout.dll in its own folder the program says so and fails,
  # even when the current directory holds one: that folder is not searched.
  cp "$hosts/example_loaded.exe" "$hosts/elsewhere/"
  run_under_wine "$hosts" elsewhere/example_loaded.exe missing.prn
  if [[ $wine_status -ne 1 || $wine_output != "cannot load rasterout.dll"* || -e $hosts/missing.prn ]]; then
    report "example_loaded.exe without the DLL beside it" "exit code $wine_status: $wine_output"
  else
    report "example_loaded.exe without the DLL beside it" ""
  fi
fi

# A program linked the MSVC way: compiled for the MSVC target and linked by
# lld-link with lib/rasterout.lib and no C runtime (kernel32.lib is made
# here, in the same short import format).
printf 'LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess\n' >"$hosts/kernel32.def"
# Makes kernel32.lib, compiles the probe for the MSVC target and links it.
link_msvc_probe() {
  llvm-dlltool -m i386:x86-64 -d "$hosts/kernel32.def" -l "$hosts/kernel32.lib" &&
    clang --target=x86_64-pc-windows-msvc -ffreestanding -O2 -Wall -Wextra -Wpedantic -Werror \
      -I "$kit/include" -c tests/windows/msvc_link_probe.c -o "$hosts/msvc_link_probe.obj" &&
    lld-link -nologo -nodefaultlib -entry:ProbeEntry -subsystem:console "$hosts/msvc_link_probe.obj" \
      "$kit/lib/rasterout.lib" "$hosts/kernel32.lib" -out:"$hosts/msvc_link_probe.exe"
}
if build_host "msvc_link_probe.exe (lld-link, lib/rasterout.lib)" link_msvc_probe; then
  run_under_wine "$hosts" msvc_link_probe.exe
  why=
  # Exit codes 2 to 5 name the probe's failed step; others come from wine
  # (53: a DLL was not found).
  [[ $wine_status -eq 0 ]] || why="exit code $wine_status${wine_output:+: $wine_output}"
  report "run msvc_link_probe.exe under wine" "$why"
fi
finish
