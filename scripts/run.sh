#!/usr/bin/env bash
# The main job: installs what is missing, builds the rasterout program,
# prints the built-in test page to out/testpage.prn and decodes it back to
# out/testpage.png.  Settings options given here (--media 51 --quality photo,
# --resolution 600, ...) go to both the print and the decode.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target rasterout_cli -j "$(nproc 2>/dev/null || echo 2)"

mkdir -p out
build/tools/rasterout print -o out/testpage.prn "$@"
build/tools/rasterout decode out/testpage.prn -o out/testpage.png --planes out/testpage-planes --summary "$@"

echo
echo "printer stream:  $PWD/out/testpage.prn"
echo "preview picture: $PWD/out/testpage.png"
echo "plane pictures:  $PWD/out/testpage-planes/"
echo "the program:     $PWD/build/tools/rasterout (try: build/tools/rasterout --help)"
