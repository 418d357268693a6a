// Ink separation.  The separation is separable once black has taken the
// gray part (the minimum of C M Y), so the integer conversions need no
// lookup tables: a line runs from its samples to the four separated inks,
// written straight into the planes that take all of one, and then to each
// other plane's share.  8-bit RGB, the CUPS raster the filter mostly
// reads, goes eight pixels at a time through the vector unit, paper white
// skipped eight pixels at a time.
#include "ink_conversion.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rasterout::host {
namespace {

// Gray weights of R G B (or of C M Y, as ink) in 1/65536, summing to 65536.
constexpr uint32_t kRedWeight = 19595;
constexpr uint32_t kGreenWeight = 38470;
constexpr uint32_t kBlueWeight = 7471;
static_assert(kRedWeight + kGreenWeight + kBlueWeight == 65536, "gray weights sum to one");

// The dark ink's share of an amount that a dark and a light ink share: the
// light ink alone up to half, both in the middle, the dark ink alone at full.
float DarkShare(float amount)
{
    return std::max(0.0f, 2.0f * amount - 1.0f);
}

// The light ink's share of the same amount.
float LightShare(float amount)
{
    return std::min(1.0f, 2.0f * amount) - DarkShare(amount);
}

// The gray ink of C M Y inks, rounded; in 32 bits without sign, as
// 65536 x kInkFull passes 2^31.
inline uint32_t Gray(uint32_t cyan, uint32_t magenta, uint32_t yellow)
{
    return (kRedWeight * cyan + kGreenWeight * magenta + kBlueWeight * yellow + 32768u) >> 16;
}

// DarkShare in integer amounts.
inline int32_t DarkPart(int32_t amount)
{
    return std::max(0, 2 * amount - kInkFull);
}

// LightShare in integer amounts.
inline int32_t LightPart(int32_t amount)
{
    return std::min(kInkFull, 2 * amount) - DarkPart(amount);
}

// Ink value of an 8-bit sample (255: full ink), exact.
inline uint16_t InkOfByte(unsigned value)
{
    static_assert(kInkFull == 255 * 168, "a byte is 168 units of ink");
    return static_cast<uint16_t>(168 * value);
}

// Ink value of a 16-bit sample (65535: full ink), to within half a unit.
inline uint16_t InkOfWord(uint32_t value)
{
    // kInkFull * 2^32 / 65535, rounded down; exact at 0 and 65535.
    constexpr uint64_t kScale = (uint64_t{kInkFull} << 32) / 65535;
    return static_cast<uint16_t>((value * kScale + (uint64_t{1} << 31)) >> 32);
}

// Ink value of a light value 0..1 (1: paper white), rounded; NaN is white.
inline uint16_t InkOfLight(float value)
{
    const float ink = value < 1.0f ? (value > 0.0f ? 1.0f - value : 1.0f) : 0.0f;
    return static_cast<uint16_t>(ink * static_cast<float>(kInkFull) + 0.5f);
}

// First of `width` pixels of `channels` bytes whose bytes are not all
// `white`; `width` when none.
int32_t FirstUnlike(const uint8_t* bytes, int channels, int32_t width, uint8_t white)
{
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const uint64_t whites = 0x0101010101010101ull * white;
    size_t i = 0;
    while (i + 8 <= size) {
        uint64_t eight = 0;
        std::memcpy(&eight, bytes + i, sizeof eight);
        if (eight != whites) break;
        i += 8;
    }
    while (i < size && bytes[i] == white) ++i;
    return static_cast<int32_t>(i / static_cast<size_t>(channels));
}

// One past the last pixel of `width` pixels of `channels` bytes whose bytes
// are not all `white`; 0 when none.
int32_t EndUnlike(const uint8_t* bytes, int channels, int32_t width, uint8_t white)
{
    size_t i = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const uint64_t whites = 0x0101010101010101ull * white;
    while (i >= 8) {
        uint64_t eight = 0;
        std::memcpy(&eight, bytes + i - 8, sizeof eight);
        if (eight != whites) break;
        i -= 8;
    }
    while (i > 0 && bytes[i - 1] == white) --i;
    return static_cast<int32_t>((i + static_cast<size_t>(channels) - 1) / static_cast<size_t>(channels));
}

// Whether `size` bytes (a multiple of 8) all equal the byte repeated in `eight`.
inline bool SameBytes(const uint8_t* bytes, size_t size, uint64_t eight)
{
    uint64_t differ = 0;
    for (size_t i = 0; i < size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        differ |= word ^ eight;
    }
    return differ == 0;
}

// Separates eight pixels of RGB bytes at `rgb` (x0 .. x0+7 of the line)
// into the four rows, black taking the gray part; reads 28 bytes.
inline void SeparateRgbEight(const uint8_t* rgb, uint8_t white, int32_t x0, uint16_t* const* rows)
{
#if defined(__SSE2__)
    // Four pixels' bytes spread to a 32-bit lane each (C M Y, 0): the
    // pixel in lane i moved up i bytes, then the lanes' own bytes kept.
    const auto spread = [white](const uint8_t* bytes) {
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
                                        _mm_set1_epi8(static_cast<char>(white)));
        constexpr int kPixel = 0x00FFFFFF;
        const __m128i first = _mm_and_si128(v, _mm_setr_epi32(kPixel, 0, 0, 0));
        const __m128i second = _mm_and_si128(_mm_slli_si128(v, 1), _mm_setr_epi32(0, kPixel, 0, 0));
        const __m128i third = _mm_and_si128(_mm_slli_si128(v, 2), _mm_setr_epi32(0, 0, kPixel, 0));
        const __m128i fourth = _mm_and_si128(_mm_slli_si128(v, 3), _mm_setr_epi32(0, 0, 0, kPixel));
        return _mm_or_si128(_mm_or_si128(first, second), _mm_or_si128(third, fourth));
    };
    const __m128i bytes = _mm_set1_epi32(0xFF);
    __m128i inks[2][4];
    for (int half = 0; half < 2; ++half) {
        const __m128i pixels = spread(rgb + 12 * half);
        const __m128i c = _mm_and_si128(pixels, bytes);
        const __m128i m = _mm_and_si128(_mm_srli_epi32(pixels, 8), bytes);
        const __m128i y = _mm_srli_epi32(pixels, 16);
        // The values fit 16 bits, so a 16-bit minimum serves.
        const __m128i k = _mm_min_epi16(c, _mm_min_epi16(m, y));
        inks[half][0] = _mm_sub_epi32(c, k);
        inks[half][1] = _mm_sub_epi32(m, k);
        inks[half][2] = _mm_sub_epi32(y, k);
        inks[half][3] = k;
    }
    const __m128i unit = _mm_set1_epi16(static_cast<int16_t>(kInkFull / 255));
    for (int r = 0; r < 4; ++r) {
        const __m128i values = _mm_mullo_epi16(_mm_packs_epi32(inks[0][r], inks[1][r]), unit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + x0), values);
    }
