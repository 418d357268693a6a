// Line intake, three-level packing, pixel-span scans and the eight-plane split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "raster/ink_range.h"
#include "raster/split_eight_planes.h"
#include "raster/take_line.h"
#include "raster/ternary_pack.h"
#include "test_support.h"

namespace {

using rasterout::LineState;
using rasterout::OutputContext;
using rotest::Bytes;
using rotest::Hex;
using rotest::HostPlane;
using rotest::Job;
using rotest::Settings;
using rotest::ToHex;

// Points every output plane's view at its line buffer, as line submission does.
void PointViews(OutputContext* context)
{
    // Each case calls this after starting the job and before the function under test, so
    // views[p].pixels starts at the plane's own line buffer.
    // CopiesTheValidSpanWithItsEdgePixelsCleared then expects the view still to point there.
    for (int p = 0; p < context->outputPlanes; ++p) context->views[p].pixels = context->lineBuffers[p];
}

// Checks all six fields of one plane's LineState at once and tags each failure with the case name,
// so a table-driven case shows which row broke.
void ExpectState(const LineState& state, int32_t first, int32_t last, int16_t ink, int16_t inBlock, int32_t line,
                 int32_t block, const std::string& name)
{
    EXPECT_EQ(state.firstByte, first) << name;
    EXPECT_EQ(state.lastByte, last) << name;
    EXPECT_EQ(state.inkFlag, ink) << name;
    EXPECT_EQ(state.lineInBlock, inBlock) << name;
    EXPECT_EQ(state.line, line) << name;
    EXPECT_EQ(state.block, block) << name;
}

TEST(TakeLine, FindsTheInkRangeAndBlockPosition)
{
    struct Case {
        const char* name;
        Bytes pixels;
        int16_t start, end, endBlank;
        bool null;
        int32_t line;
        int32_t first, last;
        int16_t ink;
    };
    // Fields run name, pixels, start, end, endBlank, null, line, first, last, ink. In the last row
    // pixels 6 to 17 are valid, so inked bytes 0 and 2 bound the range although byte 1 is zero. In
    // "no valid pixel at all", end 8 less endBlank 5 puts the valid end at the start, 3.
    const Case cases[] = {
        {"ink in bytes 1 and 3", Hex("00 10 00 40"), 0, 32, 0, false, 21, 1, 3, -2},
        {"null pixels", {}, 0, 16, 0, true, 19, 0, 0, 1},
        {"empty span is not read", {}, 5, 5, 0, false, 19, 0, 0, 1},
        {"zero bytes", Hex("00 00"), 0, 16, 0, false, 8, 0, 0, 1},
        {"ink only before start", Hex("F0 00"), 4, 16, 0, false, 8, 0, 0, 1},
        {"ink only after the valid end", Hex("00 0F"), 0, 16, 4, false, 8, 0, 0, 1},
        {"no valid pixel at all", Hex("FF"), 3, 8, 5, false, 8, 0, 0, 1},
        {"edge pixels cleared", Hex("FF 00 FF"), 6, 20, 2, false, 9, 0, 2, -2},
    };
    for (const Case& c : cases) {
        // A fresh job per row, so no LineState carries over from the row before.
        Job job;
        ASSERT_TRUE(job.Start(Settings{}));
        OutputContext* context = job.context();
        std::vector<HostPlane> planes(4);
        planes[0].pixels = c.pixels;
        planes[0].start = c.start;
        planes[0].end = c.end;
        planes[0].endBlank = c.endBlank;
        // A row with no bytes is sent as a null plane, so the empty-span row never hands over a
        // pointer to zero bytes.
        planes[0].null = c.null || c.pixels.empty();
        // Planes 1 to 3 are null, which leaves plane 0 the only one whose state is checked.
        for (int i = 1; i < 4; ++i) planes[static_cast<std::size_t>(i)].null = true;
        RasterLine line = rotest::MakeLine(c.line, planes);
        PointViews(context);
        rasterout::TakeLine(context, &line);
        ExpectState(context->planes[0].current, c.first, c.last, c.ink, static_cast<int16_t>(c.line % 8), c.line,
                    c.line / 8, c.name);
        // TakeLine reads the host plane but leaves its bytes alone, and the clearing of edge
        // pixels happens in the copy. SplitEightPlanes, by contrast, rewrites the host.
        EXPECT_EQ(planes[0].pixels, c.pixels) << c.name << ": the host's bytes are only read";
    }
}

// Bytes FF FF FF with start 6, end 20 and endBlank 2 leave pixels 6 to 17 valid. Byte 0 keeps its
// last two bits (03), byte 2 its first two (C0), and the copy lands in the plane's own line
// buffer.
TEST(TakeLine, CopiesTheValidSpanWithItsEdgePixelsCleared)
{
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    std::vector<HostPlane> planes(4);
    planes[0] = HostPlane{Hex("FF FF FF"), 6, 20, 2, false};  // valid pixels 6 to 17
    for (int i = 1; i < 4; ++i) planes[static_cast<std::size_t>(i)].null = true;
    RasterLine line = rotest::MakeLine(3, planes);
    PointViews(job.context());
    rasterout::TakeLine(job.context(), &line);
    const uint8_t* copy = job.context()->views[0].pixels;
    EXPECT_EQ(ToHex(Bytes(copy, copy + 3)), "03 FF C0");
    EXPECT_EQ(copy, job.context()->lineBuffers[0]);
}

// Each index holds five 2-bit levels, first pixel in the high bits, and the value reads them as a
// base-3 number. 0x180 holds levels 1,2,0,0,0, giving 1*81 + 2*27 = 135, and all 2s (0x2AA) give
// 242. Any level 3 in the group gives 0, as 0x003 and 0x3FF show.
TEST(TernaryPack, TableEntries)
{
    const std::pair<int, int> entries[] = {{0x001, 1}, {0x004, 3}, {0x180, 135}, {0x2AA, 242},
                                           {0x155, 121}, {0x003, 0}, {0x3FF, 0}};
    for (auto [index, value] : entries) EXPECT_EQ(rasterout::kTernaryPackTable[static_cast<std::size_t>(index)], value);
}

// In the first row, byte 60 holds levels 1,2,0,0 and the next byte is 0, so the first group packs
// to 135, which is 0x87. The 20 pixels in five bytes become four output bytes, view.end drops to
// 16, and the fifth byte is left as it was.
TEST(TernaryPack, PacksFivePixelsToAByteInPlace)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int16_t start, end, endBlank;
        Bytes packed;  // the leading output bytes
        int16_t viewStart, viewEnd;
        Bytes rest;    // bytes after the packed ones, untouched
    };
    // In the second row, bytes before start/4 = 2 are cleared and valid end 16 keeps four input
    // bytes. Groups (0,0,0,2,2) and (1,2,1,0,0) give 08 and 90, and view.start moves to 4, the
    // first nonzero output byte times four.
    const Case cases[] = {
        {"levels 1 and 2", Hex("60 00 00 00 00"), 0, 20, 0, Hex("87 00 00 00"), 0, 16, Hex("00")},
        {"leading bytes cleared", Hex("FF FF A6 40 55"), 8, 20, 4, Hex("00 08 90 00"), 4, 16, Hex("55")},
        {"a level 3 blanks its group", Hex("5D 40"), 0, 8, 0, Hex("00 00"), 8, 8, {}},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.bytes;
        PlaneLine view{bytes.data(), c.end, c.start, c.endBlank};
        rasterout::PackTernaryLine(&view, 2);
        EXPECT_EQ(ToHex(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.packed.size()))), ToHex(c.packed))
            << c.name;
        EXPECT_EQ(ToHex(Bytes(bytes.end() - static_cast<long>(c.rest.size()), bytes.end())), ToHex(c.rest)) << c.name;
        EXPECT_EQ(view.start, c.viewStart) << c.name;
        EXPECT_EQ(view.end, c.viewEnd) << c.name;
        EXPECT_EQ(view.endBlank, 0) << c.name;
    }
}

