// The arithmetic of the halftone quality benchmark on small patches drawn
// here, whose figures are worked out by hand: pixel coverage at every depth,
// region means, the standard deviation of cell means, the body, band and
// edge figures of a patch, and the rules a new halftoner is judged by.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "halftone_quality_metrics.h"

namespace {

using rasterout::bench::ArtifactMeetsTarget;
using rasterout::bench::BodyOf;
using rasterout::bench::CellDeviation;
using rasterout::bench::Coverage;
using rasterout::bench::GranularityMeetsTarget;
using rasterout::bench::LevelPatch;
using rasterout::bench::MeanCoverage;
using rasterout::bench::MeasurePatch;
using rasterout::bench::NonDecreasing;
using rasterout::bench::PatchGeometry;
using rasterout::bench::Region;
using rasterout::bench::ToneMeetsTarget;
using rasterout::bench::WorseEdge;

constexpr double kExact = 1e-12;

// The level of pixel (x, y) of a drawn patch.
using Painter = std::function<int(int32_t x, int32_t y)>;

// A patch of `width` x `height` pixels of `levels` levels, painted pixel by pixel.
LevelPatch Draw(int32_t width, int32_t height, int levels, const Painter& paint)
{
    LevelPatch patch{width, height, levels, {}};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) patch.values.push_back(static_cast<uint8_t>(paint(x, y)));
    }
    return patch;
}

// Level 1 on the dark squares of a one-pixel checkerboard.
int Checker(int32_t x, int32_t y)
{
    return (x + y) % 2;
}

// ---------------------------------------------------------------------------
// Coverage of a pixel at every depth.

struct CoverageCase {
    int level;
    int levels;
    double coverage;
};

class PixelCoverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(PixelCoverage, IsTheLevelOverTheTopLevel)
{
    const CoverageCase& c = GetParam();
    EXPECT_NEAR(Coverage(c.level, c.levels), c.coverage, kExact);
}

INSTANTIATE_TEST_SUITE_P(Depths, PixelCoverage,
                         ::testing::Values(CoverageCase{0, 2, 0.0}, CoverageCase{1, 2, 1.0}, CoverageCase{1, 3, 0.5},
                                           CoverageCase{2, 3, 1.0}, CoverageCase{1, 4, 1.0 / 3.0},
                                           CoverageCase{3, 4, 1.0}, CoverageCase{5, 16, 1.0 / 3.0},
                                           CoverageCase{15, 16, 1.0}));

// ---------------------------------------------------------------------------
// Region means and the spread of cell means.

struct RegionCase {
    const char* name;
    LevelPatch patch;
    Region region;
    int32_t cell;
    double mean;       // MeanCoverage of the region
    double deviation;  // CellDeviation of the region
};

