// The arithmetic of the halftone quality benchmark: what a patch of
// halftoned levels looks like from a distance (its tone), how grainy it is,
// whether its first rows or its side columns differ from the rest, and the
// rules a new halftoner's figures are judged by against the baseline's.
#ifndef RASTEROUT_BENCH_HALFTONE_QUALITY_METRICS_H
#define RASTEROUT_BENCH_HALFTONE_QUALITY_METRICS_H

#include <cstdint>
#include <vector>

namespace rasterout::bench {

// A rectangle of halftoned levels 0 .. levels-1, row by row, one byte a pixel.
struct LevelPatch {
    int32_t width = 0;
    int32_t height = 0;
    int levels = 2;
    std::vector<uint8_t> values;
};

// Columns x0 .. x1-1 of rows y0 .. y1-1.
struct Region {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
};

// Where the figures of a patch are taken.  The body is the patch without its
// first `bandRows` rows and its `edgeColumns` columns at either side; tone
// and granularity are taken on it, the start-up band and the edges against it.
struct PatchGeometry {
    int32_t cell = 8;         // granularity cells are cell x cell pixels
    int32_t bandRows = 16;    // rows of the start-up band, from row 0
    int32_t edgeColumns = 8;  // columns of each side edge
};

// The figures of one patch; coverages run from 0 (paper) to 1 (full ink).
struct PatchFigures {
    double tone = 0;         // mean coverage of the body
    double granularity = 0;  // standard deviation of the mean coverage of the body's cells
    double band = 0;         // mean coverage of the start-up band (body columns) minus the tone
    double leftEdge = 0;     // mean coverage of the left edge (body rows) minus the tone
    double rightEdge = 0;    // the same for the right edge
    bool allWhite = false;   // every pixel of the whole patch is level 0
    bool allSolid = false;   // every pixel of the whole patch is the top level
};

// Coverage of one pixel: level / (levels - 1).
double Coverage(int level, int levels);

// Mean coverage of the pixels of `region`; 0 for an empty region.
double MeanCoverage(const LevelPatch& patch, const Region& region);

// Population standard deviation of the mean coverages of the whole
// cell x cell squares that fit in `region`, laid from its top left corner;
// 0 when not one fits.
double CellDeviation(const LevelPatch& patch, const Region& region, int32_t cell);

// The body of a patch under `geometry` (empty when the patch is too small).
Region BodyOf(const LevelPatch& patch, const PatchGeometry& geometry);

// All the figures of a patch.
PatchFigures MeasurePatch(const LevelPatch& patch, const PatchGeometry& geometry);

// The edge figure of larger size, left or right, with its sign.
double WorseEdge(const PatchFigures& figures);

// True when every value is at least the one before it.
bool NonDecreasing(const std::vector<double>& values);

// Targets of a new halftoner, judged per patch.  The tone may be off by half
// a percent of full ink (an absolute figure: a relative one would ask the
// faintest tones, a few dots a patch, for a precision no halftoner has).
// Granularity may grow by a quarter over the baseline's, plus a little so
// that a patch the baseline prints without noise allows rounding noise.
// The start-up band and the edges may grow by half a percent of full ink.
inline constexpr double kToneTolerance = 0.005;
inline constexpr double kGranularityFactor = 1.25;
inline constexpr double kGranularitySlack = 0.001;
inline constexpr double kArtifactSlack = 0.005;

// True when the tone is within kToneTolerance of the intended coverage.
bool ToneMeetsTarget(double tone, double intended);

// True when a granularity is at most kGranularityFactor times the baseline's plus kGranularitySlack.
bool GranularityMeetsTarget(double granularity, double baseline);

// True when a band or edge figure is no larger than the baseline's plus kArtifactSlack.
bool ArtifactMeetsTarget(double figure, double baseline);

}  // namespace rasterout::bench

#endif
