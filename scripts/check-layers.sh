#!/bin/bash
# Checks that the module's sources include only their own layer or layers
# below it.  The layers, top to bottom:
#   exports -> stream -> raster | setup -> context -> platform
# raster and setup are siblings: neither includes the other.  The public
# header (rasterout/...) may be included anywhere.  An include of any other
# folder, or of a bare file name, fails too, so that a new layer or a host
# header has to be placed here on purpose.
# Usage: scripts/check-layers.sh [SRC_DIR]   (default: src beside this script)
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

# Rank of a layer; siblings share a rank.
rank() {
    case "$1" in
    exports) echo 5 ;;
    stream) echo 4 ;;
    raster | setup) echo 3 ;;
    context) echo 2 ;;
    platform) echo 1 ;;
    *) echo -1 ;;
    esac
}

failures=0
checked=0
while IFS= read -r file; do
    layer=${file#"$src"/}
    layer=${layer%%/*}
    from=$(rank "$layer")
    if [ "$from" -lt 0 ]; then
        echo "FAIL $file: folder '$layer' is not a layer of the module"
        failures=$((failures + 1))
        continue
    fi
    while IFS= read -r target; do
        checked=$((checked + 1))
        folder=${target%%/*}
        [ "$folder" = rasterout ] && continue
        if [ "$folder" = "$target" ]; then
            echo "FAIL $file: includes \"$target\", which names no layer"
            failures=$((failures + 1))
            continue
        fi
        to=$(rank "$folder")
        if [ "$to" -lt 0 ] || [ "$to" -gt "$from" ] || { [ "$to" -eq "$from" ] && [ "$folder" != "$layer" ]; }; then
            echo "FAIL $file: $layer includes \"$target\" ($folder is not below $layer)"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$checked" -eq 0 ]; then
    echo "FAIL no include found under $src"
    exit 1
fi
if [ "$failures" -ne 0 ]; then
    echo "$failures include(s) go against the layers"
    exit 1
fi
echo "PASS $checked includes follow the layers"