// ScanPixelRange narrows start and count, in pixels, to the inked pixels. ClipEdges instead turns
// start into the byte of the first inked pixel and count into the whole bytes after it, and copies
// the partial edge bytes, cut to the inked pixels, into edges. Both return 0, or -1 for 3 bits or
// an out-of-range span, leaving start and count unchanged.
TEST(PixelSpan, ScanAndClipEdges)
{
    struct Case {
        const char* name;
        bool clip;
        Bytes bytes;
        int16_t bits, start, count;
        int16_t result, startAfter, countAfter;
        Bytes edges;
    };
    // In "scan 2-bit", pixels 2 to 7 of 03 C0 are 0,3,3,0,0,0, so start becomes 3 and count 2. In
    // "clip across bytes", pixels 3 to 12 give edges 1F and F8 with no whole byte between, so
    // count is 0. A span with no ink leaves a scan's start alone but sets a clip's start to 0.
    const Case cases[] = {
        {"scan 2-bit", false, Hex("03 C0"), 2, 2, 6, 0, 3, 2, {}},
        {"scan nothing", false, Hex("03 C0"), 2, 2, 0, 0, 2, 0, {}},
        {"scan no ink", false, Hex("00 00"), 1, 0, 16, 0, 0, 0, {}},
        {"scan refuses 3 bits", false, Hex("00"), 3, 0, 1, -1, 0, 1, {}},
        {"scan refuses past 32767", false, Hex("00"), 1, 32760, 10, -1, 32760, 10, {}},
        {"clip across bytes", true, Hex("FF FF"), 1, 3, 10, 0, 0, 0, Hex("1F F8")},
        {"clip inside one byte", true, Hex("FF"), 1, 2, 3, 0, 0, 0, Hex("38 00")},
        {"clip 4-bit", true, Hex("12 30 00 45"), 4, 1, 6, 0, 0, 2, Hex("02 40")},
        {"clip ends on a byte boundary", true, Hex("80 01"), 1, 0, 16, 0, 0, 1, Hex("80 00")},
        {"clip no ink", true, Hex("00 00"), 1, 0, 16, 0, 0, 0, Hex("00 00")},
        {"clip refuses 3 bits", true, Hex("FF"), 3, 0, 2, -1, 0, 2, Hex("00 00")},
        {"clip refuses start -1", true, Hex("FF"), 1, -1, 2, -1, -1, 2, Hex("00 00")},
    };
    for (const Case& c : cases) {
        int16_t start = c.start;
        int16_t count = c.count;
        // Both edge bytes are seeded with AA so any byte ClipEdges leaves unwritten shows. The
        // refused rows expect 00 00, so the edges are cleared even when the call returns -1.
        uint8_t edges[2] = {0xAA, 0xAA};
        const int16_t result = c.clip ? rasterout::ClipEdges(c.bytes.data(), c.bits, &start, &count, edges)
                                      : rasterout::ScanPixelRange(c.bytes.data(), c.bits, &start, &count);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(start, c.startAfter) << c.name;
        EXPECT_EQ(count, c.countAfter) << c.name;
        if (c.clip) {
            EXPECT_EQ(ToHex(Bytes(edges, edges + 2)), ToHex(c.edges)) << c.name;
        }
    }
    // A null start, count or edges pointer returns -1.
    EXPECT_EQ(rasterout::ClipEdges(Hex("FF").data(), 1, nullptr, nullptr, nullptr), -1);
}

