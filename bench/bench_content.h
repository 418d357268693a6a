// Input content of the benchmarks: the settings of the three measured color
// modes and, for each content kind, a pool of distinct halftoned lines per
// input plane that a whole page cycles through.
#ifndef RASTEROUT_BENCH_BENCH_CONTENT_H
#define RASTEROUT_BENCH_BENCH_CONTENT_H

#include <array>
#include <cstdint>
#include <vector>

#include "rasterout/rasterout.h"

namespace robench {

// An A4 page at 600 dots per inch.
inline constexpr int kPageWidth = 4960;
inline constexpr int kPageLines = 7016;
// Distinct lines per plane; a page repeats them, so the host's data stays as
// warm in the caches as a halftoner's freshly written lines would be.
inline constexpr int kPoolLines = 128;

enum class ContentKind { kDense, kSparse, kBlank };

inline constexpr std::array<ContentKind, 3> kContentKinds = {ContentKind::kDense, ContentKind::kSparse,
                                                             ContentKind::kBlank};

// "dense", "sparse" or "blank".
const char* ContentName(ContentKind kind);

// One measured color mode: the settings that select it and the ink each
// input plane carries.
struct ModeSetup {
    const char* name;
    int16_t mediaCode;
    int16_t qualityCode;
    int16_t blackMix;
    int16_t resolution;
    int planes;
    std::array<int, OUTPUT_MAX_INPUT_PLANES> channel;  // ink of each input plane: C M Y K k = 0 1 2 3 4
};

// Color mode 3 (1-bit C M Y K), 5 (three-level C M k, 1-bit Y K) and 7 (4-bit C M Y K).
const std::vector<ModeSetup>& MeasuredModes();

// The host's 389-byte settings record for a mode at the page width.
std::array<uint8_t, OUTPUT_SETTINGS_SIZE> SettingsRecordOf(const ModeSetup& mode);

// The input planes of one content kind in one mode.
struct PagePool {
    std::vector<int> bitsPerPixel;             // per input plane, as the host supplies it
    std::vector<int> bytesPerLine;             // per input plane
    std::vector<std::vector<uint8_t>> planes;  // per input plane: kPoolLines lines back to back
    std::vector<int> sourceOfLine;             // page line -> pool line

    // Byte 0 of pool line `poolLine` of input plane `plane`.
    uint8_t* Line(int plane, int poolLine)
    {
        return planes[static_cast<std::size_t>(plane)].data() +
               static_cast<std::size_t>(poolLine) * static_cast<std::size_t>(bytesPerLine[static_cast<std::size_t>(plane)]);
    }
    // Input plane bytes of one page line, every plane counted in full.
    int64_t InputBytesPerLine() const;
    // Points a raster line at the pool line shown on page line `line`, every
    // plane's span covering the whole width.
    void FillLine(int32_t line, RasterLine* raster);
};

// The pool of a mode and content kind, built on first use and kept.
PagePool& PoolFor(const ModeSetup& mode, ContentKind kind);

// Registers the line coder cases and their references.
void RegisterCoderBenchmarks();

// Registers the whole-page cases, their memcpy references and the two-thread case.
void RegisterPageBenchmarks();

}  // namespace robench

#endif
