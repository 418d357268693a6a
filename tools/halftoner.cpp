// Integer serpentine error diffusion of four planes at once, one plane a
// vector lane, with the error of the next line kept in registers: each
// pixel reads one error, writes one, and shifts its level into a word of
// eight levels that is then packed at the plane's depth.
#include "halftoner.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plane_packing.h"

namespace rasterout::host {
namespace {

using Errors = Halftoner::Errors;
using Nibbles = Halftoner::Nibbles;
using Lanes = Errors;  // four int32 values, one a plane
constexpr int kLanes = Halftoner::kLanes;

// The error is kept in units of 1/kStep of a level step, a power of two,
// so a level is a shift away; amounts are scaled to it per plane.  2048
// units a step keep a 16-level plane's scaled amounts within 16 bits.
constexpr int kStepShift = 11;
constexpr int32_t kStep = int32_t{1} << kStepShift;
static_assert(kStep == kLevelStep, "the error's units");
// Half a level step, the rounding point between two levels.
constexpr int32_t kHalfStep = kStep / 2;
// 7/16 of half a level step, which the error passed on to the next pixel
// carries on top of 7/16 of the error.
constexpr int32_t kSevenOfHalf = kHalfStep * 7 / 16;

// Marks a next-line error as a fresh start: far above any error diffusion
// leaves (a few steps at most), and the neighbours' shares added to it keep
// it above half of it.
constexpr int32_t kFresh = int32_t{1} << 24;

// Entries of the seed noise; a power of two, so a column wraps with a mask.
constexpr int32_t kNoiseSize = 4096;

// The seed noise: values spread evenly over -kHalfStep .. kHalfStep - 1 in
// an order fixed by a 32-bit xorshift of fixed seed, the same on every run
// and machine.
const std::array<int32_t, kNoiseSize>& SeedNoise()
{
    static const std::array<int32_t, kNoiseSize> noise = [] {
        std::array<int32_t, kNoiseSize> values{};
        for (int32_t i = 0; i < kNoiseSize; ++i) values[static_cast<size_t>(i)] = i * kStep / kNoiseSize - kHalfStep;
        uint32_t state = 0x2545F491u;
        for (int32_t i = kNoiseSize - 1; i > 0; --i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            std::swap(values[static_cast<size_t>(i)], values[state % static_cast<uint32_t>(i + 1)]);
        }
        return values;
    }();
    return noise;
}

// Where line `line` of plane `plane` starts in the noise.
uint32_t NoisePhase(int32_t line, int plane)
{
    uint32_t h = static_cast<uint32_t>(line) * 0x9E3779B1u + static_cast<uint32_t>(plane) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The error a fresh start hands a pixel whose scaled amount is `scaled`,
// from the noise (and neighbours' shares) `seed`.  Error diffusion settles
// with error stored ahead of the next dot: in a highlight most pixels hold
// error on the way up to it, about a fifth of a step at 1/32 of the way to
// the next level, none half way, the mirror of it in a shadow.  Starting
// from none, the first dots come rows late; starting from (half a step -
// fraction) x 13/32 with a quarter of the noise, the rows from the first on
// carry the tone to within about a tenth (a simulation of the first 16 rows
// over tones 1/64 .. 1/4 chose the two factors).
inline int32_t FreshError(int32_t scaled, int32_t seed)
{
    const int32_t fraction = scaled & (kStep - 1);
    return ((kHalfStep - fraction) * 13 >> 5) + (seed >> 2);
}

// The 16-bit factor of ScaleAmount for a plane whose top level is `top`:
// top x kStep x 65536 / kInkFull, rounded (below 65536 for 16 levels).
inline uint16_t ScaleFactor(int32_t top)
{
    return static_cast<uint16_t>((int64_t{top} * kStep * 65536 + kInkFull / 2) / kInkFull);
}

// An amount times a factor of ScaleFactor, over 65536, rounded.
inline int32_t ScaleByFactor(uint32_t amount, uint32_t factor)
{
    return static_cast<int32_t>((amount * factor + 32768) >> 16);
}

// The noise of a fresh start at pixel x, given the line's phase.
inline int32_t NoiseAt(const int32_t* noise, int32_t x, uint32_t phase)
{
    return noise[(static_cast<uint32_t>(x) + phase) & (kNoiseSize - 1)];
}

// Whether any lane of a comparison's result is set.
inline bool AnyLane(Lanes mask)
{
#if defined(__SSE2__)
    return _mm_movemask_epi8((__m128i)mask) != 0;
#else
    uint64_t halves[2];
    std::memcpy(halves, &mask, sizeof halves);
    return (halves[0] | halves[1]) != 0;
#endif
}

// A lane vector with every lane `value`.
inline Lanes Splat(int32_t value)
{
    return Lanes{value, value, value, value};
}

// The running state of one line: the error carried to the next pixel and
// the two next-line errors still being added to.
struct Carry {
    Lanes ahead;   // 7/16 of (the last pixel's error + half a step), for the next pixel
    Lanes behind;  // next-line error of the last pixel's position, but for the next pixel's share
    Lanes below;   // next-line error of the next pixel's position so far
    Lanes ink;     // the levels so far, or-ed
};

// What the span kernel works on.
struct Span {
    const uint16_t* const* amounts;  // kLanes lines
    int32_t first;                   // the span's pixels, first .. end-1
    int32_t end;
    int32_t width;  // the line's
    Lanes top;      // highest level
    Lanes topStep;  // its scaled amount, top x kStep
    std::array<uint16_t, kLanes> factor;  // see ScaleAmount
    const Errors* errors;                 // from above, pixel x at x + 1
    Errors* nextErrors;                   // for the next line, likewise
    const int32_t* noise;
    std::array<uint32_t, kLanes> phase;  // where this line's noise starts
    Nibbles* nibbles;                    // eight pixels an entry
    // The kernel's constants, each in every lane; held here, a load away,
    // they need no registers of their own nor building anew.
    Lanes halfStep = Splat(kHalfStep);
    Lanes sevenOfHalf = Splat(kSevenOfHalf);
    Lanes stepMask = Splat(kStep - 1);
    Lanes fresh = Splat(kFresh);
    Lanes freshLimit = Splat(kFresh / 2 - 1);
};

// The scaled amounts of pixel x of the four planes.
inline Lanes PixelScaled(const Span& span, int32_t x)
{
    Lanes scaled;
    for (int l = 0; l < kLanes; ++l) scaled[l] = ScaleByFactor(span.amounts[l][x], span.factor[static_cast<size_t>(l)]);
    return scaled;
}

// Whether every plane of scaled amounts `scaled` is paper white or full ink.
inline bool Settled(const Span& span, Lanes scaled)
{
    return !AnyLane(~((scaled == 0) | (scaled == span.topStep)));
}

// A pixel's levels, error and share for the next pixel.
struct Diffused {
    Lanes level;
    Lanes error;
    Lanes ahead;
};

// The slow way through a pixel, for the few the fast way cannot take: a
// fresh start on a plane, or a sum beyond the lowest or highest level.
// Recomputes the pixel's levels, error and share for the next pixel from
// its scaled amounts, `keep` mask, error from above and the carry.
[[gnu::noinline]] Diffused DiffuseSlowly(const Span& span, int32_t x, Lanes scaled, Lanes keep, Lanes above,
                                         Lanes ahead)
{
    Diffused out;
    Lanes* level = &out.level;
    Lanes* error = &out.error;
    Lanes* nextAhead = &out.ahead;
    for (int l = 0; l < kLanes; ++l) {
        int32_t rounded = scaled[l] + kHalfStep;
        if (keep[l] != 0) {
            int32_t fromAbove = above[l];
            if (fromAbove >= kFresh / 2) {
                const int32_t noise = NoiseAt(span.noise, x, span.phase[static_cast<size_t>(l)]);
                fromAbove = FreshError(scaled[l], fromAbove - kFresh + noise);
            }
            rounded += fromAbove - kSevenOfHalf + ahead[l];
        }
        (*level)[l] = std::clamp(rounded >> kStepShift, 0, span.top[l]);
        (*error)[l] = rounded - kHalfStep - ((*level)[l] << kStepShift);
        (*nextAhead)[l] = (((*error)[l] * 7) >> 4) + kSevenOfHalf;
    }
    return out;
}

// Diffuses pixel x of the four planes, whose scaled amounts are `scaled`:
// returns its levels and moves the carry on.  A white or full pixel takes
// its level outright, drops the error reaching it and marks its position in
// the next line a fresh start.
//
// The one thing a pixel must wait for is the error its neighbour passes
// on, so that path is kept to a few instructions: the rest of the sum is
// made before it arrives; a white or full pixel masks both errors off (its
// scaled amount alone is exactly a level, so it prints that and passes no
// error on, without a branch); and with half a step added, the level is the
// sum's high bits and the error its low bits less half a step, so the
// neighbour's 7/16 comes from the low bits without waiting for the level.
// Error diffusion keeps the sum within half a step of the amount, so the
// level needs no clamping but for rounding at the very ends of the range;
// that and fresh starts take one branch that is seldom taken.  The
// neighbour's share is passed on as 7/16 of (error + half a step), the 7/16
// of half a step being taken off with the rest of the sum.
template <int Step>
inline Lanes DiffusePixel(const Span& span, int32_t x, Lanes scaled, Carry* carry)
{
    const Lanes keep = (scaled > 0) & (scaled < span.topStep);
    const Lanes above = span.errors[x + 1];
    const Lanes rounded = scaled + span.halfStep + ((above - span.sevenOfHalf) & keep) + (carry->ahead & keep);
    Lanes level = rounded >> kStepShift;
    const Lanes low = rounded & span.stepMask;
    Lanes error = low - span.halfStep;
    Lanes ahead = ((low << 3) - low) >> 4;
    if (AnyLane(((above > span.freshLimit) & keep) | (level > span.top) | (level < 0))) [[unlikely]] {
        const Diffused slow = DiffuseSlowly(span, x, scaled, keep, above, carry->ahead);
        level = slow.level;
        error = slow.error;
        ahead = slow.ahead;
    }
    const Lanes seven = ahead - span.sevenOfHalf;
    const Lanes five = ((error << 2) + error) >> 4;
    const Lanes three = ((error << 1) + error) >> 4;
    span.nextErrors[x + 1 - Step] = carry->behind + three;
    carry->behind = carry->below + five + (~keep & span.fresh);
    carry->below = error - seven - five - three;
    carry->ahead = ahead;
    carry->ink |= level;
    return level;
}

// Levels of the eight pixels of a group that are all white or full ink on
// every plane, as nibbles: kSpread[mask] has nibble 7 - k set to 1 where
// mask has bit k, and times a plane's top level it makes the plane's word.
constexpr std::array<uint32_t, 256> kSpread = [] {
    std::array<uint32_t, 256> spread{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        for (uint32_t k = 0; k < 8; ++k) {
            if ((mask >> k) & 1u) spread[mask] |= 1u << (28 - 4 * k);
        }
    }
    return spread;
}();

// What reading a group of eight pixels found.
struct Group {
    bool settled = false;      // every pixel white or full ink on every plane
    uint32_t settledMask = 0;  // bit k: pixel x0 + k is, on every plane
    Nibbles word{};            // when settled, the group's levels
    Lanes scaled[8];           // when not, each pixel's scaled amounts
};

// Reads the group of pixels x0 .. x0+7 of the four planes.
inline void ReadGroup(const Span& span, int32_t x0, Group* group)
{
#if defined(__SSE2__)
    __m128i scaled[kLanes];
    __m128i full[kLanes];
    __m128i all = _mm_set1_epi16(-1);
    for (int l = 0; l < kLanes; ++l) {
        const __m128i amounts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(span.amounts[l] + x0));
        const size_t lane = static_cast<size_t>(l);
        // The product's high half, plus one where its low half rounds up.
        const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(span.factor[lane]));
        scaled[l] = _mm_add_epi16(_mm_mulhi_epu16(amounts, factor), _mm_srli_epi16(_mm_mullo_epi16(amounts, factor), 15));
        full[l] = _mm_cmpeq_epi16(scaled[l], _mm_set1_epi16(static_cast<int16_t>(span.topStep[l])));
        all = _mm_and_si128(all, _mm_or_si128(full[l], _mm_cmpeq_epi16(scaled[l], _mm_setzero_si128())));
    }
    const int mask = _mm_movemask_epi8(_mm_packs_epi16(all, all)) & 0xFF;
    group->settledMask = static_cast<uint32_t>(mask);
    group->settled = mask == 0xFF;
    if (group->settled) {
        for (int l = 0; l < kLanes; ++l) {
            const int fullMask = _mm_movemask_epi8(_mm_packs_epi16(full[l], full[l])) & 0xFF;
            group->word[l] = kSpread[static_cast<size_t>(fullMask)] * static_cast<uint32_t>(span.top[l]);
        }
        return;
    }
    // Four planes of eight amounts turned into eight pixels of four.
    const __m128i low01 = _mm_unpacklo_epi16(scaled[0], scaled[1]);
    const __m128i high01 = _mm_unpackhi_epi16(scaled[0], scaled[1]);
    const __m128i low23 = _mm_unpacklo_epi16(scaled[2], scaled[3]);
    const __m128i high23 = _mm_unpackhi_epi16(scaled[2], scaled[3]);
    const __m128i pairs[4] = {_mm_unpacklo_epi32(low01, low23), _mm_unpackhi_epi32(low01, low23),
                              _mm_unpacklo_epi32(high01, high23), _mm_unpackhi_epi32(high01, high23)};
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        group->scaled[2 * i] = (Lanes)_mm_unpacklo_epi16(pairs[i], zero);
        group->scaled[2 * i + 1] = (Lanes)_mm_unpackhi_epi16(pairs[i], zero);
    }
#else
    Nibbles word = Nibbles{0, 0, 0, 0};
    group->settledMask = 0;
    for (int k = 0; k < 8; ++k) {
        group->scaled[k] = PixelScaled(span, x0 + k);
        if (Settled(span, group->scaled[k])) group->settledMask |= 1u << k;
        word = (word << 4) | __builtin_convertvector((group->scaled[k] == span.topStep) & span.top, Nibbles);
    }
    group->settled = group->settledMask == 0xFF;
    group->word = word;
#endif
}

