#!/bin/bash
# Runs the printer application as a server on 127.0.0.1 with its own state,
# spool and socket, adds a printer whose device is a folder, and prints PWG
# raster pages through it: each printer stream must be byte for byte what
# the CUPS filter makes of the same pages' printable area with the same
# settings (media type, quality, ink option, photo quality), and a
# combination the printer cannot print must abort with
# document-unprintable-error and the filter's message.  Apple raster pages
# must print as their PWG raster does.  The printer's own choices must be
# advertised and shown in words on its web page, PNG and JPEG jobs must give
# a stream the project's decoder reads with their pages, the conformance
# suites of ipptool must pass but for the failures listed in
# ipp-allowed-failures.txt, the server must end well on SIGTERM and the
# printer must survive a restart of the server.
#
#   printer_app_test.sh APP FILTER MAKE-TEST-RASTER TEST-FOLDER [GS [DECODER]]
# (without GS, the PDF, PNG, JPEG jobs and the suites are not tried; without
# DECODER, the PNG and JPEG streams are not decoded)
set -u

app=$1
filter=$2
make_raster=$3
tests=$4
ghostscript=${5:-}
decoder=${6:-}

work=$(mktemp -d /tmp/rasterout-papp-test.XXXXXX) || exit 1
failures=0
server=""

# Prints a failure and counts it.
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Stops the server by its pid and removes the test's folder and socket.
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -f "$socket"
    if [ "$failures" -eq 0 ]; then rm -rf "$work"; else echo "the test's files are kept in $work" >&2; fi
}

# PAPPL 1.3.1's main loop puts its control socket in $SNAP_COMMON when it is
# set (else /run for root, $TMPDIR for others): the test's own folder keeps
# the socket of an installed application, or of another run of this test,
# out of reach, for the server and the client subcommands alike.
mkdir -p "$work/tmp" "$work/spool" "$work/out"
export TMPDIR="$work/tmp"
export SNAP_COMMON="$work"
socket=$work/$(basename "$app").sock
# Under the sanitizers: PAPPL's own leaks are known (see lsan.supp).
export LSAN_OPTIONS="suppressions=$tests/lsan.supp:print_suppressions=0"
trap cleanup EXIT

# True when something accepts connections on 127.0.0.1 port $1.
port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Starts the server on a free port; a port taken between the check and the
# bind makes the server exit, and another is tried.  Sets server, port and
# the printer's uri.
start_server() {
    server=""
    for _ in 1 2 3 4 5; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        port_open "$port" && continue
        "$app" server -o listen-hostname=127.0.0.1 -o server-port="$port" -o state-file="$work/state" \
            -o spool-directory="$work/spool" -o log-file="$work/log" -o log-level=info 2>>"$work/server-stderr" &
        server=$!
        for _ in $(seq 1 300); do
            if ! kill -0 "$server" 2>/dev/null; then
                wait "$server"
                server=""
                break
            fi
            port_open "$port" && [ -S "$socket" ] && break
            sleep 0.1
        done
        [ -n "$server" ] && break
    done
    uri=ipp://127.0.0.1:$port/ipp/print/inkjet
    [ -n "$server" ] && port_open "$port"
}

# Stops the server with SIGTERM by its pid and waits for it to end: it must
# be gone within a few seconds (a hung server is killed), end with status
# 0 and without a sanitizer's report.
stop_server() {
    kill -TERM "$server"
    for _ in $(seq 1 100); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$server" 2>/dev/null; then
        fail "the server did not end within 10 seconds of SIGTERM"
        kill -KILL "$server"
    fi
    wait "$server"
    status=$?
    [ "$status" -eq 0 ] && echo "ok: the server ended on SIGTERM" || fail "the server ended with status $status"
    server=""
    if grep -qE "Sanitizer|runtime error" "$work/server-stderr"; then
        fail "the server's sanitizer report:"
        cat "$work/server-stderr" >&2
    fi
    # PAPPL 1.3.1 leaves its socket file behind.
    rm -f "$socket"
}

start_server || { fail "the server did not start"; exit 1; }
"$app" add -d inkjet -m rasterout_inkjet -v "file://$work/out" >/dev/null || { fail "add printer"; exit 1; }

