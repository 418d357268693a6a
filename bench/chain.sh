#!/usr/bin/env bash
# Times the printer's CUPS filter against the Ghostscript stage in front of
# it, on three A4 pages it makes itself:
#   photo     smooth shadings: a Gouraud-shaded colour field, a sky gradient,
#             radial skin-tone ovals, a neutral and a skin-tone ramp
#   text      two columns of 6.5-point Times, a heading and 5-point lines
#   testpage  the built-in test page, printed by `rasterout print` (media 51,
#             photo quality, 600 dpi: 16 levels an ink) and decoded back to
#             a picture by `rasterout decode`, placed on A4 as an image PDF
# Each page is rendered to CUPS raster at 300 and 600 dpi by cupsfilter with
# the printer's PPD (pdftopdf and gstoraster: the "ghostscript" time), and
# that raster is run through the built rastertorasterout (the "filter"
# time), best of three runs each; making the pages is not timed.  Wall time
# decides the ratios; CPU time (user + system, children included) is shown
# beside it, as it suffers less when other work shares the machine.  Prints
#   # comment lines: machine, load, build, per-case seconds and sizes
#   ratio filter-vs-ghostscript-<page>-<dpi> <filter/ghostscript> target 0.5
#   rate filter-megapixels-per-second-<page>-<dpi> <value>
# and a last line "N of M ratios meet their targets" (lower ratios are
# better).  Exits non-zero when a stage fails.
#
# Usage: bench/chain.sh [build folder]   (default build/)
# The build folder is configured as a Release build when it has no
# CMakeCache.txt yet; an existing one is built as it is configured.
# FILTER_OPTIONS (default none: the PPD's defaults, plain paper, normal
# quality) are passed to both stages, e.g. "MediaType=Code51 PhotoQuality=True".
# RUNS (default 3) sets how many runs the best is taken of.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m -- "${1:-$root/build}")
ppd=$root/cups/rasterout.ppd
runs=${RUNS:-3}
options=${FILTER_OPTIONS:-}

cupsfilter=$(command -v cupsfilter || true)
[ -n "$cupsfilter" ] || cupsfilter=/usr/sbin/cupsfilter
for tool in "$cupsfilter" gs /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "chain.sh: $tool not found (Debian packages cups, cups-filters, ghostscript, time)" >&2
    exit 1
  fi
done

# Builds the filter and the command-line host.
build_tools() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" --target rastertorasterout rasterout_cli -j "$(nproc)" >/dev/null
}
build_tools
filter=$build/tools/cups/rastertorasterout
host=$build/tools/rasterout
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rasterout-chain.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Writes the photograph-like page as PostScript to $1.
write_photo_page() {
  cat >"$1" <<'EOF'
%!PS-Adobe-3.0
%%BoundingBox: 0 0 595 842
<< /PageSize [595 842] >> setpagedevice
/clampc { dup 0 lt { pop 0 } if dup 1 gt { pop 1 } if } bind def
% A lattice of smooth colour variation over the whole page, Gouraud shaded.
/cols 40 def /rows 56 def
/lattice [
  0 1 rows 1 sub { /j exch def
    0 1 cols 1 sub { /i exch def
      /u i cols 1 sub div def /v j rows 1 sub div def
      u 595 mul v 842 mul
      0.62 u 400 mul v 130 mul add sin 0.25 mul add v 700 mul cos 0.1 mul add clampc
      0.52 u 300 mul v 250 mul sub 40 add sin 0.22 mul add clampc
      0.45 u 220 mul v 380 mul add cos 0.3 mul add clampc
    } for
  } for
] def
<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow cols /DataSource lattice >> shfill
% A sky: light blue to a hazy white over the top fifth.
gsave 0 674 595 168 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 842 0 674] /Extend [true true]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [0.45 0.65 0.92] /C1 [0.93 0.94 0.96] /N 1.4 >> >> shfill
grestore
% Faces: radial shadings in skin tones, lit from the upper left.
/face { % x y rx ry r0 g0 b0 r1 g1 b1
  /b1 exch def /g1 exch def /r1 exch def /b0 exch def /g0 exch def /r0 exch def
  /ry exch def /rx exch def
  gsave translate rx ry scale
  << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [-0.3 0.35 0.02 0 0 1] /Extend [false false]
     /Function << /FunctionType 2 /Domain [0 1] /C0 [r0 g0 b0] /C1 [r1 g1 b1] /N 1.2 >> >> shfill
  grestore
} def
150 520 70 92 0.99 0.88 0.78 0.80 0.58 0.45 face
330 470 62 84 0.93 0.76 0.62 0.62 0.42 0.30 face
480 560 55 74 0.98 0.84 0.72 0.72 0.50 0.38 face
230 250 90 120 0.86 0.66 0.52 0.48 0.30 0.21 face
450 230 75 100 1.00 0.91 0.83 0.85 0.66 0.55 face
% Neutral and skin-tone ramps along the bottom.
gsave 36 60 523 24 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [36 0 559 0]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 0] /N 1 >> >> shfill
grestore
gsave 36 90 523 24 rectclip
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [36 0 559 0]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1.0 0.93 0.88] /C1 [0.35 0.20 0.13] /N 1 >> >> shfill
grestore
showpage
EOF
}