#else
    for (int32_t i = 0; i < 8; ++i) {
        const unsigned c = rgb[3 * i] ^ white;
        const unsigned m = rgb[3 * i + 1] ^ white;
        const unsigned y = rgb[3 * i + 2] ^ white;
        const unsigned k = std::min(c, std::min(m, y));
        rows[0][x0 + i] = InkOfByte(c - k);
        rows[1][x0 + i] = InkOfByte(m - k);
        rows[2][x0 + i] = InkOfByte(y - k);
        rows[3][x0 + i] = InkOfByte(k);
    }
#endif
}

// Separates RGB pixels from `first` on, eight at a time, while eight more
// lie before `end` and their bytes can be read whole from a line of
// `width` pixels; returns the first pixel left.
int32_t SeparateRgbBlocks(const uint8_t* samples, uint8_t white, int32_t first, int32_t end, int32_t width,
                          uint16_t* const* rows)
{
    const uint64_t whites = 0x0101010101010101ull * white;
    int32_t x = first;
    for (; x + 8 <= end && 3 * static_cast<int64_t>(x) + 28 <= 3 * static_cast<int64_t>(width); x += 8) {
        const uint8_t* rgb = samples + 3 * static_cast<size_t>(x);
        if (SameBytes(rgb, 24, whites)) {
            // Paper white, as between the words of text.
            for (size_t r = 0; r < 4; ++r) std::fill_n(rows[r] + x, 8, uint16_t{0});
        } else {
            SeparateRgbEight(rgb, white, x, rows);
        }
    }
    return x;
}

}  // namespace

