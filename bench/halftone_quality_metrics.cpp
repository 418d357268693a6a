// Tone, granularity, start-up band and edge figures of halftoned patches.
#include "halftone_quality_metrics.h"

#include <algorithm>
#include <cmath>

namespace rasterout::bench {
namespace {

// The region cut to the patch's own rows and columns.
Region Clipped(const LevelPatch& patch, const Region& region)
{
    // Each corner is clamped into the patch. A region reaching past the patch shrinks, and one
    // wholly outside it ends with x1 <= x0 or y1 <= y0, which callers treat as empty.
    return {std::clamp(region.x0, 0, patch.width), std::clamp(region.y0, 0, patch.height),
            std::clamp(region.x1, 0, patch.width), std::clamp(region.y1, 0, patch.height)};
}

// True when every pixel of the patch has `level`.
bool AllAt(const LevelPatch& patch, int level)
{
    // An empty patch counts as at no level, so both allWhite and allSolid are false for it.
    return !patch.values.empty() &&
           std::all_of(patch.values.begin(), patch.values.end(), [level](uint8_t value) { return value == level; });
}

}  // namespace

double Coverage(int level, int levels)
{
    // With fewer than 2 levels there is no ink step, so the coverage is 0. For example, level 2 of
    // 5 levels gives 2 / 4 = 0.5.
    return levels > 1 ? static_cast<double>(level) / static_cast<double>(levels - 1) : 0.0;
}

double MeanCoverage(const LevelPatch& patch, const Region& region)
{
    const Region area = Clipped(patch, region);
    if (area.x1 <= area.x0 || area.y1 <= area.y0) return 0.0;
    // Levels are summed as integers, so the mean is exact however large the region.
    int64_t sum = 0;
    for (int32_t y = area.y0; y < area.y1; ++y) {
        // The row offset is computed in size_t, so y * width cannot overflow int32_t.
        const uint8_t* row = patch.values.data() + static_cast<size_t>(y) * static_cast<size_t>(patch.width);
        for (int32_t x = area.x0; x < area.x1; ++x) sum += row[x];
    }
    const double pixels = static_cast<double>(area.x1 - area.x0) * static_cast<double>(area.y1 - area.y0);
    // Coverage(1, levels) is one level step, so the level sum times the step, over the pixel
    // count, gives the mean. For example, 2 levels and 4 pixels summing to 1 give 0.25.
    return Coverage(1, patch.levels) * static_cast<double>(sum) / pixels;
}

double CellDeviation(const LevelPatch& patch, const Region& region, int32_t cell)
{
    const Region area = Clipped(patch, region);
    // A cell of zero or less yields 0 instead of dividing by it.
    if (cell <= 0) return 0.0;
    // Integer division drops partial cells: a 20-pixel-wide region with cell 8 gives 2 columns and
    // leaves 4 pixels unused.
    const int32_t across = (area.x1 - area.x0) / cell;
    const int32_t down = (area.y1 - area.y0) / cell;
    if (across <= 0 || down <= 0) return 0.0;
    std::vector<double> means;
    means.reserve(static_cast<size_t>(across) * static_cast<size_t>(down));
    for (int32_t row = 0; row < down; ++row) {
        for (int32_t column = 0; column < across; ++column) {
            const int32_t x = area.x0 + column * cell;
            const int32_t y = area.y0 + row * cell;
            means.push_back(MeanCoverage(patch, {x, y, x + cell, y + cell}));
        }
    }
    double total = 0;
    for (double mean : means) total += mean;
    const double average = total / static_cast<double>(means.size());
    double squares = 0;
    for (double mean : means) squares += (mean - average) * (mean - average);
    // The variance divides by the cell count, not by count - 1, so a region of identical cells
    // gives exactly 0.
    return std::sqrt(squares / static_cast<double>(means.size()));
}

Region BodyOf(const LevelPatch& patch, const PatchGeometry& geometry)
{
    // For example, a 64 x 64 patch under the default geometry has columns 8..55 and rows 16..63 as
    // its body.
    const Region body{geometry.edgeColumns, geometry.bandRows, patch.width - geometry.edgeColumns, patch.height};
    // An empty body comes back as an all-zero Region, so the tone and granularity of a too-small
    // patch are 0.
    if (body.x1 <= body.x0 || body.y1 <= body.y0) return {};
    return body;
}

PatchFigures MeasurePatch(const LevelPatch& patch, const PatchGeometry& geometry)
{
    PatchFigures figures;
    const Region body = BodyOf(patch, geometry);
    figures.tone = MeanCoverage(patch, body);
    figures.granularity = CellDeviation(patch, body, geometry.cell);
    if (body.x1 > body.x0) {
        // The band spans only the body's columns, so the corner pixels belong to neither the band
        // nor the edges. A positive band means the start-up rows are darker than the body.
        figures.band = MeanCoverage(patch, {body.x0, 0, body.x1, body.y0}) - figures.tone;
        figures.leftEdge = MeanCoverage(patch, {0, body.y0, body.x0, body.y1}) - figures.tone;
        figures.rightEdge = MeanCoverage(patch, {body.x1, body.y0, patch.width, body.y1}) - figures.tone;
    }
    // These two flags look at the whole patch, band and edges included.
    figures.allWhite = AllAt(patch, 0);
    figures.allSolid = AllAt(patch, patch.levels - 1);
    return figures;
}

double WorseEdge(const PatchFigures& figures)
{
    // A tie goes to the left edge. The sign is kept, so the result still tells a light edge from a
    // dark one.
    return std::fabs(figures.rightEdge) > std::fabs(figures.leftEdge) ? figures.rightEdge : figures.leftEdge;
}

bool NonDecreasing(const std::vector<double>& values)
{
    // With the default less-than comparison, equal neighbours pass, and an empty or one-value list
    // is true.
    return std::is_sorted(values.begin(), values.end());
}

bool ToneMeetsTarget(double tone, double intended)
{
    return std::fabs(tone - intended) <= kToneTolerance;
}

bool GranularityMeetsTarget(double granularity, double baseline)
{
    // For example, a baseline of 0.04 allows up to 0.051, and a baseline of 0 allows 0.001.
    return granularity <= kGranularityFactor * baseline + kGranularitySlack;
}

bool ArtifactMeetsTarget(double figure, double baseline)
{
    // Only magnitudes are compared, so the sign may flip: a baseline band of -0.01 accepts any
    // figure from -0.015 to 0.015.
    return std::fabs(figure) <= std::fabs(baseline) + kArtifactSlack;
}

}  // namespace rasterout::bench
