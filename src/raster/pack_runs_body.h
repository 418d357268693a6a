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

#include "raster/run_length.h"

namespace rasterout {
namespace {

constexpr int32_t kMaxLiteral = 128;
constexpr int32_t kMaxRepeat = 128;
// A literal takes a block of bytes while it stays at or below this length:
// below it, every pair joins the literal and no single byte fills it.
constexpr int32_t kBulkLiteral = kMaxLiteral - 2;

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

// Copies 64 bytes.
RASTEROUT_CODER_TARGET inline void CopyBlock64(uint8_t* out, const uint8_t* from)
{
#if defined(RASTEROUT_CODER_WIDE)
    const auto* in = reinterpret_cast<const __m256i*>(from);
    auto* to = reinterpret_cast<__m256i*>(out);
    const __m256i first = _mm256_loadu_si256(in);
    const __m256i second = _mm256_loadu_si256(in + 1);
    _mm256_storeu_si256(to, first);
    _mm256_storeu_si256(to + 1, second);
#else
    std::memcpy(out, from, 64);
#endif
}

// Bit i set when source[i] equals source[i + 1], for the 64 positions from
// `source`; reads 65 bytes.
RASTEROUT_CODER_TARGET inline uint64_t EqualNextBits(const uint8_t* source)
{
#if defined(RASTEROUT_CODER_WIDE)
    const auto* here = reinterpret_cast<const __m256i*>(source);
    const auto* next = reinterpret_cast<const __m256i*>(source + 1);
    const auto low = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(here), _mm256_loadu_si256(next))));
    const auto high = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(here + 1), _mm256_loadu_si256(next + 1))));
    return low | uint64_t{high} << 32;
#elif defined(__SSE2__)
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * i + 1));
        bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)))} << (16 * i);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= uint64_t{source[i] == source[i + 1]} << i;
    return bits;
#endif
}

// EqualNextBits for the 64 positions from `base`, set only for pairs that
// lie wholly before `end`; nothing at or past `end` is read.
RASTEROUT_CODER_TARGET inline uint64_t EqualNextWord(const uint8_t* source, int32_t base, int32_t end)
{
    if (base + 65 <= end) return EqualNextBits(source + base);
    if (base + 1 >= end) return 0;
    // The last 65 bytes of the source, shifted down to start at `base`.
    if (end >= 65) return EqualNextBits(source + end - 65) >> (base + 65 - end);
    uint8_t tail[65] = {};
    std::memcpy(tail, source + base, static_cast<std::size_t>(end - base));
    return EqualNextBits(tail) & ((uint64_t{1} << (end - base - 1)) - 1);
}

// Where the codes stand: the next code byte's place and the header of the
// literal that may still grow (null when none is open).  The open literal's
// bytes are the ones between its header and `out`.
struct CodesAt {
    uint8_t* out;
    uint8_t* literal;
};

// Codes the gap [at, triple), which holds no run of three and ends at a run
// of three or at the end of the source, one decision at a time where the
// coding rules look at single bytes and pairs: pairs while no literal is
// open, and the last few bytes before a literal reaches its 128-byte limit.
// `limit` ends the room the codes may use as scratch.
RASTEROUT_CODER_TARGET __attribute__((noinline)) CodesAt CodeGapByRuns(CodesAt codes, uint8_t* limit,
                                                                    const uint8_t* source, int32_t at,
                                                                    int32_t triple, int32_t end)
{
    uint8_t* out = codes.out;
    uint8_t* literal = codes.literal;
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
        }
        const auto held = static_cast<int32_t>(out - literal - 1);
        if (held < kBulkLiteral - 1) {
            int32_t take = std::min(triple - at, kBulkLiteral - held);
            // A pair is never split: its two bytes are decided together.
            if (at + take < triple && source[at + take - 1] == source[at + take]) --take;
            if (at + 128 <= end && out + 128 <= limit) {
                CopyBlock64(out, source + at);
                CopyBlock64(out + 64, source + at + 64);
            } else {
                CopyLiteral(out, source + at, take);
            }
            out += take;
            at += take;
            *literal = static_cast<uint8_t>(held + take - 1);
            continue;
        }
        // The literal holds 125 to 127 bytes: one run decides whether it
        // grows, is full, or gives way to a new one.
        const uint8_t value = source[at];
        if (!pair) {
            *out++ = value;
            ++at;
            *literal = static_cast<uint8_t>(held);
            if (held + 1 == kMaxLiteral) literal = nullptr;
        } else if (held <= kMaxLiteral - 3) {
            *out++ = value;
            *out++ = value;
            at += 2;
            *literal = static_cast<uint8_t>(held + 1);
        } else {
            literal = out;
            *out++ = 0x01;
            *out++ = value;
            *out++ = value;
            at += 2;
        }
    }
    return CodesAt{out, literal};
}

