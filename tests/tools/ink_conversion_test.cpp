// The host's integer color conversion against the float formulas it
// follows, plane role by plane role, from every kind of input the pages
// give it; and the span of a line it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ink_conversion.h"
#include "print_modes.h"

namespace {

using rasterout::host::AmountLine;
using rasterout::host::AmountsFromInks;
using rasterout::host::InkConverter;
using rasterout::host::InkLine;
using rasterout::host::InkRole;
using rasterout::host::InputPlane;
using rasterout::host::kInkFull;
using rasterout::host::MakeAmountLine;
using rasterout::host::MakeInkLine;
using rasterout::host::ModeFormat;

// A set of planes by their roles, as the color modes have them.
struct RoleSet {
    std::string name;
    std::vector<InkRole> roles;
};

// The planes' format: only the roles matter to the conversion.
ModeFormat FormatOf(const RoleSet& set)
{
    ModeFormat format;
    format.colorMode = 3;
    for (InkRole role : set.roles) {
        InputPlane plane;
        plane.bits = 2;
        plane.levels = 3;
        plane.role = role;
        format.inputs.push_back(plane);
    }
    return format;
}

// How far an integer amount may be from the float formula's, in units of
// 1/kInkFull: rounding once (a byte is a whole number of units), twice for
// the shares of a dark and a light ink, which double their source.
int32_t Tolerance(InkRole role)
{
    switch (role) {
    case InkRole::kDarkBlack:
    case InkRole::kLightBlack:
    case InkRole::kLightCyan:
    case InkRole::kLightMagenta: return 2;
    default: return 1;
    }
}

// RGB byte values that reach every branch: white, black, grays, one
// channel off, and the points where the dark and light shares change.
const std::vector<int> kBytes = {0, 1, 63, 127, 128, 129, 200, 254, 255};

class ConversionRoles : public ::testing::TestWithParam<RoleSet> {};

// 8-bit RGB and gray samples, light or ink-high, 16-bit samples, float
// RGB and single pixels all give the float formula's amounts.
TEST_P(ConversionRoles, FollowTheFloatFormulas)
{
    const RoleSet& set = GetParam();
    const ModeFormat format = FormatOf(set);
    const InkConverter converter(format);
    const size_t planes = set.roles.size();
    // Every combination of the byte values, one pixel each.
    std::vector<uint8_t> rgb;
    for (int r : kBytes) {
        for (int g : kBytes) {
            for (int b : kBytes) rgb.insert(rgb.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
        }
    }
    const auto width = static_cast<int32_t>(rgb.size() / 3);
    std::vector<uint16_t> words(rgb.size());
    std::vector<float> light(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        words[i] = static_cast<uint16_t>(rgb[i] * 257);
        light[i] = static_cast<float>(rgb[i]) / 255.0f;
    }
    AmountLine fromBytes = MakeAmountLine(planes, width);
    AmountLine fromWords = MakeAmountLine(planes, width);
    AmountLine fromFloats = MakeAmountLine(planes, width);
    converter.FromSamples8(rgb.data(), 3, false, width, &fromBytes);
    converter.FromSamples16(words.data(), 3, false, width, &fromWords);
    converter.FromRgb(light.data(), width, &fromFloats);
    InkLine floats = MakeInkLine(planes, width);
    converter.FromRgb(light.data(), width, &floats);
    std::vector<float> expected(planes);
    std::vector<uint16_t> pixel(planes);
    for (int32_t x = 0; x < width; ++x) {
        const float* p = &light[3 * static_cast<size_t>(x)];
        converter.Pixel(p[0], p[1], p[2], expected.data());
        converter.Pixel(p[0], p[1], p[2], pixel.data());
        for (size_t q = 0; q < planes; ++q) {
            SCOPED_TRACE("pixel " + std::to_string(rgb[3 * x]) + " " + std::to_string(rgb[3 * x + 1]) + " " +
                         std::to_string(rgb[3 * x + 2]) + ", plane " + std::to_string(q));
            const double want = expected[q] * kInkFull;
            const int32_t slack = Tolerance(set.roles[q]);
            const auto inSpan = [x](const AmountLine& line) { return x >= line.first && x < line.end; };
            const auto amountOf = [x, q, &inSpan](const AmountLine& line) {
                return inSpan(line) ? line.planes[q][static_cast<size_t>(x)] : 0;
            };
            EXPECT_NEAR(amountOf(fromBytes), want, slack);
            EXPECT_NEAR(amountOf(fromWords), want, slack + 1);
            EXPECT_NEAR(amountOf(fromFloats), want, slack + 1);
            EXPECT_NEAR(pixel[q], want, slack + 1);
            EXPECT_NEAR(floats[q][static_cast<size_t>(x)] * kInkFull, want, slack + 1);
        }
    }
    // Gray samples: as the same value on R G B, light or ink-high.
    std::vector<uint8_t> gray(kBytes.begin(), kBytes.end());
    std::vector<uint8_t> inkHigh;
    for (uint8_t value : gray) inkHigh.push_back(static_cast<uint8_t>(255 - value));
    const auto grays = static_cast<int32_t>(gray.size());
    AmountLine fromGray = MakeAmountLine(planes, grays);
    AmountLine fromInkHigh = MakeAmountLine(planes, grays);
    converter.FromSamples8(gray.data(), 1, false, grays, &fromGray);
    converter.FromSamples8(inkHigh.data(), 1, true, grays, &fromInkHigh);
    for (int32_t x = 0; x < grays; ++x) {
        const float value = static_cast<float>(gray[static_cast<size_t>(x)]) / 255.0f;
        converter.Pixel(value, value, value, expected.data());
        for (size_t q = 0; q < planes; ++q) {
            SCOPED_TRACE("gray " + std::to_string(gray[static_cast<size_t>(x)]) + ", plane " + std::to_string(q));
            const bool light = x >= fromGray.first && x < fromGray.end;
            const bool high = x >= fromInkHigh.first && x < fromInkHigh.end;
            EXPECT_NEAR(light ? fromGray.planes[q][static_cast<size_t>(x)] : 0, expected[q] * kInkFull, Tolerance(set.roles[q]));
            EXPECT_NEAR(high ? fromInkHigh.planes[q][static_cast<size_t>(x)] : 0, expected[q] * kInkFull, Tolerance(set.roles[q]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConversionRoles,
    ::testing::Values(
        RoleSet{"BlackTakesGray", {InkRole::kCyan, InkRole::kMagenta, InkRole::kYellow, InkRole::kBlack}},
        RoleSet{"BlackAlone", {InkRole::kBlack}},
        RoleSet{"DarkAndLightBlack",
                {InkRole::kCyan, InkRole::kMagenta, InkRole::kYellow, InkRole::kDarkBlack, InkRole::kLightBlack}},
        RoleSet{"DarkAndLightColors", {InkRole::kCyan, InkRole::kLightCyan, InkRole::kMagenta, InkRole::kLightMagenta,
                                       InkRole::kYellow, InkRole::kBlack}}),
    [](const ::testing::TestParamInfo<RoleSet>& info) { return info.param.name; });

// The span of a line covers its pixels that are not paper white and no
// more, in every kind of input; a white line has an empty span.
TEST(ConversionSpan, LeavesOutPaperWhiteAtTheEnds)
{
    const ModeFormat format = FormatOf({"", {InkRole::kCyan, InkRole::kMagenta, InkRole::kYellow, InkRole::kBlack}});
    const InkConverter converter(format);
    const int32_t width = 41;
    struct Marks {
        int32_t first;
        int32_t last;  // -1: a white line
    };
    for (const Marks marks : {Marks{0, 40}, Marks{3, 3}, Marks{17, 33}, Marks{0, -1}, Marks{40, 40}, Marks{9, 38}}) {
        SCOPED_TRACE(std::to_string(marks.first) + " .. " + std::to_string(marks.last));
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(width), 255);
        std::vector<uint8_t> gray(static_cast<size_t>(width), 0);  // ink-high
        std::vector<uint16_t> words(3 * static_cast<size_t>(width), 65535);
        if (marks.last >= 0) {
            for (const int32_t x : {marks.first, marks.last}) {
                rgb[3 * static_cast<size_t>(x) + 1] = 254;  // one channel a step off white
                gray[static_cast<size_t>(x)] = 1;
                words[3 * static_cast<size_t>(x) + 2] = 65000;
            }
        }
        const int32_t first = marks.last >= 0 ? marks.first : 0;
        const int32_t end = marks.last >= 0 ? marks.last + 1 : 0;
        AmountLine line = MakeAmountLine(4, width);
        converter.FromSamples8(rgb.data(), 3, false, width, &line);
        EXPECT_EQ(line.end - line.first, end - first);
        if (end > first) {
            EXPECT_EQ(line.first, first);
        }
        converter.FromSamples8(gray.data(), 1, true, width, &line);
        EXPECT_EQ(line.end - line.first, end - first);
        if (end > first) {
            EXPECT_EQ(line.first, first);
        }
        converter.FromSamples16(words.data(), 3, false, width, &line);
        EXPECT_EQ(line.end - line.first, end - first);
        if (end > first) {
            EXPECT_EQ(line.first, first);
        }
    }
}

// Float amounts land on the nearest unit; none, full ink and whatever
// lies beyond them stay exact.
TEST(AmountsFromInks, RoundsAndClamps)
{
    InkLine inks = MakeInkLine(1, 7);
    inks[0] = {0.0f, 1.0f, 0.5f, -0.25f, 1.5f, std::nanf(""), 1.0f / 3.0f};
    AmountLine line = MakeAmountLine(1, 7);
    AmountsFromInks(inks, 7, &line);
    EXPECT_EQ(line.first, 0);
    EXPECT_EQ(line.end, 7);
    const auto unit = [](int32_t amount) { return static_cast<uint16_t>(amount); };
    const std::vector<uint16_t> expected = {0, unit(kInkFull), unit(kInkFull / 2), 0, unit(kInkFull), 0, unit(kInkFull / 3)};
    EXPECT_EQ(line.planes[0], expected);
}

}  // namespace
