// The host's halftoner on small lines, against a plain per-plane error
// diffusion written the way the rules read: levels, packing, spans, runs of
// white and full ink, serpentine order, edges, fresh starts and planes
// diffused side by side must all come out exactly as the plain one says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "halftoner.h"
#include "plane_packing.h"

namespace {

using rasterout::host::FreshStartError;
using rasterout::host::Halftoner;
using rasterout::host::kInkFull;
using rasterout::host::kLevelStep;
using rasterout::host::PackedBytes;
using rasterout::host::PackLevels;
using rasterout::host::PlaneDepth;
using rasterout::host::ScaleAmount;
using rasterout::host::UnpackLevels;

// Serpentine Floyd-Steinberg of one plane, one array of error per line, a
// flag per position for "starts afresh", shares rounded down with the
// remainder to the pixel ahead in the next line.
class PlainDiffusion {
public:
    // A plane of `width` pixels and `levels` levels, number `plane` of the job.
    PlainDiffusion(int32_t width, int levels, int plane)
        : width_(width), levels_(levels), plane_(plane), errors_(static_cast<size_t>(width), 0),
          fresh_(static_cast<size_t>(width), true)
    {
    }

    // The levels of the next line; pixels outside first .. end-1 are white.
    std::vector<uint8_t> Line(const uint16_t* amounts, int32_t first, int32_t end)
    {
        const int32_t top = levels_ - 1;
        std::vector<int32_t> next(static_cast<size_t>(width_), 0);
        std::vector<bool> nextFresh(static_cast<size_t>(width_), true);
        std::vector<uint8_t> levels(static_cast<size_t>(width_), 0);
        const int32_t step = line_ % 2 == 0 ? 1 : -1;
        const auto inside = [this](int32_t x) { return x >= 0 && x < width_; };
        int32_t carry = 0;
        for (int32_t n = 0; n < width_; ++n) {
            const int32_t x = step > 0 ? n : width_ - 1 - n;
            const size_t at = static_cast<size_t>(x);
            const int32_t scaled = x >= first && x < end ? ScaleAmount(amounts[x], levels_) : 0;
            if (scaled <= 0 || scaled >= top * kLevelStep) {
                // White or full ink: printed as it is, no error taken or given.
                levels[at] = static_cast<uint8_t>(scaled <= 0 ? 0 : top);
                carry = 0;
                continue;
            }
            const int32_t above = fresh_[at] ? FreshStartError(x, line_, plane_, scaled, errors_[at]) : errors_[at];
            const int32_t wanted = scaled + above + carry;
            const int32_t level = std::clamp((wanted + kLevelStep / 2) >> 11, 0, top);
            static_assert(kLevelStep == 1 << 11, "levels by shift");
            levels[at] = static_cast<uint8_t>(level);
            const int32_t error = wanted - level * kLevelStep;
            const int32_t seven = (error * 7) >> 4;
            const int32_t five = (error * 5) >> 4;
            const int32_t three = (error * 3) >> 4;
            const int32_t one = error - seven - five - three;
            nextFresh[at] = false;
            next[at] += five;
            next[inside(x - step) ? static_cast<size_t>(x - step) : at] += three;
            if (inside(x + step)) {
                next[static_cast<size_t>(x + step)] += one;
                carry = seven;
            } else {
                next[at] += one + seven;
                carry = 0;
            }
        }
        errors_.swap(next);
        fresh_.swap(nextFresh);
        ++line_;
        return levels;
    }

private:
    int32_t width_;
    int levels_;
    int plane_;
    int32_t line_ = 0;
    std::vector<int32_t> errors_;  // reaching the next line
    std::vector<bool> fresh_;      // positions where the next line starts afresh
};

// How a case's lines are filled.
enum class Content {
    kFlat,     // one mid amount everywhere
    kRamp,     // amounts rising across the line and down the lines
    kRandom,   // any amount, paper white and full ink included
    kText,     // runs of white and full ink, a few amounts between
    kSpans,    // random amounts inside a span that moves, garbage outside it
    kExtreme,  // amounts within a hair of white and of full ink
};

// One case: the planes diffused together and the lines fed to them.
struct Case {
    std::string name;
    std::vector<PlaneDepth> depths;
    int32_t width;
    Content content;
    int lines = 12;
};

// The amounts of line y of plane p, and the span the line is given with.
void FillLine(const Case& c, int y, std::mt19937* random, std::vector<std::vector<uint16_t>>* planes, int32_t* first,
              int32_t* end)
{
    const auto any = [random](int32_t limit) { return static_cast<int32_t>((*random)() % static_cast<uint32_t>(limit)); };
    *first = 0;
    *end = c.width;
    if (c.content == Content::kSpans) {
        *first = any(c.width);
        *end = *first + any(c.width - *first + 1);
    } else if (c.content == Content::kText) {
        // Text's lines start and end where the words do.
        *first = any(std::min(c.width, 16));
        *end = std::max(*first, c.width - any(std::min(c.width, 16)));
    }
    for (size_t p = 0; p < planes->size(); ++p) {
        std::vector<uint16_t>& line = (*planes)[p];
        for (int32_t x = 0; x < c.width; ++x) {
            int32_t amount = 0;
            switch (c.content) {
            case Content::kFlat: amount = kInkFull * 2 / 5; break;
            case Content::kRamp: amount = (x * 3 + y * 7 + static_cast<int32_t>(p) * 11) * kInkFull / (3 * c.width + 7 * c.lines + 40); break;
            case Content::kRandom: {
                const int32_t kind = any(4);
                amount = kind == 0 ? 0 : kind == 1 ? kInkFull : any(kInkFull + 1);
                break;
            }
            case Content::kText: {
                // Runs of white and of full ink of any length, single
                // pixels between; every third line a tone that reads what
                // the runs left.
                if (y % 3 == 2) {
                    amount = 1 + any(kInkFull - 1);
                    break;
                }
                const int32_t kind = any(10);
                amount = kind < 5 ? 0 : kind < 9 ? kInkFull : any(kInkFull + 1);
                if (x > 0 && kind < 9 && any(6) != 0) amount = line[static_cast<size_t>(x - 1)];
                break;
            }
            case Content::kSpans:
                amount = any(kInkFull + 1);
                break;
            case Content::kExtreme: {
                const int32_t kind = any(4);
                amount = kind == 0 ? any(3) : kind == 1 ? kInkFull - any(3) : kind == 2 ? any(kInkFull + 1) : 0;
                break;
            }
            }
            // Outside the span: anything but white, which must not be read.
            if (x < *first || x >= *end) amount = any(kInkFull) + 1;
            line[static_cast<size_t>(x)] = static_cast<uint16_t>(amount);
        }
    }
}

class HalftonerCases : public ::testing::TestWithParam<Case> {};

// Every plane of every line comes out as the plain diffusion's levels,
// packed at the plane's depth; a plane without ink says so.
TEST_P(HalftonerCases, MatchesPlainDiffusion)
{
    const Case& c = GetParam();
    const size_t planes = c.depths.size();
    const int firstPlane = 2;  // the group's planes are planes 2, 3, ... of the job
    Halftoner halftoner(c.width, c.depths, firstPlane);
    std::vector<PlainDiffusion> plain;
    for (size_t p = 0; p < planes; ++p) plain.emplace_back(c.width, c.depths[p].levels, firstPlane + static_cast<int>(p));
    std::vector<std::vector<uint16_t>> amounts(planes, std::vector<uint16_t>(static_cast<size_t>(c.width)));
    std::vector<std::vector<uint8_t>> packed(planes);
    std::mt19937 random(12345);
    for (int page = 0; page < 2; ++page) {
        // A second page starts over exactly as the first did.
        halftoner.Reset();
        if (page == 1) {
            plain.clear();
            for (size_t p = 0; p < planes; ++p) plain.emplace_back(c.width, c.depths[p].levels, firstPlane + static_cast<int>(p));
            random.seed(12345);
        }
        for (int y = 0; y < c.lines; ++y) {
            int32_t first = 0;
            int32_t end = 0;
            FillLine(c, y, &random, &amounts, &first, &end);
            const uint16_t* lines[Halftoner::kLanes] = {};
            uint8_t* bytes[Halftoner::kLanes] = {};
            bool inked[Halftoner::kLanes] = {};
            for (size_t p = 0; p < planes; ++p) {
                // Stale bytes, so that a byte left unwritten shows.
                packed[p].assign(PackedBytes(c.width, c.depths[p].bits), 0xA5);
                lines[p] = amounts[p].data();
                bytes[p] = packed[p].data();
            }
            halftoner.Line(lines, first, end, bytes, inked);
            for (size_t p = 0; p < planes; ++p) {
                SCOPED_TRACE("page " + std::to_string(page) + ", line " + std::to_string(y) + ", plane " + std::to_string(p));
                const std::vector<uint8_t> levels = plain[p].Line(amounts[p].data(), first, end);
                const bool any = std::any_of(levels.begin(), levels.end(), [](uint8_t level) { return level != 0; });
                ASSERT_EQ(inked[p], any);
                if (!any) continue;
                std::vector<uint8_t> expected(packed[p].size());
                PackLevels(levels.data(), c.width, c.depths[p].bits, expected.data());
                ASSERT_EQ(packed[p], expected);
            }
        }
    }
}

// A plane of each depth the modes use: two levels at one bit, three (the
// module packs them five to a byte) and four at two bits, and 5, 8, 10 and
// 16 at four bits.
const std::vector<PlaneDepth> kMixedDepths = {{2, 1}, {3, 2}, {4, 2}, {16, 4}};
const std::vector<PlaneDepth> kSplitDepths = {{10, 4}, {8, 4}, {5, 4}};

INSTANTIATE_TEST_SUITE_P(
    Lines, HalftonerCases,
    ::testing::Values(Case{"OnePixel", {{2, 1}}, 1, Content::kRandom, 24}, Case{"TwoPixels", {{3, 2}}, 2, Content::kRandom, 24},
                      Case{"ShortOfAByte", kMixedDepths, 7, Content::kRandom}, Case{"OneGroup", kMixedDepths, 8, Content::kRamp},
                      Case{"PastAGroup", kMixedDepths, 9, Content::kRandom}, Case{"Flat", kMixedDepths, 33, Content::kFlat, 40},
                      Case{"Ramp", kMixedDepths, 61, Content::kRamp, 30}, Case{"Random", kMixedDepths, 77, Content::kRandom, 30},
                      Case{"Text", kMixedDepths, 83, Content::kText, 40}, Case{"Spans", kMixedDepths, 70, Content::kSpans, 40},
                      Case{"NearWhiteAndFull", kMixedDepths, 45, Content::kExtreme, 30},
                      Case{"ColorModeSevenDepths", kSplitDepths, 50, Content::kRandom, 20},
                      Case{"OnePlaneText", {{2, 1}}, 130, Content::kText, 40},
                      Case{"LongText", {{2, 1}, {3, 2}}, 131, Content::kText, 400}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The amount of a whole level prints as that level alone on every pixel,
// for every number of levels the modes use.
TEST(Halftoner, WholeLevelsPrintAlone)
{
    for (const PlaneDepth depth : {PlaneDepth{2, 1}, PlaneDepth{3, 2}, PlaneDepth{4, 2}, PlaneDepth{5, 4},
                                   PlaneDepth{8, 4}, PlaneDepth{10, 4}, PlaneDepth{16, 4}}) {
        const int32_t width = 37;
        for (int level = 0; level < depth.levels; ++level) {
            SCOPED_TRACE(std::to_string(depth.levels) + " levels, level " + std::to_string(level));
            const auto amount = static_cast<uint16_t>(level * kInkFull / (depth.levels - 1));
            ASSERT_EQ(ScaleAmount(amount, depth.levels), level * kLevelStep);
            Halftoner halftoner(width, {depth}, 0);
            const std::vector<uint16_t> amounts(static_cast<size_t>(width), amount);
            std::vector<uint8_t> packed(PackedBytes(width, depth.bits));
            std::vector<uint8_t> levels(static_cast<size_t>(width));
            for (int y = 0; y < 20; ++y) {
                const uint16_t* lines[] = {amounts.data()};
                uint8_t* bytes[] = {packed.data()};
                bool inked = false;
                halftoner.Line(lines, 0, width, bytes, &inked);
                ASSERT_EQ(inked, level != 0);
                if (!inked) continue;
                UnpackLevels(packed.data(), width, depth.bits, levels.data());
                ASSERT_TRUE(std::all_of(levels.begin(), levels.end(), [level](uint8_t l) { return l == level; }));
            }
        }
    }
}

// Over a patch the mean coverage is the amount: the error is neither lost
// nor made up, edges included, down to the faintest tone.
TEST(Halftoner, MeanToneIsTheAmount)
{
    const int32_t width = 96;
    const int lines = 96;
    for (const PlaneDepth depth : {PlaneDepth{2, 1}, PlaneDepth{3, 2}, PlaneDepth{16, 4}}) {
        for (const int32_t amount : {kInkFull / 255, kInkFull / 33, kInkFull / 2 + 7, kInkFull - kInkFull / 40}) {
            SCOPED_TRACE(std::to_string(depth.levels) + " levels, amount " + std::to_string(amount));
            Halftoner halftoner(width, {depth}, 0);
            const std::vector<uint16_t> amounts(static_cast<size_t>(width), static_cast<uint16_t>(amount));
            std::vector<uint8_t> packed(PackedBytes(width, depth.bits));
            std::vector<uint8_t> levels(static_cast<size_t>(width));
            int64_t sum = 0;
            for (int y = 0; y < lines; ++y) {
                const uint16_t* rows[] = {amounts.data()};
                uint8_t* bytes[] = {packed.data()};
                bool inked = false;
                halftoner.Line(rows, 0, width, bytes, &inked);
                if (!inked) continue;
                UnpackLevels(packed.data(), width, depth.bits, levels.data());
                for (uint8_t level : levels) sum += level;
            }
            const double coverage = static_cast<double>(sum) / (depth.levels - 1) / (width * lines);
            // What may still be held in the last line's error: a step a column.
            EXPECT_NEAR(coverage, static_cast<double>(amount) / kInkFull, 1.0 / (lines * (depth.levels - 1)));
        }
    }
}

// Packing and unpacking are each other's inverse at every depth and width,
// and the bits past the last pixel stay 0.
TEST(PlanePacking, RoundTrips)
{
    std::mt19937 random(7);
    for (const int bits : {1, 2, 4}) {
        for (const int32_t width : {1, 3, 8, 13, 40}) {
            std::vector<uint8_t> levels(static_cast<size_t>(width));
            for (uint8_t& level : levels) level = static_cast<uint8_t>(random() % (1u << bits));
            std::vector<uint8_t> packed(PackedBytes(width, bits), 0xFF);
            const bool ink = PackLevels(levels.data(), width, bits, packed.data());
            EXPECT_EQ(ink, std::any_of(levels.begin(), levels.end(), [](uint8_t l) { return l != 0; }));
            std::vector<uint8_t> back(static_cast<size_t>(width));
            UnpackLevels(packed.data(), width, bits, back.data());
            EXPECT_EQ(back, levels) << bits << " bits, width " << width;
            const int spare = static_cast<int>(packed.size()) * 8 - width * bits;
            EXPECT_EQ(packed.back() & ((1 << spare) - 1), 0) << bits << " bits, width " << width;
        }
    }
}

}  // namespace