# The server makes its TLS keys on the first ipps connection: they must go
# to the folder ssl beside its state file, and nowhere else (libcups's
# default folders are /etc/cups/ssl for root and ~/.cups/ssl for others).
touch "$work/before-tls"
ipptool -T 10 "ipps://127.0.0.1:$port/ipp/print/inkjet" get-printer-attributes.test >"$work/ipps.txt" 2>&1 ||
    fail "an ipps request failed (see $work/ipps.txt)"
keys=$(find "$work/ssl" -name '*.key' 2>/dev/null | wc -l)
elsewhere=$(find /etc/cups/ssl "${HOME:-/nonexistent}/.cups/ssl" -newer "$work/before-tls" -type f 2>/dev/null)
if [ "$keys" -gt 0 ] && [ -z "$elsewhere" ]; then
    echo "ok: the TLS keys are kept in the state folder"
else
    fail "TLS keys: $keys in $work/ssl; written elsewhere: ${elsewhere:-none}"
fi

# Prints the value of attribute $1 from ipptool's displayed attributes.
attribute() {
    sed -n "s/^ *$1 ([^)]*) = //p"
}

# Submits $1 as job $2 with print-quality $3, print-color-mode $4,
# media-type $5, ink-option $6 and photo-quality $7, as PWG raster or as
# document-format $8; prints the job id.
submit() {
    ipptool -t -d filename="$1" -d jobname="$2" -d quality="$3" -d color="$4" -d mediatype="$5" -d ink="$6" \
        -d photo="$7" -d format="${8:-image/pwg-raster}" -d user=tester "$uri" "$tests/print-job.test" |
        attribute job-id
}

# Waits for job $1 to end and prints its state, reasons and message as
# three lines.
job_end() {
    local report state
    # A job that was not accepted has no id: nothing to wait for.
    if [ -z "$1" ]; then
        printf 'not-accepted\n\nno job id\n'
        return
    fi
    for _ in $(seq 1 3000); do
        report=$(ipptool -t -d jobid="$1" -d user=tester "$uri" "$tests/job-state.test")
        state=$(attribute job-state <<<"$report")
        case "$state" in
        completed | aborted | canceled) break ;;
        esac
        sleep 0.1
    done
    echo "$state"
    attribute job-state-reasons <<<"$report"
    attribute job-state-message <<<"$report"
}

# Prints the pages of case $1 ("media dpi type pages quality color
# media-type ink-option photo-quality FILTER-OPTIONS...") as job $2, as PWG
# raster or, when $3 is urf, as Apple raster, and compares the printer
# stream with the filter's, given the same print-quality and FILTER-OPTIONS.
print_case() {
    local media dpi type pages quality color mediatype ink photo options id job=$2 kind=${3:-pwg} format
    read -r media dpi type pages quality color mediatype ink photo options <<<"$1"
    "$make_raster" "$media" "$dpi" "$type" "$pages" "$work/$job.pwg" "$work/$job.ras" "$work/$job.urf" ||
        { fail "$job: raster"; return; }
    "$filter" 1 tester "$job" 1 "print-quality=$quality $options" "$work/$job.ras" \
        >"$work/$job.expected" 2>"$work/$job.filter-log" || { fail "$job: the filter failed"; return; }
    if [ "$kind" = urf ]; then format=image/urf; else format=image/pwg-raster; fi
    id=$(submit "$work/$job.$kind" "$job" "$quality" "$color" "$mediatype" "$ink" "$photo" "$format")
    [ -n "$id" ] || { fail "$job: not accepted"; return; }
    mapfile -t end < <(job_end "$id")
    if [ "${end[0]}" != completed ]; then
        fail "$job: job ended ${end[0]} (${end[1]}): ${end[2]}"
    elif ! cmp -s "$work/out/$job.prn" "$work/$job.expected"; then
        fail "$job: the printer stream differs from the filter's"
    else
        echo "ok: $job ($(stat -c %s "$work/$job.expected") bytes)"
        rm -f "$work/$job".*
    fi
}

