// Whole random jobs through the exports, decoded back: every plane of every
// line must come out as the host's pixels inside the valid span, at the
// plane's depth, three-level planes packed five to a byte and color mode 7
// split into its eight planes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "decode/stream_decoder.h"
#include "test_support.h"

namespace {

using rotest::Bytes;
using rotest::HostPlane;
using rotest::Job;
using rotest::Settings;

using PlaneLines = std::map<int64_t, Bytes>;

// Level tables of the eight output planes of color mode 7, by input level.
const std::vector<int> kSplitTables[8] = {
    {0, 0, 1, 3, 3, 6, 6, 4, 9, 9}, {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 2, 2},
    {0, 1, 1, 1, 3, 3, 6, 9, 8, 11}, {0, 0, 1, 3, 3, 6, 6, 4, 9, 9}, {0, 0, 0, 1, 2, 1, 2, 3}, {0, 0, 0, 1, 2},
};

// Plane letters in plane order, by color mode.
std::vector<uint8_t> Letters(int colorMode)
{
    switch (colorMode) {
    case 1: return {'K'};
    case 3: return {'C', 'M', 'Y', 'K'};
    case 4: return {'C', 'M', 'Y', 'k'};
    case 5: return {'C', 'M', 'Y', 'K', 'k'};
    // Any other mode, mode 7 among the layouts, has eight planes: the four inks, then the same
    // letters with the top bit set.
    default: return {'C', 'M', 'Y', 'k', 'C' | 0x80, 'M' | 0x80, 'Y' | 0x80, 'k' | 0x80};
    }
}

// Level of pixel p, 0 outside the valid span or on a blank plane.
int Level(const HostPlane& plane, int bits, int p)
{
    // A null plane, or one whose span is empty (start equal to end), has no ink anywhere.
    if (plane.null || plane.start == plane.end) return 0;
    // Pixels before start or within the endBlank pixels before end count as blank; the buffer
    // itself is indexed from pixel 0.
    if (p < plane.start || p >= plane.end - plane.endBlank) return 0;
    const int perByte = 8 / bits;
    // The first pixel sits in the high bits: at 2 bits, pixel 5 is bits 5 and 4 of byte 1 (shift
    // 4, mask 3).
    return (plane.pixels[static_cast<std::size_t>(p / perByte)] >> (8 - bits * (p % perByte + 1))) & ((1 << bits) - 1);
}

// Packs values of `bits` bits, first in the high bits, and drops trailing zero bytes.
Bytes PackValues(const std::vector<int>& values, int bits)
{
    // Rounds the bit count up to whole bytes: 5 values of 4 bits take 3 bytes.
    Bytes bytes((values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    for (std::size_t n = 0; n < values.size(); ++n) {
        const std::size_t bit = n * static_cast<std::size_t>(bits);
        // Value n starts at bit n * bits from the top: at 4 bits, value 3 starts at bit 12, the
        // low half of byte 1.
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (values[n] << (8 - bits - static_cast<int>(bit % 8))));
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    return bytes;
}

// What the printer must receive for output plane `plane` of one line.
Bytes ExpectedLine(const rasterout::OutputContext* context, const std::vector<HostPlane>& host, int plane, int width)
{
    std::vector<int> values;
    // Output plane k reads host plane k % 4 at 4 bits, so planes k and k + 4 share an input and
    // differ only in their tables.
    if (context->colorMode == 7) {
        const std::vector<int>& table = kSplitTables[plane];
        for (int p = 0; p < width; ++p) {
            const int level = Level(host[static_cast<std::size_t>(plane % 4)], 4, p);
            // Levels beyond a table's end map to 0; with the first table, level 3 maps to 3 and
            // level 8 to 9.
            values.push_back(level < static_cast<int>(table.size()) ? table[static_cast<std::size_t>(level)] : 0);
        }
        // Planes 0, 1, 4 and 5 go out at 4 bits, the others at 2.
        return PackValues(values, plane % 4 < 2 ? 4 : 2);
    }
    // A pixel shift of 0, 1, 2 or 3 gives 8, 4, 2 or 1 bits.
    const int bits = 8 >> context->planes[plane].pixelShift;
    for (int p = 0; p < width; ++p) values.push_back(Level(host[static_cast<std::size_t>(plane)], bits, p));
    if (context->planes[plane].ternary == 0) return PackValues(values, bits);
    Bytes packed;
    // Three-level planes pack five pixels per byte as a base-3 number with the first pixel most
    // significant, padding the last group with zeros: 1, 0, 2, 0, 0 gives 81 + 18 = 99.
    for (std::size_t group = 0; group * 5 < values.size(); ++group) {
        int number = 0;
        bool valid = true;
        for (std::size_t k = 0; k < 5; ++k) {
            const std::size_t n = group * 5 + k;
            const int value = n < values.size() ? values[n] : 0;
            // A value of 3 has no base-3 digit, so the whole group of five is expected as a zero
            // byte.
            if (value == 3) valid = false;
            number = number * 3 + value;
        }
        packed.push_back(static_cast<uint8_t>(valid ? number : 0));
    }
    while (!packed.empty() && packed.back() == 0) packed.pop_back();
    return packed;
}

// The settings of one printable layout.
struct Layout {
    const char* name;
    int16_t media, quality, monochrome, altBlack, blackMix;
};

// The job index cycles through these eight layouts, so over 160 jobs each is run 20 times.
const Layout kLayouts[] = {
    {"mode 1", 7, 10, 1, 0, 0},          {"mode 3, 1 bit", 0, 15, 0, 0, 0},
    {"mode 3, three-level", 0, 10, 0, 0, 0}, {"mode 3, mixed depths", 0, 5, 0, 0, 0},
    {"mode 4, three-level", 0, 10, 0, 1, 0}, {"mode 4, 4 and 2 bits", 27, 10, 0, 0, 0},
    {"mode 5", 7, 10, 0, 0, 1},          {"mode 7", 51, 0, 0, 0, 0},
};

// Compares decoded planes with the expected ones for one page.
void ComparePage(const rasterout::decode::DecodedPage& page, const std::vector<uint8_t>& letters,
                 const std::vector<PlaneLines>& expected, const std::string& where)
{
    // For each expected plane, the lines of every decoded plane carrying its letter are gathered
    // together.
    for (std::size_t plane = 0; plane < letters.size(); ++plane) {
        PlaneLines decoded;
        for (const auto& decodedPlane : page.planes) {
            if (decodedPlane.letter != letters[plane]) continue;
            for (const auto& [line, bytes] : decodedPlane.lines) {
                Bytes trimmed = bytes;
                while (!trimmed.empty() && trimmed.back() == 0) trimmed.pop_back();
                if (!trimmed.empty()) decoded[line] = trimmed;
            }
        }
        // Map equality demands the same inked line numbers and the same bytes on each.
        EXPECT_TRUE(decoded == expected[plane]) << where << ", plane " << plane << ": " << decoded.size()
                                                << " inked lines decoded, " << expected[plane].size() << " expected";
    }
}

TEST(RoundTrip, RandomJobsDecodeToTheSubmittedPixels)
{
    // A fixed seed makes every job, and any failure, repeat from run to run.
    std::mt19937 random(2024);
    for (int job = 0; job < 160; ++job) {
        const Layout& layout = kLayouts[job % std::size(kLayouts)];
        Settings settings;
        settings.mediaCode = layout.media;
        settings.qualityCode = layout.quality;
        settings.monochrome = layout.monochrome;
        settings.altBlack = layout.altBlack;
        settings.blackMix = layout.blackMix;
        const int16_t resolutions[] = {300, 600, 360};
        settings.resolution = resolutions[random() % 3];
        // Jobs come in blocks of eight; blocks 2, 5, 8, 11, 14 and 17 are continuous, so each
        // layout runs continuous 6 times out of its 20.
        settings.continuous = (job / 8) % 3 == 2 ? 1 : 0;
        settings.width = static_cast<int16_t>(1 + random() % 260);
        const std::string where = std::string(layout.name) + ", job " + std::to_string(job);

        Job run;
        ASSERT_TRUE(run.Start(settings)) << where;
        const rasterout::OutputContext* context = run.context();
        const int16_t linesPerBlock = context->linesPerBlock;
        const std::vector<uint8_t> letters = Letters(context->colorMode);
        std::vector<Bytes> pageStreams;
        std::vector<std::vector<PlaneLines>> pageExpected;
        const int pages = 1 + static_cast<int>(random() % 3);
        for (int page = 0; page < pages; ++page) {
            if (page > 0) {
                ASSERT_EQ(run.InitPage(settings), 0) << where;
            }
            Bytes stream;
            if (page > 0 && settings.continuous == 1) {
                // Later pages of a continuous job carry no header of their own; the decoder wants one.
                stream = rotest::Hex("1B 28 49 01 00 01 1B 28 4A 01 00 08");
            }
            std::vector<PlaneLines> expected(letters.size());
            // The first line is 0 to 39, so pages begin at varying lines and blocks.
            int32_t number = static_cast<int32_t>(random() % 40);
            int32_t lastLine = -1;
            while (number < 200) {
                std::vector<HostPlane> planes;
                for (int i = 0; i < context->inputPlanes; ++i) {
                    planes.push_back(rotest::RandomPlane(random, settings.width, context->planes[i].pixelShift,
                                                         false));
                    // A quarter of the planes are made null after being filled, which Level treats
                    // as blank.
                    if (random() % 4 == 0) planes.back().null = true;
                }
                for (std::size_t plane = 0; plane < letters.size(); ++plane) {
                    // The expected bytes come from the host planes before they are handed over;
                    // lines that pack to nothing are left out.
                    Bytes line = ExpectedLine(context, planes, static_cast<int>(plane), settings.width);
                    if (!line.empty()) expected[plane][number] = line;
                }
                RasterLine line = rotest::MakeLine(number, planes);
                ASSERT_EQ(run.Produce(&line, &stream), 0) << where << ", line " << number;
                lastLine = number;
                // Steps are 1 to 3 lines, and a quarter of the time 1 to 60, which leaves blank
                // lines and whole blank blocks between inked ones.
                number += 1 + static_cast<int32_t>(random() % 4 == 0 ? random() % 60 : random() % 3);
            }
            if (settings.continuous == 1) {
                const int32_t pageLines = 20 + static_cast<int32_t>(random() % 200);
                // The open block goes out only when it starts inside the page.
                const int32_t openBlock = lastLine / linesPerBlock;
                // The page covers ceil(pageLines / linesPerBlock) blocks: 100 lines at 8 a block
                // is 13 blocks, so a last line of 150 (block 18) drops every expected line from
                // 144 on.
                if (openBlock >= (pageLines + linesPerBlock - 1) / linesPerBlock) {
                    for (PlaneLines& lines : expected) {
                        lines.erase(lines.lower_bound(static_cast<int64_t>(openBlock) * linesPerBlock), lines.end());
                    }
                }
                ASSERT_EQ(run.FormFeed(pageLines, &stream), 0) << where;
            } else {
                ASSERT_EQ(run.Flush(&stream), 0) << where;
            }
            pageStreams.push_back(stream);
            pageExpected.push_back(expected);
        }
        rasterout::decode::DecodeOptions options;
        options.colorMode = context->colorMode;
        if (settings.continuous == 1) {
            Bytes end;
            // The closing flush of a continuous job must send the same twelve bytes prepended to
            // later pages, plus one final byte.
            ASSERT_EQ(run.Flush(&end), 0);
            EXPECT_EQ(rotest::ToHex(end), "1B 28 49 01 00 01 1B 28 4A 01 00 08 0C") << where;
            options.continuous = true;
            // Each continuous page is decoded from its own stream and must give exactly one page.
            for (int page = 0; page < pages; ++page) {
                rasterout::decode::DecodedStream decoded;
                rasterout::decode::DecodeError error;
                const Bytes& stream = pageStreams[static_cast<std::size_t>(page)];
                ASSERT_TRUE(rasterout::decode::DecodeStream(stream.data(), stream.size(), options, &decoded, &error))
                    << where << ": offset " << error.offset << ", expected " << error.expected;
                ASSERT_EQ(decoded.pages.size(), 1u) << where;
                ComparePage(decoded.pages[0], letters, pageExpected[static_cast<std::size_t>(page)],
                            where + ", page " + std::to_string(page));
            }
            continue;
        }
        // The pages of other jobs are joined into one stream, which must decode to one page per
        // submitted page, each with the context's lines per block.
        Bytes whole;
        for (const Bytes& stream : pageStreams) whole.insert(whole.end(), stream.begin(), stream.end());
        rasterout::decode::DecodedStream decoded;
        rasterout::decode::DecodeError error;
        ASSERT_TRUE(rasterout::decode::DecodeStream(whole.data(), whole.size(), options, &decoded, &error))
            << where << ": offset " << error.offset << ", expected " << error.expected;
        ASSERT_EQ(decoded.pages.size(), static_cast<std::size_t>(pages)) << where;
        for (int page = 0; page < pages; ++page) {
            EXPECT_EQ(decoded.pages[static_cast<std::size_t>(page)].linesPerBlock, linesPerBlock) << where;
            ComparePage(decoded.pages[static_cast<std::size_t>(page)], letters,
                        pageExpected[static_cast<std::size_t>(page)], where + ", page " + std::to_string(page));
        }
    }
}

}  // namespace
