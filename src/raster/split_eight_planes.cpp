// The eight-plane split.  Each output plane converts a whole input byte (two
// 4-bit pixels) through a 256-entry table made at compile time from its level
// table: one output byte on the 4-bit planes, one nibble on the 2-bit planes.
#include "raster/split_eight_planes.h"

#include <array>
#include <algorithm>

#include "raster/ink_range.h"
#include "raster/take_line.h"

namespace rasterout {
namespace {

constexpr uint8_t kLevelsCyanFirst[10] = {0, 0, 1, 3, 3, 6, 6, 4, 9, 9};
constexpr uint8_t kLevelsMagentaFirst[10] = {0, 1, 1, 1, 3, 3, 6, 9, 8, 11};
constexpr uint8_t kLevelsYellowBlackFirst[8] = {0, 1, 2, 2, 2, 3, 3, 3};
constexpr uint8_t kLevelsYellowBlackSecond[8] = {0, 0, 0, 1, 2, 1, 2, 3};

constexpr const uint8_t* kSplitLevels[8] = {kLevelsCyanFirst,        kLevelsMagentaFirst,
                                            kLevelsYellowBlackFirst, kLevelsYellowBlackFirst,
                                            kLevelsMagentaFirst,     kLevelsCyanFirst,
                                            kLevelsYellowBlackSecond, kLevelsYellowBlackSecond};

constexpr int16_t kSplitShift[8] = {1, 1, 2, 2, 1, 1, 2, 2};

// Output value of input level `level` on output plane `plane`.
constexpr uint8_t LevelValue(int plane, int level)
{
    const int index = level < kSplitLevelCount[plane] ? level : 0;
    return static_cast<uint8_t>(kSplitLevels[plane][index] & kShiftMask[kSplitShift[plane]]);
}

// For every output plane and input byte: the two converted pixels, packed
// at the plane's depth in the low bits (8 bits on 4-bit planes, 4 on 2-bit).
constexpr std::array<std::array<uint8_t, 256>, 8> BuildByteTables()
{
    std::array<std::array<uint8_t, 256>, 8> tables{};
    for (int plane = 0; plane < 8; ++plane) {
        const int bits = 8 >> kSplitShift[plane];
        for (int byte = 0; byte < 256; ++byte) {
            const int high = LevelValue(plane, byte >> 4);
            const int low = LevelValue(plane, byte & 0x0F);
            tables[static_cast<std::size_t>(plane)][static_cast<std::size_t>(byte)] =
                static_cast<uint8_t>((high << bits) | low);
        }
    }
    return tables;
}

constexpr std::array<std::array<uint8_t, 256>, 8> kByteTables = BuildByteTables();

// Input byte `index` with the pixels outside the valid span cleared.
struct SpanMasks {
    int32_t firstByte;
    uint8_t firstMask;
    int32_t lastByte;
    uint8_t lastMask;
};

// Reads input byte `index` through the span masks.
inline uint8_t MaskedByte(const uint8_t* input, int32_t index, const SpanMasks& masks)
{
    uint8_t byte = input[index];
    if (index == masks.firstByte) byte = static_cast<uint8_t>(byte & masks.firstMask);
    if (index == masks.lastByte) byte = static_cast<uint8_t>(byte & masks.lastMask);
    return byte;
}

// Converts `inputBytes` input bytes into output plane `plane`'s buffer and
// returns the number of output bytes written.
int32_t ConvertPlane(const uint8_t* input, int32_t inputBytes, const SpanMasks& masks, int plane, uint8_t* output)
{
    const std::array<uint8_t, 256>& table = kByteTables[static_cast<std::size_t>(plane)];
    if (kSplitShift[plane] == 1) {
        for (int32_t i = 0; i < inputBytes; ++i) output[i] = table[MaskedByte(input, i, masks)];
        return inputBytes;
    }
    const int32_t outputBytes = (inputBytes + 1) / 2;
    for (int32_t m = 0; m < outputBytes; ++m) {
        const int32_t i = 2 * m;
        const uint8_t high = table[MaskedByte(input, i, masks)];
        const uint8_t low = i + 1 < inputBytes ? table[MaskedByte(input, i + 1, masks)] : uint8_t{0};
        output[m] = static_cast<uint8_t>((high << 4) | low);
    }
    return outputBytes;
}

}  // namespace

const uint8_t* SplitLevels(int plane)
{
    return kSplitLevels[plane];
}

void SplitEightPlanes(OutputContext* context, const RasterLine* line)
{
    for (int i = 0; i < context->inputPlanes; ++i) {
        const PlaneLine& host = line->planes[i];
        const int targets[2] = {i, i + 4};
        for (int j : targets) {
            PlaneLine& view = context->views[j];
            view.end = host.end;
            view.start = host.start;
            view.endBlank = host.endBlank;
            SetLinePosition(&context->planes[j].current, line->line, context->linesPerBlock);
        }
        if (host.pixels == nullptr || host.start == host.end) {
            for (int j : targets) SetBlankLine(&context->planes[j].current);
            continue;
        }
        const int16_t shift = context->planes[i].pixelShift;
        const int bits = 8 >> shift;
        const int32_t pixelMask = (1 << shift) - 1;
        const int32_t validEnd = static_cast<int32_t>(host.end) - host.endBlank;

        // The host's bytes: edge bytes of the inked span cleared outside it,
        // bytes wholly before the span cleared.
        int16_t clipStart = host.start;
        int16_t clipCount = static_cast<int16_t>(validEnd - host.start);
        uint8_t edges[2];
        if (ClipEdges(host.pixels, static_cast<int16_t>(bits), &clipStart, &clipCount, edges) == 0) {
            if (edges[0] != 0) host.pixels[clipStart] = edges[0];
            if (edges[1] != 0) host.pixels[clipStart + clipCount + 1] = edges[1];
        }
        ZeroFill(host.pixels, static_cast<int32_t>(host.start) >> shift);

        const int32_t inputBytes = ((validEnd - 1) >> shift) + 1;
        SpanMasks masks{};
        masks.firstByte = static_cast<int32_t>(host.start) >> shift;
        masks.firstMask = static_cast<uint8_t>(0xFF >> (bits * (host.start & pixelMask)));
        masks.lastByte = (validEnd - 1) >> shift;
        masks.lastMask = (validEnd & pixelMask) != 0
                             ? static_cast<uint8_t>(0xFF << (8 - bits * (validEnd & pixelMask)))
                             : uint8_t{0xFF};
        const bool emptySpan = validEnd <= host.start;

        for (int j : targets) {
            PlaneState& plane = context->planes[j];
            PlaneLine& view = context->views[j];
            const int32_t outputBytes =
                emptySpan ? 0 : ConvertPlane(host.pixels, inputBytes, masks, j, view.pixels);
            const int32_t pixelsPerByte = 1 << plane.outputShift;
            // A view end of 32,768 pixels would not fit; its last byte is the same at 32,767.
            view.start = 0;
            view.endBlank = 0;
            view.end = static_cast<int16_t>(std::min<int32_t>(outputBytes * pixelsPerByte, 32767));
            if (outputBytes == 0) {
                SetBlankLine(&plane.current);
                continue;
            }
            plane.current.inkFlag =
                FindInkBytes(view.pixels, 0, outputBytes - 1, &plane.current.firstByte, &plane.current.lastByte);
        }
    }
}

}  // namespace rasterout