// Diffuses the pixels of `span` in direction `Step` into the nibbles of the
// eight-pixel groups that hold them (the other pixels of those groups 0)
// and the next line's error over positions first-1 .. end; returns the
// levels of the span or-ed, per plane.
template <int Step>
[[gnu::always_inline]] inline Lanes DiffuseSpan(const Span& span)
{
    const int32_t start = Step > 0 ? span.first : span.end - 1;  // the first pixel diffused
    const int32_t last = Step > 0 ? span.end - 1 : span.first;   // and the last
    Carry carry;
    // The position behind the first pixel is blank, so it starts afresh,
    // and the pixel before it passes no error on.
    carry.ahead = Splat(kSevenOfHalf);
    carry.behind = Splat(kFresh);
    carry.below = Splat(0);
    carry.ink = Splat(0);
    const int32_t firstGroup = span.first / 8;
    const int32_t lastGroup = (span.end - 1) / 8;
    // The carry holds nothing when the last two pixels were white or full
    // ink on every plane.
    bool settled = false;
    Group group;
    for (int32_t i = 0, count = lastGroup - firstGroup + 1; i < count; ++i) {
        const int32_t g = Step > 0 ? firstGroup + i : lastGroup - i;
        const int32_t x0 = g * 8;
        Nibbles word = Nibbles{0, 0, 0, 0};
        if (x0 >= span.first && x0 + 8 <= span.end) {
            ReadGroup(span, x0, &group);
            if (group.settled && settled) {
                // White and full ink after white and full ink, as in text:
                // the levels are the amounts, no error moves and the
                // group's positions in the next line start afresh, as its
                // pixels would have left them.
                std::fill_n(span.nextErrors + x0 + 1 - Step, 8, Splat(kFresh));
                span.nibbles[g] = group.word;
                carry.ink |= (Lanes)group.word;
                continue;
            }
            if (group.settled) {
                for (int32_t k = 0; k < 8; ++k) group.scaled[k] = PixelScaled(span, x0 + k);
            }
            // A whole group, its levels shifted in from the side the pixels
            // come from.
            if constexpr (Step > 0) {
#pragma GCC unroll 8
                for (int32_t k = 0; k < 8; ++k) {
                    const Lanes level = DiffusePixel<Step>(span, x0 + k, group.scaled[k], &carry);
                    word = (word << 4) | __builtin_convertvector(level, Nibbles);
                }
                settled = (group.settledMask >> 6) == 3;
            } else {
#pragma GCC unroll 8
                for (int32_t k = 7; k >= 0; --k) {
                    const Lanes level = DiffusePixel<Step>(span, x0 + k, group.scaled[k], &carry);
                    word = (word >> 4) | (__builtin_convertvector(level, Nibbles) << 28);
                }
                settled = (group.settledMask & 3) == 3;
            }
        } else {
            // A group the span starts or ends in: the levels shifted in,
            // then moved to their pixels' places.
            const int32_t lo = std::max(x0, span.first);
            const int32_t hi = std::min(x0 + 8, span.end);
            int settledRun = 0;  // pixels white or full on every plane at the end so far
            if constexpr (Step > 0) {
                for (int32_t x = lo; x < hi; ++x) {
                    const Lanes scaled = PixelScaled(span, x);
                    settledRun = Settled(span, scaled) ? settledRun + 1 : 0;
                    word = (word << 4) | __builtin_convertvector(DiffusePixel<Step>(span, x, scaled, &carry), Nibbles);
                }
                word <<= static_cast<uint32_t>(4 * (x0 + 8 - hi));
            } else {
                for (int32_t x = hi - 1; x >= lo; --x) {
                    const Lanes scaled = PixelScaled(span, x);
                    settledRun = Settled(span, scaled) ? settledRun + 1 : 0;
                    word = (word >> 4) | (__builtin_convertvector(DiffusePixel<Step>(span, x, scaled, &carry), Nibbles) << 28);
                }
                word >>= static_cast<uint32_t>(4 * (lo - x0));
            }
            settled = settledRun >= 2;
        }
        span.nibbles[g] = word;
    }
    const auto outside = [&span](int32_t x) { return x < 0 || x >= span.width; };
    Errors* next = span.nextErrors;
    if (outside(last + Step)) {
        // At the line's edge the shares for the pixel beyond, this line's
        // and the next's, stay in the last pixel's column rather than
        // being lost: losing them left highlights light and shadows dark
        // along the edges.
        next[last + 1] = carry.behind + (carry.ahead - kSevenOfHalf) + carry.below;
        next[last + 1 + Step] = Splat(kFresh);
    } else {
        // The position past the last pixel has all it gets; the one beyond
        // holds the last pixel's share and, as nothing is printed there,
        // starts afresh.
        next[last + 1] = carry.behind;
        next[last + 1 + Step] = carry.below + kFresh;
    }
    if (outside(start - Step)) {
        // Likewise the first pixel's share for the position behind it.
        const int32_t behind = start + 1 - Step;
        next[start + 1] += next[behind] - kFresh;
        next[behind] = Splat(kFresh);
    }
    return carry.ink;
}