# The cases: media, resolution, raster type, pages, print-quality,
# print-color-mode, media-type, ink-option, photo-quality, and the same
# settings as the filter's options.
cases=(
    "na_letter_8.5x11in 300 srgb 1 4 color stationery standard false MediaType=Plain"
    "iso_a5_148x210mm 600 sgray 2 5 monochrome media-code-27 standard false MediaType=Code27"
    "na_index-4x6_4x6in 300 srgb 3 3 color stationery standard false MediaType=Plain"
    "na_5x7_5x7in 600 srgb 1 5 color media-code-51 standard false MediaType=Code51"
    "iso_a4_210x297mm 300 sgray 1 3 monochrome media-code-7 standard false MediaType=Code7"
    "iso_a5_148x210mm 300 srgb 1 4 color stationery alt-black false MediaType=Plain InkOption=AltBlack"
    "na_index-4x6_4x6in 600 sgray 1 5 monochrome media-code-7 black-mix false MediaType=Code7 InkOption=BlackMix"
    "na_5x7_5x7in 300 srgb 1 3 color media-code-51 standard true MediaType=Code51 PhotoQuality=True"
    "na_index-4x6_4x6in 300 sgray 1 4 monochrome media-code-51 alt-black true MediaType=Code51 InkOption=AltBlack PhotoQuality=True"
)
# One job at a time: with max-active-jobs 1, PAPPL refuses a job that
# arrives while another is active (server-error-busy).
for entry in "${cases[@]}"; do
    read -r media dpi type pages quality color mediatype ink photo _ <<<"$entry"
    print_case "$entry" "case-$media-$dpi-$type-$quality-$mediatype-$ink-$photo"
done

# Apple raster, as phones send it: the same pages as Apple raster print as
# their PWG raster does (PAPPL reads both through the same callbacks), in
# color and gray, one and several pages, both resolutions.
urf_cases=(
    "na_index-4x6_4x6in 300 srgb 2 4 color stationery standard false MediaType=Plain"
    "iso_a5_148x210mm 600 sgray 1 5 monochrome media-code-27 standard false MediaType=Code27"
)
for entry in "${urf_cases[@]}"; do
    read -r media dpi type pages _ <<<"$entry"
    print_case "$entry" "urf-$media-$dpi-$type-$pages" urf
done

# Combinations the printer cannot print abort before anything reaches the
# device, with document-unprintable-error and the filter's words: media-type,
# print-quality, ink-option, photo-quality, and the filter's options.
refusals=(
    "media-code-7 3 standard false MediaType=Code7"
    "stationery 4 standard true MediaType=Plain PhotoQuality=True"
    "media-code-27 3 black-mix false MediaType=Code27 InkOption=BlackMix"
)
for entry in "${refusals[@]}"; do
    read -r mediatype quality ink photo options <<<"$entry"
    job=refused-$mediatype-$quality-$ink-$photo
    "$make_raster" iso_a5_148x210mm 300 srgb 1 "$work/$job.pwg" "$work/$job.ras" || { fail "$job: raster"; continue; }
    expected=$("$filter" 1 tester "$job" 1 "print-quality=$quality $options" "$work/$job.ras" 2>&1 >/dev/null |
        sed -n 's/^ERROR: //p')
    [ -n "$expected" ] || { fail "$job: the filter printed what it should refuse"; continue; }
    id=$(submit "$work/$job.pwg" "$job" "$quality" color "$mediatype" "$ink" "$photo")
    [ -n "$id" ] || { fail "$job: not accepted"; continue; }
    mapfile -t end < <(job_end "$id")
    before=$failures
    [ "${end[0]}" = aborted ] || fail "$job: job ended ${end[0]}, not aborted"
    [ "${end[1]}" = document-unprintable-error ] || fail "$job: reasons ${end[1]}"
    [ "${end[2]}" = "$expected" ] || fail "$job: message '${end[2]}', expected '$expected'"
    [ -s "$work/out/$job.prn" ] && fail "$job: printer stream written for a refused job"
    [ "$failures" -eq "$before" ] && echo "ok: $job: ${end[2]}"
done