InkConverter::InkConverter(const ModeFormat& format)
{
    for (const InputPlane& plane : format.inputs) {
        roles_.push_back(plane.role);
        if (plane.role == InkRole::kBlack || plane.role == InkRole::kDarkBlack || plane.role == InkRole::kLightBlack) {
            hasBlack_ = true;
        }
        if (plane.role == InkRole::kLightCyan) lightCyan_ = true;
        if (plane.role == InkRole::kLightMagenta) lightMagenta_ = true;
    }
    onlyBlack_ = roles_.size() == 1;
    for (InkRole role : roles_) {
        switch (role) {
        case InkRole::kCyan:
            sources_.push_back(Source::kCyan);
            shares_.push_back(lightCyan_ ? Share::kDark : Share::kAll);
            break;
        case InkRole::kMagenta:
            sources_.push_back(Source::kMagenta);
            shares_.push_back(lightMagenta_ ? Share::kDark : Share::kAll);
            break;
        case InkRole::kYellow: sources_.push_back(Source::kYellow); shares_.push_back(Share::kAll); break;
        case InkRole::kBlack: sources_.push_back(Source::kBlack); shares_.push_back(Share::kAll); break;
        case InkRole::kDarkBlack: sources_.push_back(Source::kBlack); shares_.push_back(Share::kDark); break;
        case InkRole::kLightBlack: sources_.push_back(Source::kBlack); shares_.push_back(Share::kLight); break;
        case InkRole::kLightCyan: sources_.push_back(Source::kCyan); shares_.push_back(Share::kLight); break;
        case InkRole::kLightMagenta: sources_.push_back(Source::kMagenta); shares_.push_back(Share::kLight); break;
        }
    }
}

void InkConverter::Pixel(float red, float green, float blue, float* amounts) const
{
    float cyan = 1.0f - red;
    float magenta = 1.0f - green;
    float yellow = 1.0f - blue;
    float black = 0.0f;
    if (onlyBlack_) {
        black = 1.0f - (0.299f * red + 0.587f * green + 0.114f * blue);
    } else if (hasBlack_) {
        black = std::min({cyan, magenta, yellow});
        cyan -= black;
        magenta -= black;
        yellow -= black;
    }
    for (size_t p = 0; p < roles_.size(); ++p) {
        float amount = 0.0f;
        switch (roles_[p]) {
        case InkRole::kCyan: amount = lightCyan_ ? DarkShare(cyan) : cyan; break;
        case InkRole::kMagenta: amount = lightMagenta_ ? DarkShare(magenta) : magenta; break;
        case InkRole::kYellow: amount = yellow; break;
        case InkRole::kBlack: amount = black; break;
        case InkRole::kDarkBlack: amount = DarkShare(black); break;
        case InkRole::kLightBlack: amount = LightShare(black); break;
        case InkRole::kLightCyan: amount = LightShare(cyan); break;
        case InkRole::kLightMagenta: amount = LightShare(magenta); break;
        }
        amounts[p] = std::clamp(amount, 0.0f, 1.0f);
    }
}

void InkConverter::Pixel(float red, float green, float blue, uint16_t* amounts) const
{
    const int32_t ink[3] = {InkOfLight(red), InkOfLight(green), InkOfLight(blue)};
    int32_t separated[4] = {ink[0], ink[1], ink[2], 0};
    if (onlyBlack_) {
        separated[3] = static_cast<int32_t>(Gray(static_cast<uint32_t>(ink[0]), static_cast<uint32_t>(ink[1]),
                                                 static_cast<uint32_t>(ink[2])));
    } else if (hasBlack_) {
        separated[3] = std::min({ink[0], ink[1], ink[2]});
        for (int c = 0; c < 3; ++c) separated[c] -= separated[3];
    }
    for (size_t p = 0; p < roles_.size(); ++p) {
        const int32_t value = separated[static_cast<size_t>(sources_[p])];
        const int32_t amount = shares_[p] == Share::kAll ? value : shares_[p] == Share::kDark ? DarkPart(value) : LightPart(value);
        amounts[p] = static_cast<uint16_t>(amount);
    }
}