// The span kernel: left to right or not.
using SpanKernel = Lanes (*)(const Span&);

// The kernels as the processor runs them when no more than the target's
// baseline is known.
Lanes DiffuseForward(const Span& span)
{
    return DiffuseSpan<1>(span);
}

// See DiffuseForward.
Lanes DiffuseBackward(const Span& span)
{
    return DiffuseSpan<-1>(span);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same kernels compiled for processors with AVX2: the same integer
// arithmetic, so the same levels, in fewer instructions (three-operand
// forms spare the register copies that two-operand SSE2 needs).
[[gnu::target("avx2")]] Lanes DiffuseForwardAvx2(const Span& span)
{
    return DiffuseSpan<1>(span);
}

// See DiffuseForwardAvx2.
[[gnu::target("avx2")]] Lanes DiffuseBackwardAvx2(const Span& span)
{
    return DiffuseSpan<-1>(span);
}
#endif

// The kernel for a direction on this processor.
SpanKernel KernelFor(bool leftToRight)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return leftToRight ? DiffuseForwardAvx2 : DiffuseBackwardAvx2;
#endif
    return leftToRight ? DiffuseForward : DiffuseBackward;
}

// Packs groups firstGroup .. lastGroup of one lane's nibbles at `bits` per
// pixel into `packed` (`size` bytes; whatever of the last group lies
// beyond them is 0).
void PackNibbles(const Nibbles* nibbles, int lane, int32_t firstGroup, int32_t lastGroup, int bits, uint8_t* packed,
                 size_t size)
{
    for (int32_t g = firstGroup; g <= lastGroup; ++g) {
        uint32_t word = nibbles[g][lane];
        const size_t at = static_cast<size_t>(g) * static_cast<size_t>(bits);
        if (bits == 1) {
            // Each byte's two levels side by side, then each half's four,
            // then the eight.
            word = (word | (word >> 3)) & 0x03030303u;
            word = (word | (word >> 6)) & 0x000F000Fu;
            packed[at] = static_cast<uint8_t>(word | (word >> 12));
        } else if (bits == 2) {
            word = (word | (word >> 2)) & 0x0F0F0F0Fu;
            word = (word | (word >> 4)) & 0x00FF00FFu;
            packed[at] = static_cast<uint8_t>(word >> 16);
            if (at + 1 < size) packed[at + 1] = static_cast<uint8_t>(word);
        } else {
            for (size_t k = 0; k < 4 && at + k < size; ++k) packed[at + k] = static_cast<uint8_t>(word >> (24 - 8 * k));
        }
    }
}

}  // namespace

