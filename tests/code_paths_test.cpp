// The code paths of the hot loops (baseline and, where the processor has it,
// AVX2) against each other: the coder, the ink scans, three-level packing and
// whole jobs must give the same bytes on every path this machine supports.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "raster/ink_range.h"
#include "raster/run_length.h"
#include "raster/span_ink.h"
#include "raster/ternary_pack.h"
#include "reference_coder.h"
#include "test_support.h"

namespace {

using rotest::Bytes;
using rotest::HostPlane;
using rotest::Job;
using rotest::Settings;

// Every path this machine can run, the baseline first.
std::vector<int16_t> SupportedPaths()
{
    std::vector<int16_t> paths;
    for (int16_t path = rasterout::kSimdBaseline; path <= rasterout::DetectSimdPath(); ++path) paths.push_back(path);
    return paths;
}

// Bytes as halftoned planes hold them: stretches of zeros, runs of one value
// (from one byte to past a repeat's limit), pairs, and random literals, so
// that runs of three land on every offset of a 16- and a 32-byte search.
Bytes MixedBytes(std::mt19937& random, std::size_t size)
{
    Bytes bytes;
    while (bytes.size() < size) {
        const auto kind = random() % 4;
        const std::size_t length = kind == 0 ? 1 + random() % 200 : 1 + random() % 40;
        const auto value = static_cast<uint8_t>(kind == 0 ? 0 : random() % 4 == 0 ? 0xFF : random());
        for (std::size_t k = 0; k < length && bytes.size() < size; ++k) {
            bytes.push_back(kind == 3 ? static_cast<uint8_t>(random()) : kind == 2 ? static_cast<uint8_t>(value + k / 2)
                                                                                    : value);
        }
    }
    return bytes;
}

TEST(CodePaths, TheCoderCodesAlikeOnEveryPath)
{
    std::mt19937 random(77);
    for (int round = 0; round < 4000; ++round) {
        const std::size_t size = round < 3000 ? random() % 300 : random() % 16000;
        const Bytes line = MixedBytes(random, size);
        const Bytes reference = rotest::ReferencePackRuns(line.data(), static_cast<int>(size));
        for (int16_t path : SupportedPaths()) {
            // The room is exactly the coder's bound and the source exactly
            // the line, so a write past the one or a read past the other
            // shows under AddressSanitizer.
            Bytes codes(size + size / 126 + 1);
            const std::size_t written = rasterout::PackRunsOn(path, codes.data(), line.data(), size);
            ASSERT_EQ(written, reference.size()) << "round " << round << " path " << path;
            codes.resize(written);
            ASSERT_EQ(codes, reference) << "round " << round << " path " << path;
        }
    }
}

TEST(CodePaths, InkScansFindTheSameBytesOnEveryPath)
{
    std::mt19937 random(5);
    for (int round = 0; round < 4000; ++round) {
        // Mostly zero lines with a few inked bytes anywhere, edges included.
        Bytes bytes(1 + random() % 700, 0);
        const auto inked = random() % 4;
        for (unsigned k = 0; k < inked; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(1 + random() % 255);
        const auto from = static_cast<int32_t>(random() % bytes.size());
        const auto to = static_cast<int32_t>(from + random() % (bytes.size() - static_cast<std::size_t>(from)));
        int32_t first = -1, last = -1;
        const int16_t flag = rasterout::FindInkBytes(bytes.data(), from, to, &first, &last);
        const auto firstMask = static_cast<uint8_t>(random());
        const auto lastMask = static_cast<uint8_t>(random());
        Bytes masked(bytes.begin() + from, bytes.begin() + to + 1);
        masked.front() &= firstMask;
        masked.back() &= lastMask;
        int32_t maskedFirst = -1, maskedLast = -1;
        const bool maskedInk =
            rasterout::FindInkBytes(masked.data(), 0, to - from, &maskedFirst, &maskedLast) == rasterout::kInkedLine;
        for (int16_t path : SupportedPaths()) {
            int32_t pathFirst = -1, pathLast = -1;
            ASSERT_EQ(rasterout::FindInkBytesOn(path, bytes.data(), from, to, &pathFirst, &pathLast), flag)
                << "round " << round << " path " << path;
            ASSERT_EQ(pathFirst, first) << "round " << round << " path " << path;
            ASSERT_EQ(pathLast, last) << "round " << round << " path " << path;

            rasterout::InkSpan span{-1, -1};
            ASSERT_EQ(rasterout::FindSpanInk(path, bytes.data(), from, to, firstMask, lastMask, &span), maskedInk)
                << "round " << round << " path " << path;
            if (maskedInk) {
                ASSERT_EQ(span.firstByte, from + maskedFirst) << "round " << round << " path " << path;
                ASSERT_EQ(span.lastByte, from + maskedLast) << "round " << round << " path " << path;
            }
        }
    }
}

TEST(CodePaths, InkScansFindInkAtEveryOffsetAroundTheirBlockSizes)
{
    // Spans a little shorter and longer than the scans' blocks of 16 to 128
    // bytes and their multiples, with ink on one byte or on a pair of bytes
    // mirrored about the span's middle, so that the first and the last inked
    // byte fall on every offset of a block and of the overlapping last block.
    for (int32_t length : {1, 2, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300, 383, 384, 385, 640}) {
        for (int32_t from : {0, 1, 31}) {
            const int32_t to = from + length - 1;
            Bytes bytes(static_cast<std::size_t>(to) + 40, 0);
            // Ink outside the span must not be found.
            bytes.front() = from > 0 ? 0xFF : 0;
            bytes[static_cast<std::size_t>(to) + 1] = 0xFF;
            for (int16_t path : SupportedPaths()) {
                int32_t first = -1, last = -1;
                ASSERT_EQ(rasterout::FindInkBytesOn(path, bytes.data(), from, to, &first, &last), rasterout::kBlankLine)
                    << "length " << length << " path " << path;
            }
            for (int32_t at = from; at <= to; ++at) {
                const int32_t mirror = to - (at - from);
                for (bool pair : {false, true}) {
                    bytes[static_cast<std::size_t>(at)] = 0x01;
                    if (pair) bytes[static_cast<std::size_t>(mirror)] = 0x80;
                    const int32_t wantFirst = pair ? std::min(at, mirror) : at;
                    const int32_t wantLast = pair ? std::max(at, mirror) : at;
                    for (int16_t path : SupportedPaths()) {
                        int32_t first = -1, last = -1;
                        ASSERT_EQ(rasterout::FindInkBytesOn(path, bytes.data(), from, to, &first, &last),
                                  rasterout::kInkedLine)
                            << "length " << length << " from " << from << " at " << at << " path " << path;
                        ASSERT_EQ(first, wantFirst) << "length " << length << " from " << from << " at " << at;
                        ASSERT_EQ(last, wantLast) << "length " << length << " from " << from << " at " << at;
                        rasterout::InkSpan span{-1, -1};
                        ASSERT_TRUE(rasterout::FindSpanInk(path, bytes.data(), from, to, 0xFF, 0xFF, &span));
                        ASSERT_EQ(span.firstByte, wantFirst) << "length " << length << " at " << at;
                        ASSERT_EQ(span.lastByte, wantLast) << "length " << length << " at " << at;
                    }
                    bytes[static_cast<std::size_t>(at)] = 0;
                    bytes[static_cast<std::size_t>(mirror)] = 0;
                }
            }
        }
    }
}

TEST(CodePaths, ThreeLevelPackingPacksAlikeOnEveryPath)
{
    std::mt19937 random(31);
    for (int round = 0; round < 3000; ++round) {
        // 2-bit pixels of levels 0 to 2, some of level 3 (their byte packs
        // to 0), in zero stretches and inked stretches.
        Bytes bytes = MixedBytes(random, 1 + random() % 600);
        for (uint8_t& byte : bytes) {
            if (random() % 8 != 0) byte = static_cast<uint8_t>(byte & ~((byte & 0xAA) >> 1));
        }
        const auto pixels = static_cast<int32_t>(bytes.size() * 4);
        const auto end = static_cast<int16_t>(1 + random() % static_cast<uint32_t>(pixels));
        const auto start = static_cast<int16_t>(random() % 3 == 0 ? random() % static_cast<uint32_t>(end) : 0);
        const auto endBlank = static_cast<int16_t>(random() % 2 == 0 ? random() % static_cast<uint32_t>(end - start) : 0);
        Bytes expected = bytes;
        PlaneLine expectedView{expected.data(), end, start, endBlank};
        rasterout::PackTernaryLine(&expectedView, 2);
        for (int16_t path : SupportedPaths()) {
            Bytes packed = bytes;
            PlaneLine view{packed.data(), end, start, endBlank};
            rasterout::PackTernaryLine(&view, 2, path);
            ASSERT_EQ(packed, expected) << "round " << round << " path " << path;
            ASSERT_EQ(view.start, expectedView.start) << "round " << round << " path " << path;
            ASSERT_EQ(view.end, expectedView.end) << "round " << round << " path " << path;
        }
    }
}

// The stream of a job of random lines run on one code path.  The lines are
// built afresh for each run, as color mode 7 rewrites the host's bytes.
Bytes StreamOnPath(const Settings& settings, int16_t path, unsigned seed, int planes, const int shifts[])
{
    Job job;
    if (!job.Start(settings)) return Bytes{0xEE};
    job.context()->simdPath = path;
    std::mt19937 random(seed);
    Bytes stream;
    for (int32_t n = 0; n < 90; ++n) {
        if (random() % 5 == 0) continue;  // gaps make raster skips and partial blocks
        std::vector<HostPlane> lines(static_cast<std::size_t>(planes));
        for (int i = 0; i < planes; ++i) {
            HostPlane& plane = lines[static_cast<std::size_t>(i)];
            const int bits = 8 >> shifts[i];
            plane.pixels = MixedBytes(random, static_cast<std::size_t>((settings.width * bits + 7) / 8));
            // Blank planes, and spans that start and end inside bytes.
            if (random() % 4 == 0) std::fill(plane.pixels.begin(), plane.pixels.end(), uint8_t{0});
            plane.end = static_cast<int16_t>(settings.width - static_cast<int>(random() % 9));
            plane.start = static_cast<int16_t>(random() % 2 == 0 ? 0 : random() % 300);
            plane.endBlank = static_cast<int16_t>(random() % 3 == 0 ? random() % 20 : 0);
            plane.null = random() % 10 == 0;
        }
        RasterLine line = rotest::MakeLine(n, lines);
        if (job.Produce(&line, &stream) != OUTPUT_OK) return Bytes{0xEF};
    }
    if (job.Flush(&stream) != OUTPUT_OK) return Bytes{0xED};
    return stream;
}

TEST(CodePaths, WholeJobsGiveTheSameStreamOnEveryPath)
{
    struct ModeCase {
        const char* name;
        Settings settings;
        int planes;
        int shifts[6];  // host pixel shift of each input plane
    };
    Settings mode3;
    mode3.width = 1500;
    Settings mode5;
    mode5.mediaCode = 7;
    mode5.qualityCode = 10;
    mode5.blackMix = 1;
    mode5.width = 1500;
    Settings mode7;
    mode7.mediaCode = 51;
    mode7.qualityCode = 0;
    mode7.width = 1500;
    const ModeCase cases[] = {
        {"color mode 3", mode3, 4, {3, 3, 3, 3}},
        {"color mode 5, three-level planes", mode5, 5, {2, 2, 3, 3, 2}},
        {"color mode 7, eight planes", mode7, 4, {1, 1, 1, 1}},
    };
    for (const ModeCase& c : cases) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const Bytes baseline = StreamOnPath(c.settings, rasterout::kSimdBaseline, seed, c.planes, c.shifts);
            ASSERT_GT(baseline.size(), 2u) << c.name;
            for (int16_t path : SupportedPaths()) {
                EXPECT_EQ(StreamOnPath(c.settings, path, seed, c.planes, c.shifts), baseline)
                    << c.name << " seed " << seed << " path " << path;
            }
        }
    }
}

}  // namespace