void InkConverter::Destinations(AmountLine* line, uint16_t** rows) const
{
    const size_t width = line->planes.empty() ? 0 : line->planes[0].size();
    separated_.resize(4 * width);
    for (size_t s = 0; s < 4; ++s) rows[s] = separated_.data() + s * width;
    // A plane that takes all of a separated ink gets it written directly.
    for (size_t p = roles_.size(); p-- > 0;) {
        if (shares_[p] == Share::kAll) rows[static_cast<size_t>(sources_[p])] = line->planes[p].data();
    }
}

void InkConverter::ApplyShares(uint16_t* const* rows, int32_t first, int32_t end, AmountLine* line) const
{
    for (size_t p = 0; p < roles_.size(); ++p) {
        const uint16_t* from = rows[static_cast<size_t>(sources_[p])];
        uint16_t* to = line->planes[p].data();
        switch (shares_[p]) {
        case Share::kAll:
            if (to != from) std::memcpy(to + first, from + first, static_cast<size_t>(end - first) * sizeof(uint16_t));
            break;
        case Share::kDark:
            for (int32_t x = first; x < end; ++x) to[x] = static_cast<uint16_t>(DarkPart(from[x]));
            break;
        case Share::kLight:
            for (int32_t x = first; x < end; ++x) to[x] = static_cast<uint16_t>(LightPart(from[x]));
            break;
        }
    }
    line->first = first;
    line->end = end;
}

void InkConverter::Separate(const uint16_t* inks, int32_t first, int32_t end, AmountLine* line) const
{
    uint16_t* rows[4];
    Destinations(line, rows);
    // Black generation, a loop of its own per kind so each runs many
    // pixels at a time.
    if (onlyBlack_) {
        for (int32_t x = first; x < end; ++x) {
            rows[3][x] = static_cast<uint16_t>(Gray(inks[3 * x], inks[3 * x + 1], inks[3 * x + 2]));
        }
    } else if (hasBlack_) {
        for (int32_t x = first; x < end; ++x) {
            const uint16_t c = inks[3 * x];
            const uint16_t m = inks[3 * x + 1];
            const uint16_t y = inks[3 * x + 2];
            const uint16_t k = std::min(c, std::min(m, y));
            rows[0][x] = static_cast<uint16_t>(c - k);
            rows[1][x] = static_cast<uint16_t>(m - k);
            rows[2][x] = static_cast<uint16_t>(y - k);
            rows[3][x] = k;
        }
    } else {
        for (int32_t x = first; x < end; ++x) {
            rows[0][x] = inks[3 * x];
            rows[1][x] = inks[3 * x + 1];
            rows[2][x] = inks[3 * x + 2];
        }
    }
    ApplyShares(rows, first, end, line);
}

void InkConverter::FromSamples8(const uint8_t* samples, int channels, bool inkIsHigh, int32_t width,
                                AmountLine* line) const
{
    const uint8_t white = inkIsHigh ? 0 : 255;
    const int32_t first = FirstUnlike(samples, channels, width, white);
    const int32_t end = std::max(first, EndUnlike(samples, channels, width, white));
    if (!hasBlack_ || onlyBlack_) {
        // The rarer separations go through ink values.
        inks_.resize(3 * static_cast<size_t>(width));
        for (int32_t x = first; x < end; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                const uint8_t sample = samples[static_cast<size_t>(x) * static_cast<size_t>(channels) + (channels == 1 ? 0 : c)];
                inks_[3 * static_cast<size_t>(x) + c] = InkOfByte(sample ^ white);
            }
        }
        Separate(inks_.data(), first, end, line);
        return;
    }
    // Black takes the gray part: straight from the samples into the rows,
    // skipping runs of paper white eight pixels at a time, as text has.
    uint16_t* rows[4];
    Destinations(line, rows);
    const size_t stride = static_cast<size_t>(channels);
    const uint64_t whites = 0x0101010101010101ull * white;
    int32_t x = first;
    if (channels == 3) x = SeparateRgbBlocks(samples, white, first, end, width, rows);
    for (; x < end; ++x) {
        const uint8_t* pixel = samples + static_cast<size_t>(x) * stride;
        if ((x & 7) == 0 && x + 8 <= end && SameBytes(pixel, 8 * stride, whites)) {
            for (size_t r = 0; r < 4; ++r) std::fill_n(rows[r] + x, 8, uint16_t{0});
            x += 7;
            continue;
        }
        const unsigned c = pixel[0] ^ white;
        const unsigned m = pixel[stride == 1 ? 0 : 1] ^ white;
        const unsigned y = pixel[stride == 1 ? 0 : 2] ^ white;
        const unsigned k = std::min(c, std::min(m, y));
        rows[0][x] = InkOfByte(c - k);
        rows[1][x] = InkOfByte(m - k);
        rows[2][x] = InkOfByte(y - k);
        rows[3][x] = InkOfByte(k);
    }
    ApplyShares(rows, first, end, line);
}