# Writes the text page as PostScript to $1.
write_text_page() {
  cat >"$1" <<'EOF'
%!PS-Adobe-3.0
%%BoundingBox: 0 0 595 842
<< /PageSize [595 842] >> setpagedevice
/body (The printer stream carries each raster line as run-length coded planes, one for every ink; blank lines are skipped and the paper moves on. Small type tests fine detail: serifs, hairlines and the counters of e, a and g must stay open at three hundred dots per inch, and the dots of i and j must not merge with the stems below them. 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz. ) def
/Helvetica-Bold findfont 14 scalefont setfont
36 806 moveto (Small text: two columns of 6.5 point type) show
/Times-Roman findfont 6.5 scalefont setfont
0 1 1 { /column exch def
  0 1 98 { /line exch def
    36 column 270 mul add 790 line 7.6 mul sub moveto
    body line 37 mul 7 column mul add 300 mod 78 getinterval show
  } for
} for
/Helvetica findfont 5 scalefont setfont
0 1 5 { /line exch def
  36 36 line 6 mul add moveto body line 53 mul 100 getinterval show
} for
showpage
EOF
}

# Turns PostScript or PDF $1 into a PDF $2 whose images are kept losslessly.
to_pdf() {
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dAutoFilterColorImages=false \
    -sColorImageFilter=FlateEncode -dDownsampleColorImages=false -sOutputFile="$2" "$1"
}