int32_t ScaleAmount(int32_t amount, int levels)
{
    return ScaleByFactor(static_cast<uint32_t>(amount), ScaleFactor(levels - 1));
}

int32_t FreshStartError(int32_t x, int32_t line, int plane, int32_t scaled, int32_t shares)
{
    return FreshError(scaled, shares + NoiseAt(SeedNoise().data(), x, NoisePhase(line, plane)));
}

Halftoner::Halftoner(int32_t width, const std::vector<PlaneDepth>& depths, int firstPlane)
    : width_(width), depths_(depths), firstPlane_(firstPlane), errors_(static_cast<size_t>(width) + 2),
      nextErrors_(static_cast<size_t>(width) + 2), blank_(static_cast<size_t>(width), 0)
{
    levels_ = MakeLevels();
    Reset();
}

Halftoner::Levels Halftoner::MakeLevels() const
{
    Levels levels;
    levels.groups.resize(static_cast<size_t>(width_) / 8 + 1);
    return levels;
}

void Halftoner::Reset()
{
    line_ = 0;
    leftToRight_ = true;
    std::fill(errors_.begin(), errors_.end(), Splat(kFresh));
    std::fill(nextErrors_.begin(), nextErrors_.end(), Splat(kFresh));
    errorsLo_ = errorsHi_ = nextLo_ = nextHi_ = 0;
}