void InkConverter::FromSamples16(const uint16_t* samples, int channels, bool inkIsHigh, int32_t width,
                                 AmountLine* line) const
{
    const uint16_t white = inkIsHigh ? 0 : 65535;
    const size_t stride = static_cast<size_t>(channels);
    int32_t first = 0;
    int32_t end = width;
    const auto blank = [&](int32_t x) {
        for (size_t c = 0; c < stride; ++c) {
            if (samples[static_cast<size_t>(x) * stride + c] != white) return false;
        }
        return true;
    };
    while (first < end && blank(first)) ++first;
    while (end > first && blank(end - 1)) --end;
    inks_.resize(3 * static_cast<size_t>(width));
    const uint32_t flip = inkIsHigh ? 0 : 65535;
    for (int32_t x = first; x < end; ++x) {
        for (size_t c = 0; c < 3; ++c) {
            const uint32_t value = samples[static_cast<size_t>(x) * stride + (stride == 1 ? 0 : c)];
            inks_[3 * static_cast<size_t>(x) + c] = InkOfWord(value ^ flip);
        }
    }
    Separate(inks_.data(), first, end, line);
}

void InkConverter::FromRgb(const float* rgb, int32_t width, AmountLine* line) const
{
    inks_.resize(3 * static_cast<size_t>(width));
    for (size_t i = 0; i < 3 * static_cast<size_t>(width); ++i) inks_[i] = InkOfLight(rgb[i]);
    // Paper white at either end is left out of the span.
    int32_t first = 0;
    int32_t end = width;
    const auto blank = [this](int32_t x) {
        return (inks_[3 * static_cast<size_t>(x)] | inks_[3 * static_cast<size_t>(x) + 1] |
                inks_[3 * static_cast<size_t>(x) + 2]) == 0;
    };
    while (first < end && blank(first)) ++first;
    while (end > first && blank(end - 1)) --end;
    Separate(inks_.data(), first, end, line);
}

void InkConverter::FromRgb(const float* rgb, int32_t width, InkLine* inks) const
{
    AmountLine& line = floatLine_;
    line.planes.resize(inks->size());
    for (std::vector<uint16_t>& plane : line.planes) plane.resize(static_cast<size_t>(width));
    FromRgb(rgb, width, &line);
    constexpr float kScale = 1.0f / static_cast<float>(kInkFull);
    for (size_t p = 0; p < inks->size(); ++p) {
        float* to = (*inks)[p].data();
        const uint16_t* from = line.planes[p].data();
        std::fill(to, to + line.first, 0.0f);
        for (int32_t x = line.first; x < line.end; ++x) to[x] = static_cast<float>(from[x]) * kScale;
        std::fill(to + line.end, to + width, 0.0f);
    }
}

InkLine MakeInkLine(size_t planes, int32_t width)
{
    return InkLine(planes, std::vector<float>(static_cast<size_t>(width), 0.0f));
}

AmountLine MakeAmountLine(size_t planes, int32_t width)
{
    AmountLine line;
    line.planes.assign(planes, std::vector<uint16_t>(static_cast<size_t>(width), 0));
    line.first = 0;
    line.end = 0;
    return line;
}

void AmountsFromInks(const InkLine& inks, int32_t width, AmountLine* line)
{
    for (size_t p = 0; p < inks.size(); ++p) {
        const float* from = inks[p].data();
        uint16_t* to = line->planes[p].data();
        for (int32_t x = 0; x < width; ++x) {
            const float amount = from[x] > 0.0f ? (from[x] < 1.0f ? from[x] : 1.0f) : 0.0f;
            to[x] = static_cast<uint16_t>(amount * static_cast<float>(kInkFull) + 0.5f);
        }
    }
    line->first = 0;
    line->end = width;
}

}  // namespace rasterout::host