# The printer's own choices are advertised with what prints, and the web
# page shows them in words (en.strings).
before=$failures
attributes=$(ipptool -t -d user=tester "$uri" "$tests/printer-choices.test")
[ "$(attribute ink-option-supported <<<"$attributes")" = standard,alt-black,black-mix ] ||
    fail "ink-option-supported: $(attribute ink-option-supported <<<"$attributes")"
[ "$(attribute photo-quality-default <<<"$attributes")" = false ] || fail "photo-quality-default"
[ "$(attribute media-type-supported <<<"$attributes")" = stationery,media-code-7,media-code-27,media-code-51 ] ||
    fail "media-type-supported: $(attribute media-type-supported <<<"$attributes")"
for format in image/pwg-raster image/urf application/pdf image/jpeg image/png; do
    grep -qE "(^|,)$format(,|$)" <<<"$(attribute document-format-supported <<<"$attributes")" ||
        fail "document-format-supported lacks $format"
done
# Apple raster's own list: 8-bit sRGB (and gray, W8), both resolutions.
grep -qE "(^|,)RS300-600(,|$)" <<<"$(attribute urf-supported <<<"$attributes")" ||
    fail "urf-supported: $(attribute urf-supported <<<"$attributes")"
# The home page answers 200 with the printer on it.
home=$(exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3 && cat <&3)
[[ "$(head -n 1 <<<"$home")" =~ ^HTTP/1\.[01]\ 200 ]] || fail "GET / answered: $(head -n 1 <<<"$home")"
[ "$(attribute printer-name <<<"$attributes")" = inkjet ] || fail "printer-name: $(attribute printer-name <<<"$attributes")"
grep -qF inkjet <<<"$home" || fail "the home page lacks the printer's name"
page=$(exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET /inkjet/printing HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3 && cat <&3)
for words in "Ink Option" "Alternative black ink" "Two blacks mixed" "Photo Quality (media code 51)"; do
    grep -qF "$words" <<<"$page" || fail "the printing defaults page lacks '$words'"
done
[ "$failures" -eq "$before" ] && echo "ok: the printer's choices"

# PDF: Ghostscript renders the document in the application, at the
# printer's default resolution (300 dpi) whatever the quality, to the same
# raster this test renders it to; the printer stream must be that of the
# rendered raster sent as a PWG raster job.  Letter, two pages, each print
# color mode.
if [ -z "$ghostscript" ]; then
    echo "gs not found: the PDF and PNG jobs are not tried"
