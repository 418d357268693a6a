// Benchmark content: a synthetic photograph error-diffused to each plane's
// levels (dense), a page of body text in black (sparse), and blank planes.
#include "bench_content.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "raster/split_eight_planes.h"
#include "setup/mode_tables.h"

namespace robench {
namespace {

constexpr int kChannels = 5;  // C M Y K and a light black k

// Hash of a lattice point to [0, 1).
double LatticeValue(int x, int y, int seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 static_cast<uint32_t>(seed) * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return (h & 0xFFFFFF) / static_cast<double>(0x1000000);
}

// Smoothly interpolated value noise with lattice spacing `scale` pixels.
double ValueNoise(double x, double y, double scale, int seed)
{
    const double fx = x / scale, fy = y / scale;
    const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
    double tx = fx - ix, ty = fy - iy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double top = LatticeValue(ix, iy, seed) * (1 - tx) + LatticeValue(ix + 1, iy, seed) * tx;
    const double bottom = LatticeValue(ix, iy + 1, seed) * (1 - tx) + LatticeValue(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

// Ink coverages 0..1 of a photograph-like scene at page pixel (x, y): a sky
// over textured ground, a few soft objects, and fine grain.
std::array<double, kChannels> PhotoInk(double x, double y)
{
    const double u = x / kPageWidth, v = y / kPageLines;
    double r, g, b;
    const double horizon = 0.45 + 0.06 * std::sin(u * 6.0);
    if (v < horizon) {
        r = 0.45 + 0.4 * v;
        g = 0.62 + 0.3 * v;
        b = 0.95 - 0.2 * v;
        const double cloud = ValueNoise(x, y, 500, 1) * 0.7 + ValueNoise(x, y, 120, 2) * 0.3;
        const double white = std::clamp((cloud - 0.55) * 3.0, 0.0, 1.0);
        r += (1 - r) * white;
        g += (1 - g) * white;
        b += (1 - b) * white;
    } else {
        const double texture = ValueNoise(x, y, 300, 3) * 0.5 + ValueNoise(x, y, 60, 4) * 0.3 +
                               ValueNoise(x, y, 14, 5) * 0.2;
        r = 0.25 + 0.35 * texture;
        g = 0.35 + 0.3 * texture;
        b = 0.12 + 0.15 * texture;
    }
    // Soft objects: a sun, a red roof and a dark tree.
    struct Blob { double cx, cy, radius, r, g, b; };
    constexpr Blob blobs[] = {{0.8, 0.15, 0.08, 1.0, 0.95, 0.6},
                              {0.3, 0.55, 0.12, 0.75, 0.15, 0.1},
                              {0.62, 0.7, 0.15, 0.08, 0.2, 0.06}};
    for (const Blob& blob : blobs) {
        const double dx = (u - blob.cx) * kPageWidth / kPageLines, dy = v - blob.cy;
        const double weight = std::exp(-(dx * dx + dy * dy) / (blob.radius * blob.radius));
        r = r * (1 - weight) + blob.r * weight;
        g = g * (1 - weight) + blob.g * weight;
        b = b * (1 - weight) + blob.b * weight;
    }
    // Film grain, a few pixels across.
    const double grain = (ValueNoise(x, y, 3, 6) - 0.5) * 0.12;
    r = std::clamp(r + grain, 0.0, 1.0);
    g = std::clamp(g + grain, 0.0, 1.0);
    b = std::clamp(b + grain, 0.0, 1.0);
    double c = 1 - r, m = 1 - g, ye = 1 - b;
    const double k = std::max(0.0, std::min({c, m, ye}) - 0.25) / 0.75;
    c = std::max(0.0, c - 0.8 * k);
    m = std::max(0.0, m - 0.8 * k);
    ye = std::max(0.0, ye - 0.8 * k);
    // The light black carries the grey part that the full black leaves out.
    const double light = std::clamp(std::min({1 - r, 1 - g, 1 - b}) * 0.9, 0.0, 1.0) * (1 - k);
    return {c, m, ye, k, light};
}

// Writes pixel `x` of a line at `bits` bits per pixel, first pixel in the high bits.
void PutPixel(uint8_t* line, int bits, int x, int value)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (x % perByte + 1);
    line[x / perByte] = static_cast<uint8_t>(line[x / perByte] | (value << shift));
}

// The scene's ink at every pixel of the pool lines, computed once for all
// modes.  Pool lines are spread over the page so that they sample every part
// of the scene.
const std::vector<std::array<float, kChannels>>& PhotoPool()
{
    static const std::vector<std::array<float, kChannels>> photo = [] {
        std::vector<std::array<float, kChannels>> inks(static_cast<std::size_t>(kPoolLines) * kPageWidth);
        for (int row = 0; row < kPoolLines; ++row) {
            const double y = (row + 0.5) * kPageLines / kPoolLines;
            for (int x = 0; x < kPageWidth; ++x) {
                const auto ink = PhotoInk(x, y);
                auto& pixel = inks[static_cast<std::size_t>(row) * kPageWidth + static_cast<std::size_t>(x)];
                for (int c = 0; c < kChannels; ++c) pixel[c] = static_cast<float>(ink[c]);
            }
        }
        return inks;
    }();
    return photo;
}

// Floyd-Steinberg error diffusion of one plane's pool to `levels` levels.
void DiffusePhoto(PagePool* pool, int plane, int channel, int levels)
{
    const int bits = pool->bitsPerPixel[static_cast<std::size_t>(plane)];
    const auto& photo = PhotoPool();
    std::vector<double> errorThis(kPageWidth + 2, 0.0), errorNext(kPageWidth + 2, 0.0);
    for (int row = 0; row < kPoolLines; ++row) {
        uint8_t* line = pool->Line(plane, row);
        const auto* inks = &photo[static_cast<std::size_t>(row) * kPageWidth];
        std::fill(errorNext.begin(), errorNext.end(), 0.0);
        for (int x = 0; x < kPageWidth; ++x) {
            const double wanted = inks[x][static_cast<std::size_t>(channel)] * (levels - 1) +
                                  errorThis[static_cast<std::size_t>(x) + 1];
            const int level = std::clamp(static_cast<int>(std::lround(wanted)), 0, levels - 1);
            const double error = wanted - level;
            errorThis[static_cast<std::size_t>(x) + 2] += error * 7 / 16;
            errorNext[static_cast<std::size_t>(x)] += error * 3 / 16;
            errorNext[static_cast<std::size_t>(x) + 1] += error * 5 / 16;
            errorNext[static_cast<std::size_t>(x) + 2] += error / 16;
            if (level != 0) PutPixel(line, bits, x, level);
        }
        std::swap(errorThis, errorNext);
    }
}

// Body text: one text row per pool, glyph stems and bars in black, drawn
// at the darkest level the plane has.
void DrawText(PagePool* pool, int plane, int level)
{
    constexpr int kMargin = 600;       // one inch
    constexpr int kGlyphTop = 24;      // rows of the pool line that glyphs occupy
    constexpr int kGlyphBottom = 84;
    const int bits = pool->bitsPerPixel[static_cast<std::size_t>(plane)];
    std::mt19937 random(77);
    int x = kMargin;
    while (x < kPageWidth - kMargin) {
        const int letters = static_cast<int>(random() % 8) + 2;
        for (int letter = 0; letter < letters && x < kPageWidth - kMargin - 60; ++letter) {
            const int width = static_cast<int>(random() % 16) + 40;
            const int stems = static_cast<int>(random() % 3) + 1;
            const bool ascender = random() % 3 == 0;
            const bool descender = random() % 6 == 0;
            const bool bars = random() % 2 == 0;
            for (int stem = 0; stem < stems; ++stem) {
                const int left = stems == 1 ? x + width / 2 - 4 : x + stem * (width - 8) / (stems - 1);
                const int top = kGlyphTop + (ascender && stem == 0 ? 0 : 18);
                const int bottom = kGlyphBottom - (descender && stem == 0 ? 0 : 14);
                for (int row = top; row < bottom; ++row) {
                    for (int dx = 0; dx < 8; ++dx) PutPixel(pool->Line(plane, row), bits, left + dx, level);
                }
            }
            if (bars) {
                for (int row : {kGlyphTop + 18, kGlyphTop + 19, kGlyphTop + 20, kGlyphBottom - 16, kGlyphBottom - 15}) {
                    for (int dx = 0; dx < width - 8; ++dx) PutPixel(pool->Line(plane, row), bits, x + dx, level);
                }
            }
            x += width + 10;
        }
        x += 50;  // word space
    }
}

// Builds the pool of one mode and content kind.
std::unique_ptr<PagePool> BuildPool(const ModeSetup& mode, ContentKind kind)
{
    auto pool = std::make_unique<PagePool>();
    const bool split = rasterout::SelectColorMode(mode.qualityCode, mode.mediaCode, 0, 0, mode.blackMix) ==
                       rasterout::kSplitColorMode;
    std::vector<int> levels;
    for (int p = 0; p < mode.planes; ++p) {
        const int bits = rasterout::PlaneDepth(mode.qualityCode, mode.mediaCode, static_cast<int16_t>(p), 0, 0,
                                               mode.blackMix);
        const bool ternary = rasterout::PlaneTernary(mode.qualityCode, mode.mediaCode, static_cast<int16_t>(p), 0,
                                                     0, mode.blackMix) != 0;
        pool->bitsPerPixel.push_back(bits);
        pool->bytesPerLine.push_back((kPageWidth * bits + 7) / 8);
        pool->planes.emplace_back(static_cast<std::size_t>(pool->bytesPerLine.back()) * kPoolLines, uint8_t{0});
        levels.push_back(split ? rasterout::kSplitLevelCount[p] : ternary ? 3 : 1 << bits);
    }
    for (int p = 0; p < mode.planes; ++p) {
        const int channel = mode.channel[static_cast<std::size_t>(p)];
        if (kind == ContentKind::kDense) DiffusePhoto(pool.get(), p, channel, levels[static_cast<std::size_t>(p)]);
        if (kind == ContentKind::kSparse && channel == 3) DrawText(pool.get(), p, levels[static_cast<std::size_t>(p)] - 1);
    }
    pool->sourceOfLine.resize(kPageLines);
    for (int line = 0; line < kPageLines; ++line) {
        int source = line % kPoolLines;
        if (kind == ContentKind::kSparse) {
            // Top and bottom margins of an inch, and a blank text row after
            // every ten as a paragraph break.
            const int body = line - 600;
            const bool margin = body < 0 || line >= kPageLines - 600;
            const bool paragraphBreak = !margin && (body / kPoolLines) % 11 == 10;
            source = margin || paragraphBreak ? 0 : body % kPoolLines;
        }
        pool->sourceOfLine[static_cast<std::size_t>(line)] = source;
    }
    return pool;
}

}  // namespace

const char* ContentName(ContentKind kind)
{
    switch (kind) {
    case ContentKind::kDense: return "dense";
    case ContentKind::kSparse: return "sparse";
    default: return "blank";
    }
}

const std::vector<ModeSetup>& MeasuredModes()
{
    static const std::vector<ModeSetup> modes = {
        {"mode3", 0, 15, 0, 600, 4, {0, 1, 2, 3, 0, 0}},
        {"mode5", 7, 10, 1, 600, 5, {0, 1, 2, 3, 4, 0}},
        {"mode7", 51, 0, 0, 600, 4, {0, 1, 2, 3, 0, 0}},
    };
    return modes;
}

std::array<uint8_t, OUTPUT_SETTINGS_SIZE> SettingsRecordOf(const ModeSetup& mode)
{
    std::array<uint8_t, OUTPUT_SETTINGS_SIZE> record{};
    auto put = [&record](int offset, int value) {
        record[static_cast<std::size_t>(offset)] = static_cast<uint8_t>(value & 0xFF);
        record[static_cast<std::size_t>(offset) + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    };
    put(OUTPUT_SETTINGS_MEDIA_CODE, mode.mediaCode);
    put(OUTPUT_SETTINGS_QUALITY_CODE, mode.qualityCode);
    put(OUTPUT_SETTINGS_BLACK_MIX, mode.blackMix);
    put(OUTPUT_SETTINGS_RESOLUTION, mode.resolution);
    put(OUTPUT_SETTINGS_WIDTH, kPageWidth);
    return record;
}

int64_t PagePool::InputBytesPerLine() const
{
    int64_t bytes = 0;
    for (int perLine : bytesPerLine) bytes += perLine;
    return bytes;
}

void PagePool::FillLine(int32_t line, RasterLine* raster)
{
    raster->line = line;
    const int source = sourceOfLine[static_cast<std::size_t>(line)];
    for (std::size_t p = 0; p < planes.size(); ++p) {
        raster->planes[p].pixels = Line(static_cast<int>(p), source);
        raster->planes[p].start = 0;
        raster->planes[p].end = kPageWidth;
        raster->planes[p].endBlank = 0;
    }
}

PagePool& PoolFor(const ModeSetup& mode, ContentKind kind)
{
    static std::mutex guard;
    static std::map<std::pair<std::string, ContentKind>, std::unique_ptr<PagePool>> pools;
    const std::lock_guard<std::mutex> lock(guard);
    auto& slot = pools[{mode.name, kind}];
    if (!slot) slot = BuildPool(mode, kind);
    return *slot;
}

}  // namespace robench