void Halftoner::MarkFresh(int32_t from, int32_t to)
{
    if (from < to) std::fill(nextErrors_.begin() + from, nextErrors_.begin() + to, Splat(kFresh));
}

void Halftoner::Line(const uint16_t* const* amounts, int32_t first, int32_t end, Levels* levels)
{
    const int planes = Planes();
    const uint16_t* lanes[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        lanes[l] = l < planes ? amounts[l] : blank_.data();
        levels->inked[l] = false;
    }
    // White within the span costs little (see DiffuseSpan), so the span is
    // taken as it comes rather than searched for its ink plane by plane.
    levels->first = std::max(first, 0);
    levels->end = std::max(levels->first, std::min(end, width_));
    int32_t writtenLo = 0;
    int32_t writtenHi = 0;
    if (levels->first < levels->end) {
        Span span{lanes, levels->first, levels->end, width_, Splat(1), Splat(kStep), {}, errors_.data(),
                  nextErrors_.data(), SeedNoise().data(), {}, levels->groups.data()};
        for (int l = 0; l < kLanes; ++l) {
            const int32_t top = l < planes ? depths_[static_cast<size_t>(l)].levels - 1 : 1;
            span.top[l] = top;
            span.topStep[l] = top * kStep;
            span.factor[static_cast<size_t>(l)] = ScaleFactor(top);
            span.phase[static_cast<size_t>(l)] = NoisePhase(line_, firstPlane_ + l);
        }
        const Lanes ink = KernelFor(leftToRight_)(span);
        for (int l = 0; l < planes; ++l) levels->inked[l] = ink[l] != 0;
        writtenLo = levels->first;
        writtenHi = levels->end + 2;
    }
    // What the next-line buffer held from two lines ago, and this line did
    // not overwrite, turns back into fresh starts.
    if (writtenLo < writtenHi) {
        MarkFresh(nextLo_, std::min(nextHi_, writtenLo));
        MarkFresh(std::max(nextLo_, writtenHi), nextHi_);
    } else {
        MarkFresh(nextLo_, nextHi_);
    }
    nextLo_ = writtenLo;
    nextHi_ = writtenHi;
    errors_.swap(nextErrors_);
    std::swap(errorsLo_, nextLo_);
    std::swap(errorsHi_, nextHi_);
    leftToRight_ = !leftToRight_;
    ++line_;
}

