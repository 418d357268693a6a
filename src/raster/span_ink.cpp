// The intake's ink searches.  The 256-bit scans carry the target attribute
// and run only on a context whose path allows them; they pass over zero
// bytes 128 at a time, read the bytes after the last whole block of 128
// through an overlapping one instead of in smaller steps, and leave spans
// shorter than 128 bytes to the baseline scans.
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

// A scan of whole bytes with the results of FindInkBytes.
using ByteScan = int16_t (*)(const uint8_t* bytes, int32_t from, int32_t to, int32_t* firstByte,
                             int32_t* lastByte);

// FindSpanInk around the scan `Scan`.  Always inlined, so that each code
// path's entry holds the edge tests and its scan in one function: a blank
// plane costs one call rather than a chain of them.
template <ByteScan Scan>
[[gnu::always_inline]] inline bool SpanInkWith(const uint8_t* bytes, int32_t first, int32_t last,
                                               uint8_t firstMask, uint8_t lastMask, InkSpan* ink)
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
    const bool inner = last - first >= 2 && Scan(bytes, first + 1, last - 1, &innerFirst, &innerLast) == kInkedLine;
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

// FindSpanInk with the baseline scans.  Never inlined: FindSpanInk is then
// a bare choice of path, which saves no registers before it jumps.
[[gnu::noinline]] bool FindSpanInkBaseline(const uint8_t* bytes, int32_t first, int32_t last, uint8_t firstMask,
                                           uint8_t lastMask, InkSpan* ink)
{
    return SpanInkWith<FindInkBytes>(bytes, first, last, firstMask, lastMask, ink);
}

#if defined(RASTEROUT_HAVE_AVX2_PATH)
// Bit k set when byte k of the 32 at `bytes` is non-zero.
__attribute__((target("avx2"))) inline uint32_t NonZeroMask32(const uint8_t* bytes)
{
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_setzero_si256())));
}

// True when the 128 bytes at `bytes` are all zero: four loads folded into
// one test, so that a blank line costs one branch per 128 bytes.
__attribute__((target("avx2"))) inline bool ZeroBlock128(const uint8_t* bytes)
{
    const __m256i* at = reinterpret_cast<const __m256i*>(bytes);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)),
                                        _mm256_or_si256(_mm256_loadu_si256(at + 2), _mm256_loadu_si256(at + 3)));
    return _mm256_testz_si256(any, any) != 0;
}

// Bit k of the two halves (bytes 0 to 63, 64 to 127) set when byte k of the
// 128 at `bytes` is non-zero.
struct Mask128 {
    uint64_t low;
    uint64_t high;
};

__attribute__((target("avx2"))) inline Mask128 NonZeroMask128(const uint8_t* bytes)
{
    const auto half = [](const uint8_t* at) {
        return static_cast<uint64_t>(NonZeroMask32(at)) | static_cast<uint64_t>(NonZeroMask32(at + 32)) << 32;
    };
    return Mask128{half(bytes), half(bytes + 64)};
}

// Index within the 128 bytes of the first and of the last non-zero byte
// of a mask that has one.
inline int32_t FirstOf(const Mask128& mask)
{
    return mask.low != 0 ? std::countr_zero(mask.low) : 64 + std::countr_zero(mask.high);
}

inline int32_t LastOf(const Mask128& mask)
{
    return mask.high != 0 ? 127 - std::countl_zero(mask.high) : 63 - std::countl_zero(mask.low);
}

// First non-zero byte of bytes[from .. to], a span of at least 128 bytes,
// or -1 when there is none.  The bytes left after the whole blocks of 128
// are looked at through the last 128 of the span, those before them already
// known to be zero.
__attribute__((target("avx2"))) int32_t FirstNonZero128(const uint8_t* bytes, int32_t from, int32_t to)
{
    int32_t at = from;
    for (; at + 128 <= to + 1; at += 128) {
        if (!ZeroBlock128(bytes + at)) return at + FirstOf(NonZeroMask128(bytes + at));
    }
    if (at > to) return -1;
    const int32_t tail = to - 127;
    if (ZeroBlock128(bytes + tail)) return -1;
    return tail + FirstOf(NonZeroMask128(bytes + tail));
}

// Last non-zero byte of bytes[from .. to], a span of at least 128 bytes
// whose byte `first` is known to be non-zero and every byte before it zero.
__attribute__((target("avx2"))) int32_t LastNonZero128(const uint8_t* bytes, int32_t from, int32_t first,
                                                        int32_t to)
{
    int32_t end = to + 1;  // one past the bytes not yet known to be zero
    while (end - 128 >= first) {
        if (!ZeroBlock128(bytes + end - 128)) return end - 128 + LastOf(NonZeroMask128(bytes + end - 128));
        end -= 128;
    }
    // Fewer than 128 bytes from `first` on are left: the 128 bytes that end
    // with them, or the span's first 128 when those would start before it,
    // hold them among bytes known to be zero.
    const int32_t base = end - 128 >= from ? end - 128 : from;
    return base + LastOf(NonZeroMask128(bytes + base));
}

// FindInkBytes with 256-bit scans.
__attribute__((target("avx2"))) int16_t FindInkBytesAvx2(const uint8_t* bytes, int32_t from, int32_t to,
                                                          int32_t* firstByte, int32_t* lastByte)
{
    if (to - from + 1 < 128) return FindInkBytes(bytes, from, to, firstByte, lastByte);
    const int32_t first = FirstNonZero128(bytes, from, to);
    if (first < 0) {
        *firstByte = 0;
        *lastByte = 0;
        return kBlankLine;
    }
    *firstByte = first;
    *lastByte = LastNonZero128(bytes, from, first, to);
    return kInkedLine;
}

// FindSpanInk with 256-bit scans.
__attribute__((target("avx2"))) bool FindSpanInkAvx2(const uint8_t* bytes, int32_t first, int32_t last,
                                                      uint8_t firstMask, uint8_t lastMask, InkSpan* ink)
{
    return SpanInkWith<FindInkBytesAvx2>(bytes, first, last, firstMask, lastMask, ink);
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
#if defined(RASTEROUT_HAVE_AVX2_PATH)
    if (simdPath >= kSimdAvx2) return FindSpanInkAvx2(bytes, first, last, firstMask, lastMask, ink);
#else
    (void)simdPath;
#endif
    return FindSpanInkBaseline(bytes, first, last, firstMask, lastMask, ink);
}

}  // namespace rasterout