else
    "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/doc.pdf" -c \
        "<</PageSize [612 792]>> setpagedevice 1 0 0 setrgbcolor 72 72 200 300 rectfill
         0 0 1 setrgbcolor 300 500 moveto 500 700 lineto 8 setlinewidth stroke 0 setgray 0 0 20 20 rectfill showpage
         0 1 0 setrgbcolor 100 100 400 400 rectfill 0.5 setgray 300 40 200 30 rectfill showpage" ||
        fail "gs could not make the PDF"
    for entry in "color 19 4" "monochrome 18 5"; do
        read -r color space quality <<<"$entry"
        job=pdf-$color
        "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace="$space" -dcupsBitsPerColor=8 -r300 \
            -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -dPDFFitPage -sOutputFile="$work/$job.pwg" \
            "$work/doc.pdf" 2>/dev/null || { fail "$job: gs could not render the PDF"; continue; }
        for kind in raster pdf; do
            if [ "$kind" = pdf ]; then file=$work/doc.pdf format=application/pdf; else file=$work/$job.pwg format=""; fi
            id=$(submit "$file" "$job-$kind" "$quality" "$color" stationery standard false $format)
            [ -n "$id" ] || { fail "$job-$kind: not accepted"; continue 2; }
            mapfile -t end < <(job_end "$id")
            [ "${end[0]}" = completed ] || { fail "$job-$kind: job ended ${end[0]} (${end[1]}): ${end[2]}"; continue 2; }
        done
        if cmp -s "$work/out/$job-pdf.prn" "$work/out/$job-raster.prn"; then
            echo "ok: $job ($(stat -c %s "$work/out/$job-pdf.prn") bytes)"
        else
            fail "$job: the PDF printed otherwise than its raster"
        fi
    done
    # A PDF Ghostscript cannot render aborts with a message, not as a success.
    printf '%%PDF-1.4\nthis is not a document\n' >"$work/broken.pdf"
    id=$(submit "$work/broken.pdf" broken-pdf 4 color stationery standard false application/pdf)
    mapfile -t end < <(job_end "$id")
    if [ "${end[0]}" = aborted ] && [ -n "${end[2]}" ]; then
        echo "ok: broken-pdf: ${end[2]}"
    else
        fail "broken-pdf: job ended ${end[0]}: ${end[2]}"
    fi
    # Copies and page-ranges of a PDF: pages 2 to 2, twice, must print the
    # second page twice, each page as that page prints alone from its
    # raster (compared plane by plane through the decoder).
    if [ -n "$decoder" ]; then
        "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -dcupsColorSpace=19 -dcupsBitsPerColor=8 -r300 \
            -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 -dFIXEDMEDIA -dPDFFitPage -dFirstPage=2 -dLastPage=2 \
            -sOutputFile="$work/page2.pwg" "$work/doc.pdf" 2>/dev/null || fail "gs could not render page 2 of the PDF"
        id=$(submit "$work/page2.pwg" page2-raster 5 color stationery standard false)
        mapfile -t end < <(job_end "$id")
        id=$(ipptool -t -d filename="$work/doc.pdf" -d jobname=page2-copies -d copies=2 -d pages=2-2 \
            -d user=tester "$uri" "$tests/print-copies.test" | attribute job-id)
        mapfile -t copies_end < <(job_end "$id")
        for job in page2-raster page2-copies; do
            "$decoder" decode "$work/out/$job.prn" --quality fine --planes "$work/planes-$job" >/dev/null 2>&1 ||
                fail "$job: the decoder could not read the stream"
        done
        expected=$(cd "$work/planes-page2-raster" 2>/dev/null && md5sum page-001-* | sed 's/page-001-//')
        got=""
        for page in 001 002; do
            got+=$(cd "$work/planes-page2-copies" 2>/dev/null && md5sum page-$page-* | sed "s/page-$page-//")
        done
        if [ "${end[0]}" = completed ] && [ "${copies_end[0]}" = completed ] && [ -n "$expected" ] &&
            [ "$got" = "$expected$expected" ] && [ ! -e "$work/planes-page2-copies/page-003-plane0-C.png" ]; then
            echo "ok: copies 2 of page-ranges 2-2 print page 2 twice"
        else
            fail "copies and page-ranges: jobs ended ${end[0]} and ${copies_end[0]}; pages $(ls "$work/planes-page2-copies" 2>/dev/null | tr '\n' ' ')"
        fi
    fi
    # PNG is PAPPL's own: it scales the picture onto the page and hands the
    # raster to the same callbacks.
    "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r100 -g400x300 -sOutputFile="$work/picture.png" \
        -c "1 0 0 setrgbcolor 50 50 200 100 rectfill 0 0 1 setrgbcolor 100 100 moveto 300 200 lineto 5 setlinewidth stroke showpage"
    id=$(submit "$work/picture.png" picture 4 color stationery standard false image/png)
    mapfile -t end < <(job_end "$id")
    if [ "${end[0]}" = completed ] && [ -s "$work/out/picture.prn" ]; then
        echo "ok: picture.png ($(stat -c %s "$work/out/picture.prn") bytes)"
    else
        fail "picture.png: job ended ${end[0]} (${end[1]}): ${end[2]}"
    fi

    # Pictures printed and waited for through ipptool: each stream must
    # decode with the job's settings (quality code, resolution, ink) into
    # one page.  PAPPL places the picture on the page itself.
    "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r100 -g300x400 -sOutputFile="$work/color.jpg" \
        -c "0 1 0 setrgbcolor 20 20 200 300 rectfill 1 0 1 setrgbcolor 150 250 100 100 rectfill showpage" &&
        "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r100 -g400x300 -sOutputFile="$work/gray.jpg" \
            -c "0.3 setgray 50 50 300 150 rectfill showpage" || fail "gs could not make the JPEG pictures"
    if [ -z "$decoder" ]; then
        echo "no decoder: the picture jobs are not decoded"
    else
        # file, format, print-quality, print-color-mode, resolution, the
        # decoder's settings
        pictures=(
            "picture.png image/png 4 color 300 --quality normal --resolution 300"
            "color.jpg image/jpeg 3 color 600 --quality draft --resolution 600"
            "gray.jpg image/jpeg 5 monochrome 300 --quality fine --resolution 300 --mono"
        )
        for entry in "${pictures[@]}"; do
            read -r file format quality color dpi settings <<<"$entry"
            job=waited-$file
            report=$(ipptool -t -d filename="$work/$file" -d format="$format" -d jobname="$job" -d quality="$quality" \
                -d color="$color" -d dpi="${dpi}dpi" -d user=tester "$uri" "$tests/print-and-wait.test")
            if [ "$(attribute job-state <<<"$report" | tail -n 1)" != completed ]; then
                fail "$job: $(tail -n 5 <<<"$report")"
                continue
            fi
            # shellcheck disable=SC2086 # the settings are separate words
            summary=$("$decoder" decode "$work/out/$job.prn" --summary $settings 2>&1)
            if grep -q "^stream: .* bytes, 1 page " <<<"$summary"; then
                echo "ok: $job decodes into one page ($(stat -c %s "$work/out/$job.prn") bytes)"
            else
                fail "$job: the decoder read: $summary"
            fi
        done
    fi