// Random line bytes: runs of zero bytes (skipped whole by the scans) between
// runs of random bytes, which mostly are single inked pixels when `sparse`.
Bytes RandomLineBytes(std::mt19937& random, std::size_t size)
{
    Bytes bytes(size);
    std::size_t i = 0;
    while (i < size) {
        // Each run is up to 39 bytes, cut short at the end of the buffer.
        const std::size_t run = std::min<std::size_t>(size - i, random() % 40);
        const bool zero = random() % 2 == 0;
        const bool sparse = random() % 2 == 0;
        for (std::size_t k = 0; k < run; ++k, ++i) {
            // A sparse byte has exactly one bit set, so at one bit per pixel it is a single inked
            // pixel.
            bytes[i] = zero ? 0 : sparse ? static_cast<uint8_t>(1u << (random() % 8)) : static_cast<uint8_t>(random());
        }
        // A run of length zero still places one random byte, so every pass of the loop moves i
        // forward.
        if (run == 0 && i < size) bytes[i++] = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Value of pixel `pixel` at `bits` bits per pixel, first pixel in the high bits.
int PixelOf(const Bytes& bytes, int bits, int32_t pixel)
{
    const int perByte = 8 / bits;
    // At 2 bits, pixel 5 is in byte 1, shifted right by 8 - 2*(1+1) = 4 and masked with 3. The
    // same arithmetic serves 1, 2, 4 and 8 bits.
    return (bytes[static_cast<std::size_t>(pixel / perByte)] >> (8 - bits * (pixel % perByte + 1))) & ((1 << bits) - 1);
}

TEST(PixelSpan, ScansAgreeWithAPixelByPixelSearchOnRandomLines)
{
    std::mt19937 random(7);
    for (int trial = 0; trial < 4000; ++trial) {
        // Bits per pixel is 1, 2, 4 or 8.
        const int bits = 1 << (random() % 4);
        const int perByte = 8 / bits;
        const Bytes bytes = RandomLineBytes(random, 1 + random() % 90);
        const int32_t pixels = static_cast<int32_t>(bytes.size()) * perByte;
        // from lies in 0..pixels and count in 0..pixels-from, so both empty spans and spans
        // reaching the last pixel occur.
        const int32_t from = static_cast<int32_t>(random() % static_cast<uint32_t>(pixels + 1));
        const int32_t count = static_cast<int32_t>(random() % static_cast<uint32_t>(pixels - from + 1));
        // In this reference search, f is the first inked pixel of the span, or from + count when
        // there is none. l is the last inked pixel and never falls below f.
        int32_t f = from;
        while (f < from + count && PixelOf(bytes, bits, f) == 0) ++f;
        int32_t l = from + count - 1;
        while (l > f && PixelOf(bytes, bits, l) == 0) --l;
        const bool ink = f < from + count;

        int16_t start = static_cast<int16_t>(from);
        int16_t length = static_cast<int16_t>(count);
        // With ink the scan returns exactly f and l - f + 1. Without ink, start stays at from and
        // length is 0.
        ASSERT_EQ(rasterout::ScanPixelRange(bytes.data(), static_cast<int16_t>(bits), &start, &length), 0);
        ASSERT_EQ(start, ink ? f : from) << "trial " << trial;
        ASSERT_EQ(length, ink ? l - f + 1 : 0) << "trial " << trial;

        start = static_cast<int16_t>(from);
        length = static_cast<int16_t>(count);
        uint8_t edges[2] = {0xAA, 0xAA};
        ASSERT_EQ(rasterout::ClipEdges(bytes.data(), static_cast<int16_t>(bits), &start, &length, edges), 0);
        Bytes clipped(bytes.size(), 0);  // the inked pixels only
        // Builds the expected clipped bytes: for each inked pixel from f to l, a bits-wide mask at
        // that pixel's position copies its bits, so pixels outside f..l read 0.
        for (int32_t p = f; ink && p <= l; ++p) {
            const auto at = static_cast<std::size_t>(p / perByte);
            clipped[at] = static_cast<uint8_t>(clipped[at] | (bytes[at] & ((0xFF >> (8 - bits)) << (8 - bits * (p % perByte + 1)))));
        }
        if (!ink) {
            // With no ink, ClipEdges zeroes start, length and both edges.
            ASSERT_EQ(start, 0);
            ASSERT_EQ(length, 0);
            ASSERT_EQ(edges[0] | edges[1], 0);
            continue;
        }
        const int32_t firstByte = f / perByte;
        const int32_t lastByte = l / perByte;
        ASSERT_EQ(start, firstByte) << "trial " << trial;
        // A last byte inked to its end counts among the whole bytes.
        const bool lastIsWhole = (l + 1) % perByte == 0;
        ASSERT_EQ(length, lastIsWhole ? lastByte - firstByte : std::max(lastByte - firstByte - 1, 0)) << "trial " << trial;
        ASSERT_EQ(edges[0], clipped[static_cast<std::size_t>(firstByte)]) << "trial " << trial;
        // edges[1] holds the last byte only when it differs from the first and is not whole; a
        // one-byte span fills only edges[0].
        const bool lastIsPartial = lastByte > firstByte && !lastIsWhole;
        ASSERT_EQ(edges[1], lastIsPartial ? clipped[static_cast<std::size_t>(lastByte)] : 0) << "trial " << trial;

        int32_t first = -1;
        int32_t last = -1;
        // to lies in 0..size-1 and lo in 0..to, so the inclusive byte range always holds at least
        // one byte.
        const auto to = static_cast<int32_t>(random() % bytes.size());
        const auto lo = static_cast<int32_t>(random() % (static_cast<uint32_t>(to) + 1));
        for (int32_t b = lo; b <= to; ++b) {
            if (bytes[static_cast<std::size_t>(b)] == 0) continue;
            if (first < 0) first = b;
            last = b;
        }
        int32_t foundFirst = -1;
        int32_t foundLast = -1;
        // FindInkBytes takes an inclusive byte range. It returns -2 with the first and last
        // nonzero bytes, or 1 with both set to 0, the same codes as a plane's inkFlag.
        ASSERT_EQ(rasterout::FindInkBytes(bytes.data(), lo, to, &foundFirst, &foundLast), first < 0 ? 1 : -2);
        ASSERT_EQ(foundFirst, std::max(first, 0)) << "trial " << trial;
        ASSERT_EQ(foundLast, std::max(last, 0)) << "trial " << trial;
    }
}

TEST(TernaryPack, AgreesWithPixelByPixelPackingOnRandomLines)
{
    std::mt19937 random(5);
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes bytes = RandomLineBytes(random, 1 + random() % 120);
        const int32_t pixels = static_cast<int32_t>(bytes.size()) * 4;
        // end is 1..pixels, start lies below end and endBlank below end - start, so at least one
        // valid pixel remains.
        const auto end = static_cast<int32_t>(1 + random() % static_cast<uint32_t>(pixels));
        const auto start = static_cast<int32_t>(random() % static_cast<uint32_t>(end));
        const auto endBlank = static_cast<int32_t>(random() % static_cast<uint32_t>(end - start));

        Bytes expected = bytes;
        // Bytes before start/4 are cleared before packing, as the "leading bytes cleared" row
        // shows.
        for (int32_t b = 0; b < start / 4; ++b) expected[static_cast<std::size_t>(b)] = 0;
        // The reference reads this unpacked copy while writing expected. Packing in place works
        // because output byte m needs pixels 5m to 5m+4, which lie in byte m or later, so no group
        // reads a byte an earlier group overwrote.
        const Bytes input = expected;
        // Counts the bytes holding a valid pixel: end 20 with endBlank 4 gives (20-4-1)/4+1 = 4.
        // Pixels past the valid end inside the last such byte are packed as they stand.
        const int32_t inputBytes = (end - endBlank - 1) / 4 + 1;
        // Five pixels go to each output byte, rounded up: 4 input bytes are 16 pixels, giving
        // (16+4)/5 = 4 output bytes.
        const int32_t outputBytes = (4 * inputBytes + 4) / 5;
        int32_t leading = -1;
        for (int32_t m = 0; m < outputBytes; ++m) {
            int index = 0;
            // Pixels past the input bytes count as level 0 in the last group.
            for (int32_t p = 5 * m; p < 5 * m + 5; ++p) index = index * 4 + (p / 4 < inputBytes ? PixelOf(input, 2, p) : 0);
            expected[static_cast<std::size_t>(m)] = rasterout::kTernaryPackTable[static_cast<std::size_t>(index)];
            if (leading < 0 && expected[static_cast<std::size_t>(m)] != 0) leading = m;
        }
        // When every output byte is 0, view.start lands on view.end, as in the row where a level 3
        // blanks its group.
        if (leading < 0) leading = outputBytes;

        PlaneLine view{bytes.data(), static_cast<int16_t>(end), static_cast<int16_t>(start),
                       static_cast<int16_t>(endBlank)};
        rasterout::PackTernaryLine(&view, 2);
        ASSERT_EQ(ToHex(bytes), ToHex(expected)) << "trial " << trial;
        ASSERT_EQ(view.start, leading * 4) << "trial " << trial;
        ASSERT_EQ(view.end, outputBytes * 4) << "trial " << trial;
        ASSERT_EQ(view.endBlank, 0);
    }
}

// Color mode 7 at 8 lines per block: media 51, quality 0.
Settings SplitSettings()
{
    Settings settings;
    settings.mediaCode = 51;
    settings.qualityCode = 0;
    return settings;
}

// hostAfter is the input plane's bytes after the call, since SplitEightPlanes clears parts of them
// in place. firstInk and secondInk are the two output planes' inkFlag values, which are decided
// separately.
struct SplitCase {
    const char* name;
    int input;                 // the inked input plane; the others are null
    Bytes bytes;
    int16_t start, end, endBlank;
    Bytes first, second;       // output planes input and input + 4
    int16_t firstInk, secondInk;
    Bytes hostAfter;
};

TEST(SplitEightPlanes, ConvertsLevelsThroughEachPlanesTable)
{
    // In "clipping rewrites the host", 99 99 99 with start 1 and end 5 inks pixels 1 to 4. The
    // host's pixels 0 and 5 are cleared, giving 09 99 90, and they convert as level 0 in both
    // outputs.
    const SplitCase cases[] = {
        {"C worked example", 0, Hex("29"), 0, 2, 0, Hex("19"), Hex("1B"), -2, -2, Hex("29")},
        {"M worked example", 1, Hex("29"), 0, 2, 0, Hex("1B"), Hex("19"), -2, -2, Hex("29")},
        {"Y worked example", 2, Hex("57"), 0, 2, 0, Hex("F0"), Hex("70"), -2, -2, Hex("57")},
        {"K worked example", 3, Hex("4A"), 0, 2, 0, Hex("80"), Hex("80"), -2, -2, Hex("4A")},
        {"K two bytes", 3, Hex("12 34"), 0, 4, 0, Hex("6A"), Hex("06"), -2, -2, Hex("12 34")},
        {"Y four bytes", 2, Hex("12 34 56 70"), 0, 7, 0, Hex("6A FC"), Hex("06 6C"), -2, -2, Hex("12 34 56 70")},
        {"C levels past the table", 0, Hex("A9"), 0, 2, 0, Hex("09"), Hex("0B"), -2, -2, Hex("A9")},
        {"Y levels past the table", 2, Hex("87"), 0, 2, 0, Hex("30"), Hex("30"), -2, -2, Hex("87")},
        {"K levels past the table", 3, Hex("54"), 0, 2, 0, Hex("20"), Hex("20"), -2, -2, Hex("54")},
        {"C no level in range", 0, Hex("AF"), 0, 2, 0, Hex("00"), Hex("00"), 1, 1, Hex("AF")},
        {"planes decide ink apart", 0, Hex("11"), 0, 2, 0, Hex("00"), Hex("11"), 1, -2, Hex("11")},
        {"zero byte inside", 3, Hex("11 00 11"), 0, 6, 0, Hex("50 50"), Hex("00 00"), -2, 1, Hex("11 00 11")},
        {"clipping rewrites the host", 0, Hex("99 99 99"), 1, 5, 0, Hex("09 99 90"), Hex("0B BB B0"), -2, -2,
         Hex("09 99 90")},
        {"leading bytes cleared", 0, Hex("99 99 99 99"), 4, 8, 0, Hex("00 00 99 99"), Hex("00 00 BB BB"), -2, -2,
         Hex("00 00 99 99")},
        {"end blank on a 2-bit plane", 3, Hex("11 11 11 00"), 0, 8, 2, Hex("55 50"), Hex("00 00"), -2, 1,
         Hex("11 11 11 00")},
        // Pixels outside the valid span never print, even where the inked
        // span does not reach the byte that holds them.
        {"pixel before start in an uninked byte", 0, Hex("90 90"), 1, 4, 0, Hex("00 90"), Hex("00 B0"), -2, -2,
         Hex("90 90")},
        {"span without ink", 0, Hex("90 09"), 1, 3, 0, Hex("00 00"), Hex("00 00"), 1, 1, Hex("90 09")},
        {"pixel after the valid end", 0, Hex("99 99"), 0, 4, 1, Hex("99 90"), Hex("BB B0"), -2, -2, Hex("99 90")},
    };
    for (const SplitCase& c : cases) {
        Job job;
        ASSERT_TRUE(job.Start(SplitSettings()));
        OutputContext* context = job.context();
        std::vector<HostPlane> planes(4);
        // All four inputs start null, and the row then inks one of them.
        for (int i = 0; i < 4; ++i) planes[static_cast<std::size_t>(i)].null = true;
        planes[static_cast<std::size_t>(c.input)] = HostPlane{c.bytes, c.start, c.end, c.endBlank, false};
        RasterLine line = rotest::MakeLine(20, planes);
        PointViews(context);
        rasterout::SplitEightPlanes(context, &line);
        const int outputs[2] = {c.input, c.input + 4};
        const Bytes* expected[2] = {&c.first, &c.second};
        const int16_t inks[2] = {c.firstInk, c.secondInk};
        for (int k = 0; k < 2; ++k) {
            const int j = outputs[k];
            const uint8_t* out = context->lineBuffers[j];
            EXPECT_EQ(ToHex(Bytes(out, out + expected[k]->size())), ToHex(*expected[k])) << c.name << " plane " << j;
            EXPECT_EQ(context->planes[j].current.inkFlag, inks[k]) << c.name << " plane " << j;
            EXPECT_EQ(context->planes[j].current.lineInBlock, 4) << c.name;
            EXPECT_EQ(context->planes[j].current.block, 2) << c.name;
        }
        EXPECT_EQ(ToHex(planes[static_cast<std::size_t>(c.input)].pixels), ToHex(c.hostAfter)) << c.name;
        // Planes fed by the three null inputs still get the line's block stamped, with inkFlag 1.
        for (int j = 0; j < 8; ++j) {
            if (j % 4 == c.input) continue;
            EXPECT_EQ(context->planes[j].current.inkFlag, 1) << c.name << " blank plane " << j;
            EXPECT_EQ(context->planes[j].current.block, 2) << c.name << " blank plane " << j;
        }
    }
}

TEST(SplitEightPlanes, AgreesWithPixelByPixelConversionOnRandomLines)
{
    std::mt19937 random(9);
    Settings settings = SplitSettings();
    // At width 600 an input plane holds at most 300 bytes, which is 600 pixels.
    settings.width = 600;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    OutputContext* context = job.context();
    for (int trial = 0; trial < 1500; ++trial) {
        std::vector<HostPlane> planes(4);
        for (HostPlane& plane : planes) {
            // Random levels, some past each table's level count, and zero runs.
            plane.pixels = RandomLineBytes(random, 1 + random() % 300);
            const auto pixels = static_cast<uint32_t>(plane.pixels.size() * 2);
            // end is 1..pixels, start 0..end and endBlank 0..end-start, so spans that are empty
            // and spans with no valid pixel both occur. About one plane in eight is null.
            plane.end = static_cast<int16_t>(1 + random() % pixels);
            plane.start = static_cast<int16_t>(random() % (static_cast<uint32_t>(plane.end) + 1));
            plane.endBlank = static_cast<int16_t>(random() % (static_cast<uint32_t>(plane.end - plane.start) + 1));
            plane.null = random() % 8 == 0;
        }
        // The copy is taken before the call, since the split rewrites the host's bytes.
        const std::vector<HostPlane> before = planes;
        // Stale bytes in the line buffers must not show through.
        for (int j = 0; j < 8; ++j) std::memset(context->lineBuffers[j], 0xA5, j % 4 < 2 ? 301 : 151);
        RasterLine line = rotest::MakeLine(trial, planes);
        PointViews(context);
        rasterout::SplitEightPlanes(context, &line);

        for (int i = 0; i < 4; ++i) {
            const HostPlane& in = before[static_cast<std::size_t>(i)];
            const HostPlane& host = planes[static_cast<std::size_t>(i)];
            const int32_t validEnd = in.end - in.endBlank;
            // A null plane or empty span leaves both outputs blank and the host untouched. A span
            // whose valid end meets its start is not blank here, but its bytes before start/2 are
            // still cleared.
            const bool blank = in.null || in.start == in.end;
            // The host's bytes: cleared before the start byte, and the bytes
            // holding the first and last inked pixel cleared outside them.
            Bytes hostExpected = in.pixels;
            if (!blank) {
                int32_t f = in.start;
                while (f < validEnd && PixelOf(in.pixels, 4, f) == 0) ++f;
                int32_t l = validEnd - 1;
                while (l > f && PixelOf(in.pixels, 4, l) == 0) --l;
                // Only the bytes holding the first and last inked pixel are trimmed; an even pixel
                // is the high nibble, so clearing it keeps 0x0F. With no inked pixel, f reaches
                // validEnd and nothing is trimmed.
                for (int32_t p = 0; f < validEnd && p < static_cast<int32_t>(in.pixels.size()) * 2; ++p) {
                    const bool edgeByte = p / 2 == f / 2 || p / 2 == l / 2;
                    if (edgeByte && (p < f || p > l)) {
                        hostExpected[static_cast<std::size_t>(p / 2)] &= static_cast<uint8_t>(p % 2 == 0 ? 0x0F : 0xF0);
                    }
                }
                for (int32_t b = 0; b < in.start / 2; ++b) hostExpected[static_cast<std::size_t>(b)] = 0;
            }
            ASSERT_EQ(ToHex(host.pixels), ToHex(hostExpected)) << "trial " << trial << " input " << i;

            for (int j : {i, i + 4}) {
                const LineState& state = context->planes[j].current;
                // The line number, block and line in block follow from the trial number at 8 lines
                // per block.
                ASSERT_EQ(state.line, trial);
                ASSERT_EQ(state.block, trial / 8);
                ASSERT_EQ(state.lineInBlock, trial % 8);
                if (blank) {
                    ASSERT_EQ(state.inkFlag, 1) << "trial " << trial << " plane " << j;
                    ASSERT_EQ(state.firstByte | state.lastByte, 0);
                    continue;
                }
                // Output pixel n comes from input pixel n; pixels outside the
                // valid span convert as level 0.
                const int bits = j % 4 < 2 ? 4 : 2;
                // A valid end of 7 gives (7-1)/2+1 = 4 input bytes. These stay 4 bytes on a 4-bit
                // output and become (4+1)/2 = 2 on a 2-bit one.
                const int32_t inputBytes = validEnd > in.start ? (validEnd - 1) / 2 + 1 : 0;
                const int32_t outputBytes = bits == 4 ? inputBytes : (inputBytes + 1) / 2;
                Bytes expected(static_cast<std::size_t>(outputBytes), 0);
                for (int32_t p = in.start; p < validEnd; ++p) {
                    const int level = PixelOf(in.pixels, 4, p);
                    // A level at or past the table's level count converts as 0.
                    const int value = level < rasterout::kSplitLevelCount[j] ? rasterout::SplitLevels(j)[level] : 0;
                    const auto at = static_cast<std::size_t>(p / (8 / bits));
                    expected[at] = static_cast<uint8_t>(expected[at] | (value << (8 - bits * (p % (8 / bits) + 1))));
                }
                const uint8_t* out = context->lineBuffers[j];
                ASSERT_EQ(ToHex(Bytes(out, out + outputBytes)), ToHex(expected)) << "trial " << trial << " plane " << j;
                ASSERT_EQ(out[outputBytes], 0xA5) << "trial " << trial << " plane " << j;
                // The view covers the whole output from pixel 0, even when the input span started
                // later.
                ASSERT_EQ(context->views[j].end, outputBytes * (8 / bits));
                ASSERT_EQ(context->views[j].start, 0);
                int32_t first = -1;
                // last starts at 0 so that a blank output expects lastByte 0.
                int32_t last = 0;
                for (int32_t b = 0; b < outputBytes; ++b) {
                    if (expected[static_cast<std::size_t>(b)] == 0) continue;
                    if (first < 0) first = b;
                    last = b;
                }
                ASSERT_EQ(state.inkFlag, first < 0 ? 1 : -2) << "trial " << trial << " plane " << j;
                ASSERT_EQ(state.firstByte, std::max(first, 0)) << "trial " << trial << " plane " << j;
                ASSERT_EQ(state.lastByte, last) << "trial " << trial << " plane " << j;
            }
        }
    }
}

TEST(SplitEightPlanes, InkRangeAndViewsOfTheOutputPlanes)
{
    Job job;
    ASSERT_TRUE(job.Start(SplitSettings()));
    OutputContext* context = job.context();
    std::vector<HostPlane> planes(4);
    // The C plane's 10 pixels make five 4-bit output bytes, so views[0].end is 10, with ink only
    // in bytes 2 and 3. The Y plane's 7 pixels make two 2-bit bytes, so its end is 8.
    planes[0] = HostPlane{Hex("00 00 99 99 00"), 0, 10, 0, false};
    planes[1] = HostPlane{Hex("29"), 0, 2, 0, false};
    planes[2] = HostPlane{Hex("12 34 56 70"), 0, 7, 0, false};
    planes[3] = HostPlane{Hex("FF"), 2, 2, 0, false};  // empty span: blank, not touched
    RasterLine line = rotest::MakeLine(37, planes);
    PointViews(context);
    context->linesPerBlock = 16;
    rasterout::SplitEightPlanes(context, &line);
    ExpectState(context->planes[0].current, 2, 3, -2, 5, 37, 2, "C first");
    EXPECT_EQ(context->views[0].end, 10);
    ExpectState(context->planes[2].current, 0, 1, -2, 5, 37, 2, "Y first");
    EXPECT_EQ(context->views[2].end, 8);
    ExpectState(context->planes[6].current, 0, 1, -2, 5, 37, 2, "Y second");
    ExpectState(context->planes[3].current, 0, 0, 1, 5, 37, 2, "K first");
    EXPECT_EQ(planes[3].pixels, Hex("FF"));
}

}  // namespace
