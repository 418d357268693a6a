// The intake's ink searches.  The 256-bit scans carry the target attribute
// and run only on a context whose path allows them; they pass over zero
// bytes 64 at a time and leave fewer than 32 bytes to the baseline scans.
#include "raster/span_ink.h"

#include <bit>

#include "context/output_context.h"
#include "platform/cpu_features.h"
#include "raster/ink_range.h"

#if defined(RASTEROUT_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace rasterout {
namespace {

#if defined(RASTEROUT_HAVE_AVX2_PATH)
// Bit k set when byte k of the 32 at `bytes` is non-zero.
__attribute__((target("avx2"))) inline uint32_t NonZeroMask32(const uint8_t* bytes)
{
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_setzero_si256())));
}

// True when the 64 bytes at `bytes` are all zero.
__attribute__((target("avx2"))) inline bool ZeroBlock64(const uint8_t* bytes)
{
    const __m256i* at = reinterpret_cast<const __m256i*>(bytes);
    const __m256i any = _mm256_or_si256(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1));
    return _mm256_testz_si256(any, any) != 0;
}

// FindInkBytes with 256-bit scans.
__attribute__((target("avx2"))) int16_t FindInkBytesAvx2(const uint8_t* bytes, int32_t from, int32_t to,
                                                          int32_t* firstByte, int32_t* lastByte)
{
    int32_t at = from;
    int32_t first = -1;
    while (at + 64 <= to + 1 && ZeroBlock64(bytes + at)) at += 64;
    while (at + 32 <= to + 1) {
        const uint32_t mask = NonZeroMask32(bytes + at);
        if (mask != 0) {
            first = at + std::countr_zero(mask);
            break;
        }
        at += 32;
    }
    if (first < 0 && at <= to) {
        if (to - from + 1 < 32) return FindInkBytes(bytes, at, to, firstByte, lastByte);
        // Fewer than 32 bytes are left: the last 32 of the span are read,
        // the bytes before `at` among them known to be zero.
        const uint32_t mask = NonZeroMask32(bytes + to - 31);
        if (mask != 0) first = to - 31 + std::countr_zero(mask);
    }
    if (first < 0) {
        *firstByte = 0;
        *lastByte = 0;
        return kBlankLine;
    }
    int32_t end = to;  // the last byte not yet known to be zero
    while (end - 63 >= first && ZeroBlock64(bytes + end - 63)) end -= 64;
    while (end - 31 >= first) {
        const uint32_t mask = NonZeroMask32(bytes + end - 31);
        if (mask != 0) {
            *firstByte = first;
            *lastByte = end - 31 + (31 - std::countl_zero(mask));
            return kInkedLine;
        }
        end -= 32;
    }
    // Byte `first` is inked, so the rest of the search stops there at the latest.
    while (bytes[end] == 0) --end;
    *firstByte = first;
    *lastByte = end;
    return kInkedLine;
}
#endif

}  // namespace

int16_t FindInkBytesOn(int16_t simdPath, const uint8_t* bytes, int32_t from, int32_t to, int32_t* firstByte,
                       int32_t* lastByte)
{
#if defined(RASTEROUT_HAVE_AVX2_PATH)
    if (simdPath >= kSimdAvx2) return FindInkBytesAvx2(bytes, from, to, firstByte, lastByte);
#else
    (void)simdPath;
#endif
    return FindInkBytes(bytes, from, to, firstByte, lastByte);
}

bool FindSpanInk(int16_t simdPath, const uint8_t* bytes, int32_t first, int32_t last, uint8_t firstMask,
                 uint8_t lastMask, InkSpan* ink)
{
    uint8_t head = static_cast<uint8_t>(bytes[first] & firstMask);
    if (first == last) head = static_cast<uint8_t>(head & lastMask);
    const uint8_t tail = first == last ? head : static_cast<uint8_t>(bytes[last] & lastMask);
    if (head != 0 && tail != 0) {
        *ink = InkSpan{first, last};
        return true;
    }
    int32_t innerFirst = 0;
    int32_t innerLast = 0;
    const bool inner = last - first >= 2 &&
                       FindInkBytesOn(simdPath, bytes, first + 1, last - 1, &innerFirst, &innerLast) == kInkedLine;
    if (head != 0) {
        *ink = InkSpan{first, inner ? innerLast : first};
    } else if (inner) {
        *ink = InkSpan{innerFirst, tail != 0 ? last : innerLast};
    } else if (tail != 0) {
        *ink = InkSpan{last, last};
    } else {
        return false;
    }
    return true;
}

}  // namespace rasterout