# Makes the three pages as PDFs in the scratch folder.
make_pages() {
  write_photo_page "$scratch/photo.ps"
  to_pdf "$scratch/photo.ps" "$scratch/photo.pdf"
  write_text_page "$scratch/text.ps"
  to_pdf "$scratch/text.ps" "$scratch/text.pdf"
  # The test page exists only as ink amounts drawn in code; printing it with
  # 16 levels an ink and decoding that stream gives the nearest picture of it.
  "$host" print --quiet --media 51 --quality photo --resolution 600 -o "$scratch/testpage.prn"
  "$host" decode --quiet --media 51 --quality photo --resolution 600 -o "$scratch/testpage.png" \
    "$scratch/testpage.prn"
  "$cupsfilter" -m application/vnd.cups-pdf -o media=A4 -o fit-to-page "$scratch/testpage.png" \
    >"$scratch/testpage-image.pdf" 2>"$scratch/imagetopdf.log"
  to_pdf "$scratch/testpage-image.pdf" "$scratch/testpage.pdf"
  rm -f "$scratch/testpage.prn" "$scratch/testpage.png" "$scratch/testpage-image.pdf" "$scratch"/*.ps
}

# The -o arguments of the job's options for cupsfilter.
option_args=()
for option in $options; do option_args+=(-o "$option"); done

# Seconds since the epoch, to the nanosecond.
now() { date +%s.%N; }

# Runs a command with its output to $1 and its errors to $2; prints
# "wall-seconds cpu-seconds".  The CPU time comes from /usr/bin/time, which
# counts the children the command waited for (cupsfilter's filters).
timed() {
  local out=$1 err=$2 start end status=0
  shift 2
  start=$(now)
  /usr/bin/time -f '%U %S' -o "$scratch/cpu" "$@" >"$out" 2>"$err" || status=$?
  end=$(now)
  [ "$status" -eq 0 ] || return "$status"
  awk -v a="$start" -v b="$end" '{ printf "%.4f %.2f\n", b - a, $1 + $2 }' "$scratch/cpu"
}

# Prints the smaller of two numbers.
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }

# Renders PDF $1 at $2 dpi into raster $3 once; prints wall and CPU seconds.
render_once() {
  timed "$3" "$scratch/cupsfilter.log" "$cupsfilter" -p "$ppd" -m application/vnd.cups-raster \
    -o PageSize=A4 -o "Resolution=${2}dpi" "${option_args[@]}" "$1" || {
    echo "chain.sh: cupsfilter failed on $1 at $2 dpi:" >&2
    grep -E 'ERROR|exited' "$scratch/cupsfilter.log" >&2 || true
    exit 1
  }
}

# Runs the filter on raster $1 once, its stream thrown away; prints wall and
# CPU seconds.
filter_once() {
  timed /dev/null "$scratch/filter.log" env PPD="$ppd" "$filter" 1 bench chain 1 "$options" "$1" || {
    echo "chain.sh: rastertorasterout failed on $1:" >&2
    grep ERROR "$scratch/filter.log" >&2 || true
    exit 1
  }
}

# Prints "width height" of the first page of raster $1, whose header
# (written on this machine, so in its byte order) follows a 4-byte sync word.
raster_size() {
  local sync
  sync=$(head -c 4 "$1" | tr -d '\0')
  case $sync in
    RaS[23] | [23]SaR) ;;
    *) echo "chain.sh: $1 is not CUPS raster (sync $sync)" >&2; exit 1 ;;
  esac
  od -A n -t u4 -j 376 -N 8 "$1" | awk '{ print $1, $2 }'
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "# $cpu, $(nproc) CPUs, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "# build $build ($build_type); options: ${options:-PPD defaults}; best of $runs runs"
make_pages
echo "# load average before timing: $(cut -d ' ' -f 1-3 /proc/loadavg)"
printf '# %-8s %4s %11s %8s %8s %8s %8s %7s %7s\n' page dpi pixels gs-wall gs-cpu flt-wall flt-cpu \
  cpu-rat 'Mpx/s'

results=()
for page in photo text testpage; do
  for dpi in 300 600; do
    raster=$scratch/$page-$dpi.ras
    best_render="" render_cpu="" best_filter="" filter_cpu=""
    for ((run = 0; run < runs; ++run)); do
      timing=$(render_once "$scratch/$page.pdf" "$dpi" "$raster")
      read -r wall cpu <<<"$timing"
      best_render=$(smaller "${best_render:-$wall}" "$wall")
      render_cpu=$(smaller "${render_cpu:-$cpu}" "$cpu")
    done
    for ((run = 0; run < runs; ++run)); do
      timing=$(filter_once "$raster")
      read -r wall cpu <<<"$timing"
      best_filter=$(smaller "${best_filter:-$wall}" "$wall")
      filter_cpu=$(smaller "${filter_cpu:-$cpu}" "$cpu")
    done
    size=$(raster_size "$raster")
    read -r width height <<<"$size"
    rm -f "$raster"
    megapixels=$(awk -v w="$width" -v h="$height" 'BEGIN { printf "%.2f", w * h / 1e6 }')
    rate=$(awk -v m="$megapixels" -v s="$best_filter" 'BEGIN { printf "%.1f", m / s }')
    ratio=$(awk -v f="$best_filter" -v g="$best_render" 'BEGIN { printf "%.3f", f / g }')
    cpu_ratio=$(awk -v f="$filter_cpu" -v g="$render_cpu" 'BEGIN { printf "%.3f", (g > 0) ? f / g : 0 }')
    printf '# %-8s %4s %11s %8s %8s %8s %8s %7s %7s\n' "$page" "$dpi" "${width}x$height" "$best_render" \
      "$render_cpu" "$best_filter" "$filter_cpu" "$cpu_ratio" "$rate"
    results+=("$page-$dpi $ratio $rate")
  done
done
echo "# load average after timing: $(cut -d ' ' -f 1-3 /proc/loadavg)"

met=0
for result in "${results[@]}"; do
  read -r name ratio rate <<<"$result"
  echo "ratio filter-vs-ghostscript-$name $ratio target 0.5"
  echo "rate filter-megapixels-per-second-$name $rate"
  if awk -v r="$ratio" 'BEGIN { exit !(r <= 0.5) }'; then met=$((met + 1)); fi
done
echo "$met of ${#results[@]} ratios meet their targets"