fi

# ipptool's conformance suites ipp-2.0.test (with ipp-1.1.test) and
# ipp-everywhere.test (which includes both) against the printer, run once
# through ipp-everywhere.test.  They print documents of fixed names found
# beside the working folder: small ones are made here.  ipptool reads every
# FILE a suite names even where the test is then skipped, so the samples
# of resolutions and raster types the printer does not take are empty
# placeholders the suite never sends.  ipptool's exit status is not
# reliable with included files: the [PASS], [FAIL] and [SKIP] lines are
# counted, and every failure must be listed in ipp-allowed-failures.txt.
# NOPRINT leaves out ipp-1.1.test's prints of each document on each size
# (PDF and JPEG jobs are tried above): each of them finds the printer busy
# with the last and waits the suite's five seconds before it is sent again.
suites=/usr/share/cups/ipptool
if [ -z "$ghostscript" ] || [ ! -f "$suites/ipp-everywhere.test" ]; then
    echo "gs or $suites/ipp-everywhere.test missing: the conformance suites are not run"
else
    docs=$work/suite
    mkdir -p "$docs"
    gs_make() { "$ghostscript" -q -dSAFER -dBATCH -dNOPAUSE "$@" 2>>"$work/gs-log"; }
    # Two pages of a few colored boxes on the named size, in points.
    page_marks="1 0 0 setrgbcolor 72 72 144 144 rectfill showpage 0 0 1 setrgbcolor 144 288 144 72 rectfill showpage"
    made=true
    for entry in "document-a4 595 842" "document-letter 612 792"; do
        read -r name width height <<<"$entry"
        gs_make -sDEVICE=pdfwrite -sOutputFile="$docs/$name.pdf" -c "<</PageSize [$width $height]>> setpagedevice $page_marks" || made=false
        # PostScript is not taken: the suite skips these.
        printf '%%!PS\n%s\n' "$page_marks" >"$docs/$name.ps"
    done
    gs_make -sDEVICE=jpeg -r100 -g300x200 -sOutputFile="$docs/color.jpg" \
        -c "0 1 0 setrgbcolor 20 20 200 100 rectfill showpage" || made=false
    gs_make -sDEVICE=jpeggray -r100 -g200x300 -sOutputFile="$docs/gray.jpg" -c "0.4 setgray 20 20 100 200 rectfill showpage" ||
        made=false
    # The PWG raster samples: at 300 and 600 dpi in sgray_8 and srgb_8, what
    # the printer takes, one page of each named size rendered from a small
    # PDF; the rest empty.
    gs_make -sDEVICE=pdfwrite -sOutputFile="$docs/mark.pdf" -c "0 0.6 0 setrgbcolor 36 36 72 72 rectfill showpage" || made=false
    for dpi in 150 180 300 360 600 720; do
        for type in black-1 cmyk-8 sgray-8 srgb-8 srgb-16; do
            folder=$docs/pwg-raster-samples-${dpi}dpi/$type
            mkdir -p "$folder"
            for entry in "color.jpg-4x6 288 432" "gray.jpg-4x6 288 432" "document-a4 595 842" "onepage-a4 595 842" \
                "document-letter 612 792" "onepage-letter 612 792"; do
                read -r name width height <<<"$entry"
                sample=$folder/$name-$type-${dpi}dpi.pwg
                case "$dpi-$type" in
                300-sgray-8 | 600-sgray-8) space=18 ;;
                300-srgb-8 | 600-srgb-8) space=19 ;;
                *) : >"$sample"; continue ;;
                esac
                gs_make -sDEVICE=pwgraster -dcupsColorSpace=$space -dcupsBitsPerColor=8 -r$dpi \
                    -dDEVICEWIDTHPOINTS=$width -dDEVICEHEIGHTPOINTS=$height -dFIXEDMEDIA -dPDFFitPage \
                    -sOutputFile="$sample" "$docs/mark.pdf" || made=false
            done
        done
    done
    # The suite's own jobs print a small page: done before the next request
    # comes, they do not keep the printer busy.
    gs_make -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8 -r300 -dDEVICEWIDTHPOINTS=144 \
        -dDEVICEHEIGHTPOINTS=144 -dFIXEDMEDIA -sOutputFile="$docs/small.pwg" "$docs/mark.pdf" || made=false
    if ! $made; then
        fail "gs could not make the suites' documents (see $work/gs-log)"
    else
        (cd "$docs" && ipptool -V 2.0 -tI -f small.pwg -d NOPRINT=1 -d user=tester "$uri" \
            "$suites/ipp-everywhere.test") \
            >"$work/suites.txt" 2>&1
        passed=$(grep -c '\[PASS\]$' "$work/suites.txt")
        failed=$(grep -c '\[FAIL\]$' "$work/suites.txt")
        skipped=$(grep -c '\[SKIP\]$' "$work/suites.txt")
        # Each failed test's failure lines (EXPECTED ..., Duplicate ...),
        # as "TEST || LINE", or "TEST || (no detail)".
        awk '
            /\[(PASS|FAIL|SKIP)\]$/ || /^"/ {
                if (test != "" && !detailed) print test " || (no detail)"
                test = ""
            }
            /\[FAIL\]$/ { test = $0; sub(/ *\[FAIL\]$/, "", test); sub(/^ */, "", test); detailed = 0; next }
            test != "" && /^ *(EXPECTED:|Duplicate )/ { line = $0; sub(/^ */, "", line); print test " || " line; detailed = 1 }
            END { if (test != "" && !detailed) print test " || (no detail)" }
        ' "$work/suites.txt" | sort -u >"$work/suite-failures"
        unexpected=0
        while IFS= read -r failure; do
            test=${failure%% || *}
            line=${failure#* || }
            # An entry names the test and the line, or the test and *.
            if ! grep -v '^#' "$tests/ipp-allowed-failures.txt" | awk -F ' [|][|] ' -v t="$test" -v l="$line" \
                '$1 == t && ($2 == l || $2 == "*") { found = 1 } END { exit !found }'; then
                fail "conformance: $failure"
                unexpected=$((unexpected + 1))
            else
                echo "allowed: $failure"
            fi
        done <"$work/suite-failures"
        [ "$passed" -gt 0 ] || fail "conformance: no test passed (see $work/suites.txt)"
        [ "$unexpected" -eq 0 ] &&
            echo "ok: conformance suites: $passed [PASS], $failed [FAIL] (all in ipp-allowed-failures.txt), $skipped [SKIP]"
    fi
fi

# The printer is kept in the state file: a server started again on it
# prints with it.
stop_server
start_server || { fail "the server did not start again"; exit 1; }
print_case "na_index-4x6_4x6in 300 srgb 1 4 color stationery standard false MediaType=Plain" after-restart
stop_server

exit $((failures > 0))