// Cases print as their names in failure messages.
void PrintTo(const RegionCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegionFigures : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionFigures, MeanAndCellDeviation)
{
    const RegionCase& c = GetParam();
    EXPECT_NEAR(MeanCoverage(c.patch, c.region), c.mean, kExact);
    EXPECT_NEAR(CellDeviation(c.patch, c.region, c.cell), c.deviation, kExact);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, RegionFigures,
    ::testing::Values(
        // Four 8x8 cells, the left two full and the right two empty: cell
        // means 1 0 1 0, spread 0.5 around their mean 0.5.
        RegionCase{"HalfInked", Draw(16, 16, 2, [](int32_t x, int32_t) { return x < 8 ? 1 : 0; }), {0, 0, 16, 16}, 8,
                   0.5, 0.5},
        // A fine checkerboard is grainless at cell size.
        RegionCase{"Checkerboard", Draw(16, 8, 2, Checker), {0, 0, 16, 8}, 8, 0.5, 0.0},
        // The middle level of three is half coverage everywhere.
        RegionCase{"ThreeLevelMiddle", Draw(16, 16, 3, [](int32_t, int32_t) { return 1; }), {0, 0, 16, 16}, 8, 0.5,
                   0.0},
        // Cells of levels 15 and 5 of 16: means 1 and 1/3, spread 1/3.
        RegionCase{"SixteenLevels", Draw(16, 8, 16, [](int32_t x, int32_t) { return x < 8 ? 15 : 5; }),
                   {0, 0, 16, 8}, 8, 2.0 / 3.0, 1.0 / 3.0},
        // Columns past the last whole cell count in the mean, not in the cells.
        RegionCase{"PartialCellLeftOut", Draw(12, 8, 2, [](int32_t x, int32_t) { return x >= 8 ? 1 : 0; }),
                   {0, 0, 12, 8}, 8, 4.0 / 12.0, 0.0},
        // Cells are laid from the region's corner, not the patch's: from
        // column 4 the first cell holds half ink, the second none.
        RegionCase{"CellsFromRegionCorner", Draw(24, 8, 2, [](int32_t x, int32_t) { return x < 8 ? 1 : 0; }),
                   {4, 0, 20, 8}, 8, 0.25, 0.25},
        // A region reaching past the patch is cut to it.
        RegionCase{"ClippedRegion", Draw(8, 8, 2, [](int32_t x, int32_t) { return x < 2 ? 1 : 0; }),
                   {-8, -8, 100, 100}, 8, 0.25, 0.0},
        // An empty region, or one too small for a cell, gives zeros.
        RegionCase{"EmptyRegion", Draw(8, 8, 2, Checker), {4, 4, 4, 8}, 8, 0.0, 0.0},
        RegionCase{"SmallerThanACell", Draw(8, 8, 2, [](int32_t, int32_t) { return 1; }), {0, 0, 7, 8}, 8, 1.0,
                   0.0}),
    [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The figures of whole patches under the benchmark's own geometry: cells of
// 8, a band of 16 rows, edges of 8 columns.  A 32 x 32 patch has a 16 x 16
// body (columns 8..23, rows 16..31) of four cells.

struct PatchCase {
    const char* name;
    LevelPatch patch;
    double tone;
    double granularity;
    double band;
    double leftEdge;
    double rightEdge;
    double worseEdge;
    bool allWhite;
    bool allSolid;
};

// Cases print as their names in failure messages.
void PrintTo(const PatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class WholePatches : public ::testing::TestWithParam<PatchCase> {};

TEST_P(WholePatches, BodyBandAndEdges)
{
    const PatchCase& c = GetParam();
    const auto figures = MeasurePatch(c.patch, PatchGeometry{});
    EXPECT_NEAR(figures.tone, c.tone, kExact);
    EXPECT_NEAR(figures.granularity, c.granularity, kExact);
    EXPECT_NEAR(figures.band, c.band, kExact);
    EXPECT_NEAR(figures.leftEdge, c.leftEdge, kExact);
    EXPECT_NEAR(figures.rightEdge, c.rightEdge, kExact);
    EXPECT_NEAR(WorseEdge(figures), c.worseEdge, kExact);
    EXPECT_EQ(figures.allWhite, c.allWhite);
    EXPECT_EQ(figures.allSolid, c.allSolid);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, WholePatches,
    ::testing::Values(
        PatchCase{"PaperWhite", Draw(32, 32, 2, [](int32_t, int32_t) { return 0; }), 0, 0, 0, 0, 0, 0, true, false},
        PatchCase{"SolidThreeLevel", Draw(32, 32, 3, [](int32_t, int32_t) { return 2; }), 1, 0, 0, 0, 0, 0, false,
                  true},
        // One stray dot spoils exact white; 1 of 256 body pixels, all in one
        // of four cells (means 1/64, 0, 0, 0: spread sqrt(3)/256).
        PatchCase{"OneDotInTheBody", Draw(32, 32, 2, [](int32_t x, int32_t y) { return x == 8 && y == 16 ? 1 : 0; }),
                  1.0 / 256.0, std::sqrt(3.0) / 256.0, -1.0 / 256.0, -1.0 / 256.0, -1.0 / 256.0, -1.0 / 256.0, false,
                  false},
        // A checkerboard whose first 16 rows are empty: the start-up band is
        // the whole tone short; the edges match the body.
        PatchCase{"EmptyStartUpBand", Draw(32, 32, 2, [](int32_t x, int32_t y) { return y < 16 ? 0 : Checker(x, y); }),
                  0.5, 0, -0.5, 0, 0, 0, false, false},
        // Ink only in the first 16 rows: the band is full ink, and the
        // edges, taken on the body's rows, see none of it.
        PatchCase{"HeavyBandOnly", Draw(32, 32, 2, [](int32_t, int32_t y) { return y < 16 ? 1 : 0; }), 0, 0, 1, 0, 0,
                  0, false, false},
        // A full left edge and a quarter-full right edge beside a half-toned
        // body: the left one is the worse.
        PatchCase{"WormyEdges",
                  Draw(32, 32, 2,
                       [](int32_t x, int32_t y) {
                           if (x < 8) return 1;
                           if (x >= 24) return x % 4 == 0 ? 1 : 0;
                           return Checker(x, y);
                       }),
                  0.5, 0, 0, 0.5, -0.25, 0.5, false, false},
        // An empty right edge, worse than a heavy left one, keeps its sign.
        PatchCase{"EmptyRightEdge",
                  Draw(32, 32, 3,
                       [](int32_t x, int32_t) {
                           if (x >= 24) return 0;
                           if (x < 8) return x < 4 ? 2 : 1;
                           return 1;
                       }),
                  0.5, 0, 0, 0.25, -0.5, -0.5, false, false}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// A patch no wider than its two edges, or no taller than its band, has no body.
TEST(PatchBody, TooSmallForTheGeometryIsEmpty)
{
    const PatchGeometry geometry;
    for (const auto& [width, height] : {std::pair{16, 64}, std::pair{64, 16}, std::pair{0, 0}}) {
        const LevelPatch patch = Draw(width, height, 2, [](int32_t, int32_t) { return 1; });
        const Region body = BodyOf(patch, geometry);
        EXPECT_EQ(body.x1 - body.x0, 0) << width << " x " << height;
        EXPECT_EQ(MeasurePatch(patch, geometry).tone, 0.0) << width << " x " << height;
    }
}

// ---------------------------------------------------------------------------
// The rules a new halftoner's figures are judged by.

struct RuleCase {
    const char* name;
    std::function<bool()> rule;
    bool met;
};

// Cases print as their names in failure messages.
void PrintTo(const RuleCase& c, std::ostream* out)
{
    *out << c.name;
}

class TargetRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TargetRules, MetOrNot)
{
    EXPECT_EQ(GetParam().rule(), GetParam().met);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TargetRules,
    ::testing::Values(
        RuleCase{"ToneJustWithin", [] { return ToneMeetsTarget(0.5049, 0.5); }, true},
        RuleCase{"ToneTooLight", [] { return ToneMeetsTarget(0.4949, 0.5); }, false},
        RuleCase{"ToneTooDark", [] { return ToneMeetsTarget(0.0061, 0.001); }, false},
        RuleCase{"GrainAtTheFactor", [] { return GranularityMeetsTarget(0.0125, 0.0100); }, true},
        RuleCase{"GrainOverTheFactor", [] { return GranularityMeetsTarget(0.0137, 0.0100); }, false},
        // A noiseless baseline patch allows only rounding noise.
        RuleCase{"GrainOnNoiselessBaseline", [] { return GranularityMeetsTarget(0.0009, 0.0); }, true},
        RuleCase{"GrainWhereBaselineHasNone", [] { return GranularityMeetsTarget(0.0020, 0.0); }, false},
        // Band and edge figures are judged by size, either sign.
        RuleCase{"BandOppositeSignSameSize", [] { return ArtifactMeetsTarget(0.0150, -0.0150); }, true},
        RuleCase{"BandWorseBySlack", [] { return ArtifactMeetsTarget(-0.0199, -0.0150); }, true},
        RuleCase{"BandWorseThanSlack", [] { return ArtifactMeetsTarget(-0.0210, -0.0150); }, false},
        RuleCase{"FlatTonesAreMonotonic", [] { return NonDecreasing({0.0, 0.25, 0.25, 1.0}); }, true},
        RuleCase{"ToneReversal", [] { return NonDecreasing({0.0, 0.3, 0.29, 1.0}); }, false},
        RuleCase{"NoTonesAreMonotonic", [] { return NonDecreasing({}); }, true}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

}  // namespace
