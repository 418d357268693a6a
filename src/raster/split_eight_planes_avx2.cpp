// Color-mode-7 conversion with byte shuffles.  Every input byte holds two
// 4-bit levels; a shuffle looks up 32 levels at once in a plane's 16-entry
// level table, once for the high and once for the low levels, and the two
// results are merged into the output plane's bytes.  The functions carry the
// target attribute, so the rest of the module stays built for the baseline
// and a processor without the instructions never runs them.
#include "raster/split_eight_planes_avx2.h"

#include "platform/cpu_features.h"

#if defined(RASTEROUT_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace rasterout {

#if defined(RASTEROUT_HAVE_AVX2_PATH)
namespace {

// A 16-entry level table in both 128-bit halves, as the shuffle wants it.
__attribute__((target("avx2"))) inline __m256i LevelTable(const uint8_t* table)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

}  // namespace

__attribute__((target("avx2"))) int32_t ConvertWideAvx2(const uint8_t* input, int32_t from, int32_t to,
                                                         const uint8_t* table0, const uint8_t* table1,
                                                         uint8_t* out0, uint8_t* out1)
{
    const __m256i low0 = LevelTable(table0);
    const __m256i low1 = LevelTable(table1);
    // Level values are below 16, so shifting the 16-bit lanes moves each
    // byte's value into its own high nibble without touching its neighbour.
    const __m256i high0 = _mm256_slli_epi16(low0, 4);
    const __m256i high1 = _mm256_slli_epi16(low1, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    int32_t i = from;
    for (; i + 32 <= to; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
        const __m256i lowLevels = _mm256_and_si256(bytes, nibble);
        const __m256i highLevels = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
        const __m256i plane0 =
            _mm256_or_si256(_mm256_shuffle_epi8(high0, highLevels), _mm256_shuffle_epi8(low0, lowLevels));
        const __m256i plane1 =
            _mm256_or_si256(_mm256_shuffle_epi8(high1, highLevels), _mm256_shuffle_epi8(low1, lowLevels));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + i), plane0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + i), plane1);
    }
    return i;
}

namespace {

// The 2-bit pixels of 32 input bytes (each byte's two converted levels in
// its low four bits, first pixel on top), through one plane's tables.
__attribute__((target("avx2"))) inline __m256i NarrowPairs(__m256i highLevels, __m256i lowLevels, __m256i high,
                                                           __m256i low)
{
    return _mm256_or_si256(_mm256_shuffle_epi8(high, highLevels), _mm256_shuffle_epi8(low, lowLevels));
}

// Joins the four-bit values of 64 input bytes pairwise into 32 output bytes,
// in order: byte m = value 2m in the high nibble, value 2m + 1 in the low.
__attribute__((target("avx2"))) inline __m256i JoinPairs(__m256i first, __m256i second)
{
    // Multiply-add of unsigned bytes by (16, 1) makes 16-bit lanes of at most
    // 255; the pack works within 128-bit halves, which the permute puts back
    // in order.
    const __m256i weights = _mm256_set1_epi16(0x0110);
    const __m256i packed =
        _mm256_packus_epi16(_mm256_maddubs_epi16(first, weights), _mm256_maddubs_epi16(second, weights));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

}  // namespace

__attribute__((target("avx2"))) int32_t ConvertNarrowAvx2(const uint8_t* input, int32_t from, int32_t to,
                                                           const uint8_t* table0, const uint8_t* table1,
                                                           uint8_t* out0, uint8_t* out1)
{
    const __m256i low0 = LevelTable(table0);
    const __m256i low1 = LevelTable(table1);
    // 2-bit values below 4: the high pixel of a byte moves up two bits.
    const __m256i high0 = _mm256_slli_epi16(low0, 2);
    const __m256i high1 = _mm256_slli_epi16(low1, 2);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    int32_t m = from;
    for (; m + 32 <= to; m += 32) {
        const uint8_t* in = input + 2 * m;
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        const __m256i firstLow = _mm256_and_si256(first, nibble);
        const __m256i firstHigh = _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble);
        const __m256i secondLow = _mm256_and_si256(second, nibble);
        const __m256i secondHigh = _mm256_and_si256(_mm256_srli_epi16(second, 4), nibble);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + m),
                            JoinPairs(NarrowPairs(firstHigh, firstLow, high0, low0),
                                      NarrowPairs(secondHigh, secondLow, high0, low0)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + m),
                            JoinPairs(NarrowPairs(firstHigh, firstLow, high1, low1),
                                      NarrowPairs(secondHigh, secondLow, high1, low1)));
    }
    return m;
}

#else

int32_t ConvertWideAvx2(const uint8_t*, int32_t from, int32_t, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*)
{
    return from;
}

int32_t ConvertNarrowAvx2(const uint8_t*, int32_t from, int32_t, const uint8_t*, const uint8_t*, uint8_t*,
                          uint8_t*)
{
    return from;
}

#endif

}  // namespace rasterout
