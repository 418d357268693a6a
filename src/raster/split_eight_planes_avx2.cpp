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

// One output plane's level table for the shuffles: its 16 entries in both
// 128-bit halves (`low`), and the same moved up to a byte's first pixel
// (`high`).  Level values fit below that pixel, so shifting the 16-bit lanes
// moves each byte's value without touching its neighbour.
struct ShuffleTables {
    __m256i low;
    __m256i high;
};

// The shuffle tables of a plane whose pixels are `bits` wide (4 or 2).
__attribute__((target("avx2"))) inline ShuffleTables ShuffleTablesOf(const uint8_t* table, int bits)
{
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
    return ShuffleTables{low, _mm256_sll_epi16(low, _mm_cvtsi32_si128(bits))};
}

// The 4-bit levels of 32 input bytes: first pixels and second pixels.
struct InputLevels {
    __m256i high;
    __m256i low;
};

// Splits 32 input bytes into their first and second pixels' levels.
__attribute__((target("avx2"))) inline InputLevels InputLevelsOf(__m256i bytes)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return InputLevels{_mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble), _mm256_and_si256(bytes, nibble)};
}

// Each input byte's two converted pixels through one plane's tables, the
// first pixel on top.
__attribute__((target("avx2"))) inline __m256i ConvertPixels(const InputLevels& levels,
                                                              const ShuffleTables& tables)
{
    return _mm256_or_si256(_mm256_shuffle_epi8(tables.high, levels.high),
                           _mm256_shuffle_epi8(tables.low, levels.low));
}

}  // namespace

__attribute__((target("avx2"))) int32_t ConvertWideAvx2(const uint8_t* input, int32_t from, int32_t to,
                                                         const uint8_t* table0, const uint8_t* table1,
                                                         uint8_t* out0, uint8_t* out1)
{
    const ShuffleTables tables0 = ShuffleTablesOf(table0, 4);
    const ShuffleTables tables1 = ShuffleTablesOf(table1, 4);
    int32_t i = from;
    for (; i + 32 <= to; i += 32) {
        const InputLevels levels = InputLevelsOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + i), ConvertPixels(levels, tables0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + i), ConvertPixels(levels, tables1));
    }
    return i;
}

namespace {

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
    const ShuffleTables tables0 = ShuffleTablesOf(table0, 2);
    const ShuffleTables tables1 = ShuffleTablesOf(table1, 2);
    int32_t m = from;
    for (; m + 32 <= to; m += 32) {
        const uint8_t* in = input + 2 * m;
        const InputLevels first = InputLevelsOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
        const InputLevels second = InputLevelsOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + m),
                            JoinPairs(ConvertPixels(first, tables0), ConvertPixels(second, tables0)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + m),
                            JoinPairs(ConvertPixels(first, tables1), ConvertPixels(second, tables1)));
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