void Halftoner::Pack(const Levels& levels, int plane, uint8_t* packed) const
{
    const int bits = depths_[static_cast<size_t>(plane)].bits;
    const size_t size = PackedBytes(width_, bits);
    if (levels.first >= levels.end) {
        std::memset(packed, 0, size);
        return;
    }
    const int32_t firstGroup = levels.first / 8;
    const int32_t lastGroup = (levels.end - 1) / 8;
    // The groups' bytes, and paper white in the bytes the span does not reach.
    const size_t from = static_cast<size_t>(firstGroup) * static_cast<size_t>(bits);
    const size_t to = std::min(size, static_cast<size_t>(lastGroup + 1) * static_cast<size_t>(bits));
    PackNibbles(levels.groups.data(), plane, firstGroup, lastGroup, bits, packed, size);
    std::memset(packed, 0, from);
    std::memset(packed + to, 0, size - to);
}

void Halftoner::Line(const uint16_t* const* amounts, int32_t first, int32_t end, uint8_t* const* packed, bool* inked)
{
    Line(amounts, first, end, &levels_);
    for (int l = 0; l < Planes(); ++l) {
        inked[l] = levels_.inked[l];
        if (inked[l]) Pack(levels_, l, packed[l]);
    }
}

}  // namespace rasterout::host