// Codes the gap [at, triple) as CodeGapByRuns does; the commonest gap, one
// literal of up to 64 bytes after no pair, is written here at once.
RASTEROUT_CODER_TARGET inline CodesAt CodeGap(CodesAt codes, uint8_t* limit, const uint8_t* source, int32_t at,
                                              int32_t triple, int32_t end)
{
    uint8_t* out = codes.out;
    const int32_t gap = triple - at;
    if (codes.literal == nullptr && gap <= 64 && at + 64 <= end && out + 65 <= limit &&
        !(gap > 1 && source[at] == source[at + 1])) {
        // A header and one 64-byte copy.  The bytes copied past the gap (and
        // the header of an empty gap) lie where the next codes go, or within
        // the room.
        out[0] = static_cast<uint8_t>(gap - 1);
        CopyBlock64(out + 1, source + at);
        return CodesAt{out + gap + (gap > 0 ? 1 : 0), nullptr};
    }
    return CodeGapByRuns(codes, limit, source, at, triple, end);
}

// Codes a run of three or more bytes `value`: repeats of up to 128, and a
// last single byte opens a literal.
RASTEROUT_CODER_TARGET inline CodesAt CodeRun(uint8_t* out, uint8_t value, int32_t run)
{
    while (run > kMaxRepeat) {
        *out++ = 0x81;
        *out++ = value;
        run -= kMaxRepeat;
    }
    if (run == 1) {
        out[0] = 0x00;
        out[1] = value;
        return CodesAt{out + 2, out};
    }
    out[0] = static_cast<uint8_t>(1 - run);
    out[1] = value;
    return CodesAt{out + 2, nullptr};
}

RASTEROUT_CODER_TARGET inline std::size_t PackRunsBody(uint8_t* destination, const uint8_t* source,
                                                       std::size_t count)
{
    if (count > kMaxPackRunsCount) return 0;
    const auto end = static_cast<int32_t>(count);
    uint8_t* const limit = destination + count + count / 126 + 1;
    CodesAt codes{destination, nullptr};
    int32_t at = 0;  // first byte not yet coded
    // The source is walked 64 positions at a time with the equal-neighbour
    // bits of that word (`here`), of the word before and of the word after.
    int32_t base = 0;
    uint64_t before = 0;
    uint64_t here = EqualNextWord(source, 0, end);
    uint64_t after = EqualNextWord(source, 64, end);
    while (base < end) {
        // A run of three or more starts where three bytes are equal and the
        // byte before differs.
        const uint64_t triples = here & ((here >> 1) | (after << 63));
        uint64_t starts = triples & ~((here << 1) | (before >> 63));
        if (at > base) starts &= ~uint64_t{0} << (at - base);
        while (starts != 0) {
            const int32_t start = base + std::countr_zero(starts);
            codes = CodeGap(codes, limit, source, at, start, end);
            // The run's last byte is the first one not equal to its successor.
            int32_t last;
            const uint64_t differ = ~here >> (start - base);
            if (differ != 0) {
                last = start + std::countr_zero(differ);
            } else if (~after != 0) {
                last = base + 64 + std::countr_zero(~after);
            } else {
                // A long run, blank stretches above all: word after word.
                int32_t word = base + 128;
                uint64_t unequal = ~EqualNextWord(source, word, end);
                while (unequal == 0) {
                    word += 64;
                    unequal = ~EqualNextWord(source, word, end);
                }
                last = word + std::countr_zero(unequal);
            }
            codes = CodeRun(codes.out, source[start], last + 1 - start);
            at = last + 1;
            starts &= starts - 1;
        }
        if (at >= end) break;
        // The next word is the one after, or the one holding `at` when a run
        // reached past it; bits of a run's later bytes never mark a start.
        const int32_t next = std::max(base + 64, at & ~63);
        if (next == base + 64) {
            before = here;
            here = after;
        } else {
            before = EqualNextWord(source, next - 64, end);
            here = EqualNextWord(source, next, end);
        }
        after = EqualNextWord(source, next + 64, end);
        base = next;
    }
    codes = CodeGap(codes, limit, source, at, end, end);
    return static_cast<std::size_t>(codes.out - destination);
}

}  // namespace
}  // namespace rasterout
