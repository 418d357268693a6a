// The run-length coder's body, compiled once for every code path: each
// coder source defines RASTEROUT_CODER_TARGET (the target attribute of its
// path, or nothing) and, for the 256-bit path, RASTEROUT_CODER_WIDE, then
// includes this file.  Everything here has internal linkage, so no function
// built for one path can stand in for another's at link time.
#ifndef RASTEROUT_CODER_TARGET
#define RASTEROUT_CODER_TARGET
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(RASTEROUT_CODER_WIDE)
#include <immintrin.h>
#endif

#include "raster/load_word.h"
#include "raster/run_length.h"

namespace rasterout {
namespace {

constexpr int32_t kMaxLiteral = 128;
constexpr int32_t kMaxRepeat = 128;
// A literal takes a block of bytes while it stays at or below this length:
// below it, every pair joins the literal and no single byte fills it.
constexpr int32_t kBulkLiteral = kMaxLiteral - 2;

constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Position of the first byte at or after `from` that starts a run of three
// equal bytes within [from, end); `end` when there is none.  `from` starts a
// run, so the position found does too: an earlier start would be a triple
// found first.
RASTEROUT_CODER_TARGET inline int32_t FindTriple(const uint8_t* source, int32_t from, int32_t end)
{
    int32_t at = from;
#if defined(RASTEROUT_CODER_WIDE)
    while (at + 34 <= end) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at + 1));
        const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + at + 2));
        const __m256i same =
            _mm256_and_si256(_mm256_cmpeq_epi8(first, second), _mm256_cmpeq_epi8(second, third));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(same));
        if (mask != 0) return at + std::countr_zero(mask);
        at += 32;
    }
#endif
#if defined(__SSE2__)
    while (at + 18 <= end) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at + 1));
        const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at + 2));
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(first, second), _mm_cmpeq_epi8(second, third));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(same));
        if (mask != 0) return at + std::countr_zero(mask);
        at += 16;
    }
#endif
    while (at + 10 <= end) {
        const uint64_t second = LoadWord(source + at + 1);
        const uint64_t differ = (LoadWord(source + at) ^ second) | (second ^ LoadWord(source + at + 2));
        // A zero byte of `differ` marks a triple; the lowest flag found this
        // way is always a true one.
        const uint64_t zero = (differ - kLowBits) & ~differ & kHighBits;
        if (zero != 0) return at + std::countr_zero(zero) / 8;
        at += 8;
    }
    for (; at + 2 < end; ++at) {
        if (source[at] == source[at + 1] && source[at + 1] == source[at + 2]) return at;
    }
    return end;
}

// Length of the run of bytes equal to source[from] up to `end`, knowing that
// the first `known` bytes of it are equal.
RASTEROUT_CODER_TARGET inline int32_t RunLength(const uint8_t* source, int32_t from, int32_t known, int32_t end)
{
    const uint8_t value = source[from];
    int32_t to = from + known;
#if defined(__SSE2__)
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(value));
    // Most runs end within sixteen bytes; longer ones, blank stretches above
    // all, are passed over 64 bytes at a time.
    if (to + 16 <= end) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + to));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
        if (same != 0xFFFF) return to + std::countr_zero(~same) - from;
        to += 16;
    }
    while (to + 64 <= end) {
        const auto* block = reinterpret_cast<const __m128i*>(source + to);
        const __m128i same = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(block), pattern),
                          _mm_cmpeq_epi8(_mm_loadu_si128(block + 1), pattern)),
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(block + 2), pattern),
                          _mm_cmpeq_epi8(_mm_loadu_si128(block + 3), pattern)));
        if (_mm_movemask_epi8(same) != 0xFFFF) break;
        to += 64;
    }
    while (to + 16 <= end) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + to));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
        if (same != 0xFFFF) return to + std::countr_zero(~same) - from;
        to += 16;
    }
#endif
    const uint64_t repeated = kLowBits * value;
    while (to + 8 <= end) {
        const uint64_t differ = LoadWord(source + to) ^ repeated;
        if (differ != 0) return to + std::countr_zero(differ) / 8 - from;
        to += 8;
    }
    while (to < end && source[to] == value) ++to;
    return to - from;
}

