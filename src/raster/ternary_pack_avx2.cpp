// Three-level packing, 32 output bytes from 40 input bytes at a time.  Each
// output byte is one 16-bit lane: a shuffle puts the two input bytes that
// hold its ten bits in the lane, a multiply and a shift cut the ten bits
// out, and three 16-entry shuffles give the base-3 values of the top digit
// and of the two digit pairs below it, whose sum is the output byte.  A
// digit of 3 makes the byte 0, as in the table.
#include "raster/ternary_pack_avx2.h"

#include "platform/cpu_features.h"

#if defined(RASTEROUT_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace rasterout {

#if defined(RASTEROUT_HAVE_AVX2_PATH)
namespace {

// Sixteen output bytes (two groups in each 128-bit half) as 16-bit lanes,
// from the 20 input bytes at `in`: the first half's groups start at in[0],
// the second half's at in[10].  Reads in[0] to in[25].
__attribute__((target("avx2"))) inline __m256i PackLanes(const uint8_t* in)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 10)), 1);
    // Lane k of a half (group k / 4, output j = k % 4) holds input bytes
    // 5 (k / 4) + j (high) and the one after it (low).
    const __m256i pairs = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(1, 0, 2, 1, 3, 2, 4, 3, 6, 5, 7, 6, 8, 7, 9, 8, 1, 0, 2, 1, 3, 2, 4, 3, 6, 5, 7, 6,
                                8, 7, 9, 8));
    // Output j's ten bits start 2j bits into its high byte: shifting left by
    // 2j drops the bits before them, shifting right by 6 the bits after.
    const __m256i field = _mm256_and_si256(
        _mm256_srli_epi16(_mm256_mullo_epi16(pairs, _mm256_setr_epi16(1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1,
                                                                       4, 16, 64)),
                          6),
        _mm256_set1_epi16(0x03FF));
    const __m256i nibble = _mm256_set1_epi16(0x000F);
    // Base-3 values: of the top digit (times 81), of the middle pair (times
    // 9) and of the low pair; entries for a digit of 3 are never used.
    const __m256i top = _mm256_shuffle_epi8(
        _mm256_setr_epi8(0, 81, static_cast<char>(162), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 81,
                         static_cast<char>(162), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        _mm256_srli_epi16(field, 8));
    const __m256i pairTable = _mm256_setr_epi8(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 0, 0, 0, 0, 0, 1, 2, 0, 3, 4, 5, 0,
                                               6, 7, 8, 0, 0, 0, 0, 0);
    const __m256i middle = _mm256_shuffle_epi8(pairTable, _mm256_and_si256(_mm256_srli_epi16(field, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(pairTable, _mm256_and_si256(field, nibble));
    // 9 * middle = 8 * middle + middle; the sum is at most 242.
    const __m256i value =
        _mm256_add_epi16(_mm256_add_epi16(top, low), _mm256_add_epi16(_mm256_slli_epi16(middle, 3), middle));
    // A digit of 3 has both its bits set.
    const __m256i threes = _mm256_and_si256(_mm256_and_si256(field, _mm256_srli_epi16(field, 1)),
                                            _mm256_set1_epi16(0x0155));
    return _mm256_andnot_si256(_mm256_cmpgt_epi16(threes, _mm256_setzero_si256()), value);
}

}  // namespace

__attribute__((target("avx2"))) int32_t PackTernaryGroupsAvx2(uint8_t* bytes, int32_t group, int32_t groupEnd,
                                                               int32_t inputBytes)
{
    while (group + 8 <= groupEnd && 5 * group + 46 <= inputBytes) {
        const uint8_t* in = bytes + 5 * group;
        // Every input byte is read before the output bytes, which lie at or
        // before the inputs, are stored.
        const __m256i first = PackLanes(in);
        const __m256i second = PackLanes(in + 20);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + 4 * group), packed);
        group += 8;
    }
    return group;
}

#else

int32_t PackTernaryGroupsAvx2(uint8_t*, int32_t group, int32_t, int32_t)
{
    return group;
}

#endif

}  // namespace rasterout
