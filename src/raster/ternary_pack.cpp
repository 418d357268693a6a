// In-place packing of three-level lines.  Five input bytes hold twenty 2-bit
// pixels, exactly four output bytes, so the line packs in byte-aligned groups:
// group g reads input bytes 5g to 5g + 4 and writes output bytes 4g to 4g + 3,
// all before the group's first input byte except in group 0, which reads its
// five bytes before writing.  No input byte is overwritten before it is read.
#include "raster/ternary_pack.h"

#include <algorithm>
#include <cstring>

#include "raster/ink_range.h"
#include "raster/ternary_pack_avx2.h"

namespace rasterout {
namespace {

// The four output bytes of one group from its 40 input bits (first pixel in
// bit 39), as the bytes in memory order.
inline void PackGroup(uint64_t bits, uint8_t* out)
{
    out[0] = kTernaryPackTable[(bits >> 30) & 0x3FF];
    out[1] = kTernaryPackTable[(bits >> 20) & 0x3FF];
    out[2] = kTernaryPackTable[(bits >> 10) & 0x3FF];
    out[3] = kTernaryPackTable[bits & 0x3FF];
}

// Input bytes 5g to 5g + 4 as one 40-bit number, first byte on top; bytes
// at or past `inputBytes` read as 0 and are not touched.
inline uint64_t GroupBits(const uint8_t* bytes, int32_t group, int32_t inputBytes)
{
    const int32_t base = 5 * group;
    uint64_t bits = 0;
    for (int32_t k = 0; k < 5; ++k) {
        const int32_t index = base + k;
        bits = (bits << 8) | (index < inputBytes ? bytes[index] : 0u);
    }
    return bits;
}

// The same for a group that lies wholly before `inputBytes`.
inline uint64_t WholeGroupBits(const uint8_t* in)
{
    return (static_cast<uint64_t>(in[0]) << 32) | (static_cast<uint64_t>(in[1]) << 24) |
           (static_cast<uint64_t>(in[2]) << 16) | (static_cast<uint64_t>(in[3]) << 8) | in[4];
}

// The same with one eight-byte read, for a group followed by at least three
// more bytes of the line.
inline uint64_t WideGroupBits(const uint8_t* in)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    std::memcpy(&word, in, sizeof word);
    return __builtin_bswap64(word) >> 24;
#else
    return WholeGroupBits(in);
#endif
}

}  // namespace

void PackTernaryLine(PlaneLine* view, int16_t shift, int16_t simdPath)
{
    uint8_t* bytes = view->pixels;
    const int32_t leading = static_cast<int32_t>(view->start) >> shift;
    ZeroFill(bytes, leading);
    const int32_t inputBytes = ((static_cast<int32_t>(view->end) - view->endBlank - 1) >> shift) + 1;
    const int32_t outputBytes = (4 * inputBytes + 4) / 5;

    // Only the groups that hold an inked input byte can pack to anything but
    // 0; the bytes before `leading` have just been cleared.
    int32_t leadingZeros = outputBytes;
    int32_t firstInk = 0;
    int32_t lastInk = 0;
    const int32_t scanFrom = std::max<int32_t>(leading, 0);
    if (outputBytes <= 0 || FindInkBytes(bytes, scanFrom, inputBytes - 1, &firstInk, &lastInk) != -2) {
        ZeroFill(bytes, outputBytes);
    } else {
        const int32_t firstGroup = firstInk / 5;
        const int32_t lastGroup = lastInk / 5;
        // Whole groups are those whose five input bytes all lie before
        // inputBytes; wide ones have three more bytes after them.
        const int32_t wholeGroups = inputBytes / 5;
        const int32_t wideGroups = inputBytes >= 8 ? (inputBytes - 8) / 5 + 1 : 0;
        const int32_t wholeEnd = std::min(lastGroup + 1, wholeGroups);
        const int32_t wideEnd = std::min(wholeEnd, wideGroups);
        int32_t group = firstGroup;
        if (simdPath >= kSimdAvx2) group = PackTernaryGroupsAvx2(bytes, group, wholeEnd, inputBytes);
        for (; group < wideEnd; ++group) PackGroup(WideGroupBits(bytes + 5 * group), bytes + 4 * group);
        for (; group < wholeEnd; ++group) PackGroup(WholeGroupBits(bytes + 5 * group), bytes + 4 * group);
        // The last, partial group writes only the output bytes that the line has.
        for (; group <= lastGroup; ++group) {
            uint8_t packed[4];
            PackGroup(GroupBits(bytes, group, inputBytes), packed);
            const int32_t count = std::min<int32_t>(4, outputBytes - 4 * group);
            for (int32_t k = 0; k < count; ++k) bytes[4 * group + k] = packed[k];
        }
        const int32_t packedEnd = std::min(4 * (lastGroup + 1), outputBytes);
        int32_t lastPacked = 0;
        if (FindInkBytes(bytes, 4 * firstGroup, packedEnd - 1, &firstInk, &lastPacked) == -2) leadingZeros = firstInk;
        // Groups before and after the inked ones pack to 0.  The trailing
        // output bytes overlap inked input, so they are cleared last.
        ZeroFill(bytes, std::min(4 * firstGroup, outputBytes));
        ZeroFill(bytes + packedEnd, outputBytes - packedEnd);
    }
    view->end = static_cast<int16_t>(outputBytes << shift);
    view->start = static_cast<int16_t>(leadingZeros << shift);
    view->endBlank = 0;
}

}  // namespace rasterout
