// Ink searches over whole bytes and single pixels.
#include "raster/ink_range.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "context/pixel_shift.h"
#include "raster/load_word.h"

namespace rasterout {
namespace {

// Index of the lowest and of the highest set bit of a non-zero mask.
inline int LowestBit(uint32_t mask)
{
    return std::countr_zero(mask);
}

inline int HighestBit(uint32_t mask)
{
    return 31 - std::countl_zero(mask);
}

#if defined(__SSE2__)
// Bit k set when byte k of the sixteen at `bytes` is non-zero.
inline uint32_t NonZeroMask(const uint8_t* bytes)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()))) ^ 0xFFFFu;
}

// True when the 128 bytes at `bytes` are all zero: eight loads folded into
// one test, so that a blank line costs one branch per 128 bytes.
inline bool ZeroBlock128(const uint8_t* bytes)
{
    const __m128i* at = reinterpret_cast<const __m128i*>(bytes);
    const auto pair = [at](int k) { return _mm_or_si128(_mm_loadu_si128(at + k), _mm_loadu_si128(at + k + 1)); };
    const __m128i any = _mm_or_si128(_mm_or_si128(pair(0), pair(2)), _mm_or_si128(pair(4), pair(6)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

// Bit k of the 64 at `bytes` set when byte k is non-zero.
inline uint64_t NonZeroMask64(const uint8_t* bytes)
{
    return static_cast<uint64_t>(NonZeroMask(bytes)) | static_cast<uint64_t>(NonZeroMask(bytes + 16)) << 16 |
           static_cast<uint64_t>(NonZeroMask(bytes + 32)) << 32 | static_cast<uint64_t>(NonZeroMask(bytes + 48)) << 48;
}

// Index within the 128 bytes at `bytes` of the first non-zero byte; 128 when none is.
inline int32_t FirstInBlock128(const uint8_t* bytes)
{
    const uint64_t low = NonZeroMask64(bytes);
    if (low != 0) return std::countr_zero(low);
    const uint64_t high = NonZeroMask64(bytes + 64);
    return high != 0 ? 64 + std::countr_zero(high) : 128;
}

// Index within the 128 bytes at `bytes` of the last non-zero byte; -1 when none is.
inline int32_t LastInBlock128(const uint8_t* bytes)
{
    const uint64_t high = NonZeroMask64(bytes + 64);
    if (high != 0) return 127 - std::countl_zero(high);
    const uint64_t low = NonZeroMask64(bytes);
    return low != 0 ? 63 - std::countl_zero(low) : -1;
}
#endif

// First non-zero byte among bytes[from .. to], or an index past `to` when
// there is none.  Zero bytes are passed over 128 at a time; in a span of at
// least 128 bytes, those after the last whole block are looked at through
// the last 128 of the span, the bytes before them already known to be zero.
inline int32_t FirstNonZero(const uint8_t* bytes, int32_t from, int32_t to)
{
    int32_t at = from;
#if defined(__SSE2__)
    if (to - from + 1 >= 128) {
        for (; at + 128 <= to + 1; at += 128) {
            if (!ZeroBlock128(bytes + at)) return at + FirstInBlock128(bytes + at);
        }
        if (at > to) return at;
        return to - 127 + FirstInBlock128(bytes + to - 127);  // to + 1 when none is
    }
    while (at + 16 <= to + 1) {
        const uint32_t mask = NonZeroMask(bytes + at);
        if (mask != 0) return at + LowestBit(mask);
        at += 16;
    }
#endif
    while (at + 8 <= to + 1 && LoadWord(bytes + at) == 0) at += 8;
    while (at <= to && bytes[at] == 0) ++at;
    return at;
}

// Last non-zero byte among bytes[from .. to], or an index before `from`
// when there is none.  The mirror of FirstNonZero.
inline int32_t LastNonZero(const uint8_t* bytes, int32_t from, int32_t to)
{
    int32_t at = to;
#if defined(__SSE2__)
    if (to - from + 1 >= 128) {
        for (; at - 127 >= from; at -= 128) {
            if (!ZeroBlock128(bytes + at - 127)) return at - 127 + LastInBlock128(bytes + at - 127);
        }
        if (at < from) return at;
        return from + LastInBlock128(bytes + from);  // from - 1 when none is
    }
    while (at - 15 >= from) {
        const uint32_t mask = NonZeroMask(bytes + at - 15);
        if (mask != 0) return at - 15 + HighestBit(mask);
        at -= 16;
    }
#endif
    while (at - 7 >= from && LoadWord(bytes + at - 7) == 0) at -= 8;
    while (at >= from && bytes[at] == 0) --at;
    return at;
}

// The bits of pixels k0 to k1 - 1 of a byte (0 <= k0 < k1 <= 8 / bits).
inline uint32_t PixelMask(int bits, int32_t k0, int32_t k1)
{
    return (0xFFu >> (bits * k0)) & (0xFFu << (8 - bits * k1)) & 0xFFu;
}

// Index within its byte of the first and of the last inked pixel of a
// non-zero byte value.
inline int32_t FirstPixelOf(uint32_t value, int bits)
{
    return (7 - HighestBit(value)) / bits;
}

inline int32_t LastPixelOf(uint32_t value, int bits)
{
    return (7 - LowestBit(value)) / bits;
}

}  // namespace

int16_t FindInkBytes(const uint8_t* bytes, int32_t from, int32_t to, int32_t* firstByte, int32_t* lastByte)
{
    *firstByte = 0;
    *lastByte = 0;
    const int32_t first = FirstNonZero(bytes, from, to);
    if (first > to) return 1;
    *firstByte = first;
    *lastByte = LastNonZero(bytes, first, to);
    return -2;
}

int16_t FindInkRange(const PlaneLine& view, int16_t shift, int32_t* firstByte, int32_t* lastByte)
{
    *firstByte = 0;
    *lastByte = 0;
    if (view.pixels == nullptr || view.start == view.end) return 1;
    const int32_t from = static_cast<int32_t>(view.start) >> shift;
    const int32_t to = (static_cast<int32_t>(view.end) - view.endBlank - 1) >> shift;
    if (from > to) return 1;
    return FindInkBytes(view.pixels, from, to, firstByte, lastByte);
}

int16_t ScanPixelRange(const uint8_t* bytes, int16_t bitsPerPixel, int16_t* start, int16_t* count)
{
    if (bytes == nullptr || start == nullptr || count == nullptr) return -1;
    const int shift = PixelShiftOfDepth(bitsPerPixel);
    if (shift < 0) return -1;
    if (*start < 0 || *count < 0 || static_cast<int32_t>(*start) + *count > 32767) return -1;
    if (*count == 0) return 0;
    const int bits = bitsPerPixel;
    const int32_t pixelMask = (1 << shift) - 1;
    const int32_t end = static_cast<int32_t>(*start) + *count;  // one past the span

    // The span covers bytes headByte to tailByte; only those two can be
    // partial, and every byte between is tested whole.
    const int32_t headByte = *start >> shift;
    const int32_t tailByte = (end - 1) >> shift;
    const uint32_t headMask = PixelMask(bits, *start & pixelMask, 1 << shift);
    const uint32_t tailMask = PixelMask(bits, 0, ((end - 1) & pixelMask) + 1);
    auto inked = [&](int32_t index) -> uint32_t {
        uint32_t value = bytes[index];
        if (index == headByte) value &= headMask;
        if (index == tailByte) value &= tailMask;
        return value;
    };

    int32_t firstByte = headByte;
    uint32_t value = inked(firstByte);
    if (value == 0 && headByte < tailByte) {
        firstByte = FirstNonZero(bytes, headByte + 1, tailByte - 1);
        value = inked(firstByte);
    }
    if (value == 0) {
        *count = 0;
        return 0;
    }
    const int32_t first = (firstByte << shift) + FirstPixelOf(value, bits);

    int32_t lastByte = tailByte;
    value = inked(lastByte);
    if (value == 0) {
        // Byte firstByte is inked, so the backward search stops there at the latest.
        lastByte = LastNonZero(bytes, firstByte + 1, tailByte - 1);
        if (lastByte <= firstByte) lastByte = firstByte;
        value = inked(lastByte);
    }
    const int32_t last = (lastByte << shift) + LastPixelOf(value, bits);
    *start = static_cast<int16_t>(first);
    *count = static_cast<int16_t>(last - first + 1);
    return 0;
}

int16_t ClipEdges(const uint8_t* bytes, int16_t bitsPerPixel, int16_t* start, int16_t* count, uint8_t* edges)
{
    if (start == nullptr || count == nullptr || edges == nullptr) return -1;
    edges[0] = 0;
    edges[1] = 0;
    if (ScanPixelRange(bytes, bitsPerPixel, start, count) != 0) return -1;
    if (*count == 0) {
        *start = 0;
        return 0;
    }
    const int bits = bitsPerPixel;
    const int perByte = 8 / bits;
    const int32_t first = *start;
    const int32_t end = first + *count;
    int32_t wholeBytes = end / perByte - first / perByte - 1;
    edges[0] = bytes[first / perByte];
    if (first % perByte != 0) edges[0] = static_cast<uint8_t>(edges[0] & (0xFF >> (bits * (first % perByte))));
    if (end % perByte != 0) {
        edges[1] = static_cast<uint8_t>(bytes[end / perByte] & (0xFF << (8 - bits * (end % perByte))));
    }
    if (wholeBytes < 0) {
        edges[0] = static_cast<uint8_t>(edges[0] & edges[1]);
        edges[1] = 0;
        wholeBytes = 0;
    }
    *start = static_cast<int16_t>(first / perByte);
    *count = static_cast<int16_t>(wholeBytes);
    return 0;
}

void ZeroFill(uint8_t* bytes, int32_t count)
{
    if (bytes == nullptr || count < 1) return;
    std::memset(bytes, 0, static_cast<std::size_t>(count));
}

}  // namespace rasterout