// Copies `count` bytes (sizeof(Word) to 2 * sizeof(Word)) as two words, the
// first at the start and the second ending at `count`, overlapping between.
template <typename Word>
RASTEROUT_CODER_TARGET inline void CopyHeadAndTail(uint8_t* out, const uint8_t* from, int32_t count)
{
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + count - static_cast<int32_t>(sizeof tail), sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + count - static_cast<int32_t>(sizeof tail), &tail, sizeof tail);
}

// Copies `count` (at most 126) literal bytes in blocks.  The last block is
// placed to end exactly at `count`, overlapping the one before it, so no byte
// outside [from, from + count) is read and none outside [out, out + count)
// is written.
RASTEROUT_CODER_TARGET inline void CopyLiteral(uint8_t* out, const uint8_t* from, int32_t count)
{
#if defined(__SSE2__)
    if (count >= 16) {
        for (int32_t i = 0; i + 16 < count; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + count - 16)));
        return;
    }
#else
    if (count >= 16) {
        for (int32_t i = 0; i + 8 < count; i += 8) std::memcpy(out + i, from + i, 8);
        std::memcpy(out + count - 8, from + count - 8, 8);
        return;
    }
#endif
    // Two blocks of a power of two that overlap in the middle cover 2 to 15 bytes.
    if (count >= 8) {
        CopyHeadAndTail<uint64_t>(out, from, count);
    } else if (count >= 4) {
        CopyHeadAndTail<uint32_t>(out, from, count);
    } else if (count >= 2) {
        CopyHeadAndTail<uint16_t>(out, from, count);
    } else if (count == 1) {
        *out = *from;
    }
}

RASTEROUT_CODER_TARGET inline std::size_t PackRunsBody(uint8_t* destination, const uint8_t* source,
                                                       std::size_t count)
{
    if (count > kMaxPackRunsCount) return 0;
    uint8_t* out = destination;
    uint8_t* literal = nullptr;  // header of the open literal, if any
    int32_t held = 0;            // bytes in the open literal
    const auto end = static_cast<int32_t>(count);
    int32_t at = 0;
    while (at < end) {
        // Between `at` and `triple` every run is one or two bytes long.
        const int32_t triple = FindTriple(source, at, end);
        while (at < triple) {
            const bool pair = at + 1 < triple && source[at] == source[at + 1];
            if (literal == nullptr) {
                if (pair) {
                    // A pair that cannot join a literal is a repeat.
                    *out++ = 0xFF;
                    *out++ = source[at];
                    at += 2;
                    continue;
                }
                literal = out++;
                held = 0;
            }
            if (held < kBulkLiteral - 1) {
                int32_t take = std::min(triple - at, kBulkLiteral - held);
                // A pair is never split: its two bytes are decided together.
                if (at + take < triple && source[at + take - 1] == source[at + take]) --take;
                CopyLiteral(out, source + at, take);
                out += take;
                at += take;
                held += take;
                *literal = static_cast<uint8_t>(held - 1);
                continue;
            }
            // The literal holds 125 to 127 bytes: one run decides whether it
            // grows, is full, or gives way to a new one.
            const uint8_t value = source[at];
            if (!pair) {
                *out++ = value;
                ++at;
                *literal = static_cast<uint8_t>(held);
                if (++held == kMaxLiteral) literal = nullptr;
            } else if (held <= kMaxLiteral - 3) {
                *out++ = value;
                *out++ = value;
                at += 2;
                held += 2;
                *literal = static_cast<uint8_t>(held - 1);
            } else {
                literal = out;
                *out++ = 0x01;
                *out++ = value;
                *out++ = value;
                at += 2;
                held = 2;
            }
        }
        if (at >= end) break;

        // A run of three or more ends any literal and becomes repeats.
        const uint8_t value = source[at];
        int32_t run = RunLength(source, at, 3, end);
        at += run;
        literal = nullptr;
        while (run > kMaxRepeat) {
            *out++ = 0x81;
            *out++ = value;
            run -= kMaxRepeat;
        }
        if (run == 1) {
            literal = out;
            *out++ = 0x00;
            *out++ = value;
            held = 1;
        } else {
            *out++ = static_cast<uint8_t>(1 - run);
            *out++ = value;
        }
    }
    return static_cast<std::size_t>(out - destination);
}

}  // namespace
}  // namespace rasterout
