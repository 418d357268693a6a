// The eight-plane split.  Each output plane converts a whole input byte (two
// 4-bit pixels) through a 256-entry table made at compile time from its level
// table: one output byte on the 4-bit planes, one nibble on the 2-bit planes.
// Only the input bytes that hold the inked span are converted, both output
// planes of an input in one pass; the rest of each output line is cleared.
#include "raster/split_eight_planes.h"

#include <array>
#include <algorithm>
#include <cstring>

#include "context/pixel_shift.h"
#include "platform/cpu_features.h"
#include "raster/ink_range.h"
#include "raster/load_word.h"
#include "raster/span_ink.h"
#include "raster/split_eight_planes_avx2.h"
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

// Output value of input level `level` on output plane `plane`.
constexpr uint8_t LevelValue(int plane, int level)
{
    const int index = level < kSplitLevelCount[plane] ? level : 0;
    return static_cast<uint8_t>(kSplitLevels[plane][index] & kShiftMask[kSplitOutputShift[plane]]);
}

// For every output plane and input byte: the two converted pixels, packed
// at the plane's depth in the low bits (8 bits on 4-bit planes, 4 on 2-bit).
constexpr std::array<std::array<uint8_t, 256>, 8> BuildByteTables()
{
    std::array<std::array<uint8_t, 256>, 8> tables{};
    for (int plane = 0; plane < 8; ++plane) {
        const int bits = 8 >> kSplitOutputShift[plane];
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

// Level 0 converts to 0 on every plane, so the first 16 entries of a byte
// table are the plane's level table, which the shuffles of the wide path use.
constexpr bool LevelZeroIsBlank()
{
    for (const auto& table : kByteTables) {
        if (table[0] != 0) return false;
    }
    return true;
}
static_assert(LevelZeroIsBlank(), "the shuffle path needs level 0 to convert to 0");

// The bytes of the valid span that lie in a partial first or last byte, and
// the masks that clear their pixels outside the span.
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

// The input bytes that may convert to anything but 0: bytes `from` to `to`
// (within the valid span's bytes); every other byte of the line reads as 0.
struct InkBytes {
    int32_t from;
    int32_t to;
};

// Input byte `index` as the conversion sees it.
inline uint32_t InputByte(const uint8_t* input, int32_t index, const InkBytes& ink, const SpanMasks& masks)
{
    if (index < ink.from || index > ink.to) return 0;
    return MaskedByte(input, index, masks);
}

// Converts the inked bytes for two 4-bit output planes at once: output byte
// i comes from input byte i.  Writes output bytes ink.from to ink.to.
void ConvertWide(int16_t simdPath, const uint8_t* input, const InkBytes& ink, const SpanMasks& masks,
                 const uint8_t* table0, const uint8_t* table1, uint8_t* out0, uint8_t* out1)
{
    uint32_t byte = MaskedByte(input, ink.from, masks);
    out0[ink.from] = table0[byte];
    out1[ink.from] = table1[byte];
    if (ink.to == ink.from) return;
    // Bytes strictly between the ends are inside the valid span: no masks.
    int32_t i = ink.from + 1;
    if (simdPath >= kSimdAvx2) i = ConvertWideAvx2(input, i, ink.to, table0, table1, out0, out1);
    while (i + 8 <= ink.to) {
        // Eight input bytes are read into a local copy, which the output
        // stores cannot alias.
        uint8_t in[8];
        std::memcpy(in, input + i, 8);
        if (LoadWord(in) == 0) {
            std::memset(out0 + i, 0, 8);
            std::memset(out1 + i, 0, 8);
        } else {
            for (int k = 0; k < 8; ++k) {
                out0[i + k] = table0[in[k]];
                out1[i + k] = table1[in[k]];
            }
        }
        i += 8;
    }
    for (; i < ink.to; ++i) {
        out0[i] = table0[input[i]];
        out1[i] = table1[input[i]];
    }
    byte = MaskedByte(input, ink.to, masks);
    out0[ink.to] = table0[byte];
    out1[ink.to] = table1[byte];
}

// Converts the inked bytes for two 2-bit output planes at once: output byte
// m comes from input bytes 2m and 2m + 1.  Writes output bytes ink.from / 2
// to ink.to / 2.
void ConvertNarrow(int16_t simdPath, const uint8_t* input, const InkBytes& ink, const SpanMasks& masks,
                   const uint8_t* table0, const uint8_t* table1, uint8_t* out0, uint8_t* out1)
{
    auto convertEnd = [&](int32_t m) {
        const uint32_t high = InputByte(input, 2 * m, ink, masks);
        const uint32_t low = InputByte(input, 2 * m + 1, ink, masks);
        out0[m] = static_cast<uint8_t>((table0[high] << 4) | table0[low]);
        out1[m] = static_cast<uint8_t>((table1[high] << 4) | table1[low]);
    };
    const int32_t first = ink.from / 2;
    const int32_t last = ink.to / 2;
    convertEnd(first);
    if (last == first) return;
    // Output bytes strictly between the ends read input bytes strictly
    // between ink.from and ink.to: no masks, no bounds.
    int32_t m = first + 1;
    if (simdPath >= kSimdAvx2) m = ConvertNarrowAvx2(input, m, last, table0, table1, out0, out1);
    while (m + 4 <= last) {
        uint8_t in[8];
        std::memcpy(in, input + 2 * m, 8);
        if (LoadWord(in) == 0) {
            std::memset(out0 + m, 0, 4);
            std::memset(out1 + m, 0, 4);
        } else {
            for (int k = 0; k < 4; ++k) {
                out0[m + k] = static_cast<uint8_t>((table0[in[2 * k]] << 4) | table0[in[2 * k + 1]]);
                out1[m + k] = static_cast<uint8_t>((table1[in[2 * k]] << 4) | table1[in[2 * k + 1]]);
            }
        }
        m += 4;
    }
    for (; m < last; ++m) {
        const uint8_t* in = input + 2 * m;
        out0[m] = static_cast<uint8_t>((table0[in[0]] << 4) | table0[in[1]]);
        out1[m] = static_cast<uint8_t>((table1[in[0]] << 4) | table1[in[1]]);
    }
    convertEnd(last);
}

// Output planes `input` and `input` + 4 of an input plane whose valid span
// of `inputBytes` bytes holds no ink: blank lines over the span's output
// bytes, which are cleared when `clearOutside` asks.
void SetBlankOutputs(OutputContext* context, int input, int32_t inputBytes, bool clearOutside)
{
    const bool wide = kSplitOutputShift[input] == 1;
    const int32_t count = wide ? inputBytes : (inputBytes + 1) / 2;
    for (int j : {input, input + 4}) {
        PlaneLine& view = context->views[j];
        if (clearOutside) ZeroFill(view.pixels, count);
        // A view end of 32,768 pixels would not fit; its last byte is the same at 32,767.
        view.start = 0;
        view.endBlank = 0;
        view.end = static_cast<int16_t>(std::min<int32_t>(count * (1 << context->planes[j].outputShift), 32767));
        SetBlankLine(&context->planes[j].current);
    }
}

// The split of SplitEightPlanes; with `clearOutside` false the output bytes
// outside the converted ones are left as they were.
void Split(OutputContext* context, const RasterLine* line, bool clearOutside)
{
    LineState position{};
    SetLinePosition(&position, line->line, context->linesPerBlock);
    for (int i = 0; i < context->inputPlanes; ++i) {
        const PlaneLine& host = line->planes[i];
        const int targets[2] = {i, i + 4};
        for (int j : targets) {
            PlaneLine& view = context->views[j];
            view.end = host.end;
            view.start = host.start;
            view.endBlank = host.endBlank;
            CopyLinePosition(&context->planes[j].current, position);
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
        InkSpan anyInk{};
        if (validEnd > host.start &&
            !FindSpanInk(context->simdPath, host.pixels, static_cast<int32_t>(host.start) >> shift,
                         (validEnd - 1) >> shift, static_cast<uint8_t>(0xFF >> (bits * (host.start & pixelMask))),
                         (validEnd & pixelMask) != 0 ? static_cast<uint8_t>(0xFF << (8 - bits * (validEnd & pixelMask)))
                                                     : uint8_t{0xFF},
                         &anyInk)) {
            // A span without ink clips to nothing, as ClipEdges would find
            // with a slower, pixel-exact scan: no edge byte is rewritten and
            // nothing converts.
            ZeroFill(host.pixels, static_cast<int32_t>(host.start) >> shift);
            SetBlankOutputs(context, i, ((validEnd - 1) >> shift) + 1, clearOutside);
            continue;
        }
        int16_t clipStart = host.start;
        int16_t clipCount = static_cast<int16_t>(validEnd - host.start);
        if (validEnd > host.start) {
            // The ink lies in the bytes FindSpanInk found, so the pixel-exact
            // search of ClipEdges starts and ends there instead of passing
            // over the whole span a second time.
            const int32_t from = std::max<int32_t>(host.start, anyInk.firstByte << shift);
            const int32_t end = std::min<int32_t>(validEnd, (anyInk.lastByte + 1) << shift);
            clipStart = static_cast<int16_t>(from);
            clipCount = static_cast<int16_t>(end - from);
        }
        uint8_t edges[2] = {0, 0};
        const bool clipped = ClipEdges(host.pixels, static_cast<int16_t>(bits), &clipStart, &clipCount, edges) == 0;
        if (clipped) {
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

        // Only the bytes holding the inked span convert to anything but 0:
        // the clipped edges name them (the byte after the whole ones holds the
        // last inked pixel only when its edge byte is non-zero).  Without a
        // clip, the whole valid span is converted.
        InkBytes ink{masks.firstByte, masks.lastByte};
        bool inked = true;
        if (clipped) {
            inked = edges[0] != 0;
            ink.from = clipStart;
            ink.to = clipStart + clipCount + (edges[1] != 0 ? 1 : 0);
        }

        // Both output planes of one input have the same depth: one output
        // byte per input byte on the 4-bit planes, one per two on the 2-bit.
        const bool wide = kSplitOutputShift[targets[0]] == 1;
        const int32_t outputBytes = emptySpan ? 0 : wide ? inputBytes : (inputBytes + 1) / 2;
        InkBytes written{0, -1};  // the output bytes that the conversion writes
        if (!emptySpan && inked) {
            const uint8_t* table0 = kByteTables[static_cast<std::size_t>(targets[0])].data();
            const uint8_t* table1 = kByteTables[static_cast<std::size_t>(targets[1])].data();
            uint8_t* out0 = context->views[targets[0]].pixels;
            uint8_t* out1 = context->views[targets[1]].pixels;
            if (wide) {
                ConvertWide(context->simdPath, host.pixels, ink, masks, table0, table1, out0, out1);
                written = ink;
            } else {
                ConvertNarrow(context->simdPath, host.pixels, ink, masks, table0, table1, out0, out1);
                written = InkBytes{ink.from / 2, ink.to / 2};
            }
        }

        for (int k = 0; k < 2; ++k) {
            const int j = targets[k];
            PlaneState& plane = context->planes[j];
            PlaneLine& view = context->views[j];
            const int32_t count = outputBytes;
            // Everything outside the converted bytes is 0.
            if (!clearOutside) {
                // The coder reads the inked bytes alone, all of them converted.
            } else if (written.to < written.from) {
                ZeroFill(view.pixels, count);
            } else {
                ZeroFill(view.pixels, written.from);
                ZeroFill(view.pixels + written.to + 1, count - written.to - 1);
            }
            const int32_t pixelsPerByte = 1 << plane.outputShift;
            // A view end of 32,768 pixels would not fit; its last byte is the same at 32,767.
            view.start = 0;
            view.endBlank = 0;
            view.end = static_cast<int16_t>(std::min<int32_t>(count * pixelsPerByte, 32767));
            if (count == 0 || written.to < written.from) {
                SetBlankLine(&plane.current);
                continue;
            }
            plane.current.inkFlag = FindInkBytesOn(context->simdPath, view.pixels, written.from, written.to,
                                                   &plane.current.firstByte, &plane.current.lastByte);
        }
    }
}

}  // namespace

const uint8_t* SplitLevels(int plane)
{
    return kSplitLevels[plane];
}

void SplitEightPlanes(OutputContext* context, const RasterLine* line)
{
    Split(context, line, true);
}

void SplitEightPlanesInked(OutputContext* context, const RasterLine* line)
{
    Split(context, line, false);
}

}  // namespace rasterout
