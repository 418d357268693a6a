// The constant tables behind color mode and plane depth selection, and the
// three rules that override them.
#include "setup/mode_tables.h"

#include <initializer_list>

#include "context/pixel_shift.h"

namespace rasterout {
namespace {

constexpr ColorModeLayout kLayouts[kColorModeCount] = {
    {0, 0, -1, -1},  // not printable
    {1, 1, 0, -1},   // K
    {3, 3, -1, -1},  // C M Y
    {4, 4, 3, -1},   // C M Y K
    {4, 4, -1, 3},   // C M Y k
    {5, 5, 3, 4},    // C M Y K k
    {6, 6, -1, 5},   // C M Y c m k
    {4, 8, -1, 3},   // C M Y K in; C M Y k and four second-level planes out
};

// Color mode by quality class (rows) and media class (columns).
constexpr uint8_t kColorModeTable[5][15] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {3, 5, 4, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5},
    {3, 5, 4, 4, 4, 4, 4, 4, 4, 0, 4, 4, 4, 4, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0},
};

constexpr uint8_t kTernaryFlag = 0x20;

// Plane attributes, by quality class, media class and plane 0 to 6: the low
// four bits are bits per pixel, kTernaryFlag marks three-level packing.
struct PlaneAttributeRow {
    uint8_t quality;
    uint16_t mediaMask;  // bit m set: the row holds for media class m
    uint8_t planes[7];
};

constexpr uint16_t MediaBits(std::initializer_list<int> classes)
{
    uint16_t mask = 0;
    for (int media : classes) mask = static_cast<uint16_t>(mask | (1u << media));
    return mask;
}

constexpr PlaneAttributeRow kPlaneAttributes[] = {
    {1, MediaBits({0}), {0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {2, MediaBits({0}), {0x22, 0x22, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {2, MediaBits({1, 14}), {0x22, 0x22, 0x01, 0x01, 0x22, 0x00, 0x00}},
    {2, MediaBits({2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), {0x04, 0x04, 0x02, 0x02, 0x00, 0x00, 0x00}},
    {3, MediaBits({0}), {0x04, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00}},
    {3, MediaBits({1, 14}), {0x22, 0x22, 0x01, 0x01, 0x22, 0x00, 0x00}},
    {3, MediaBits({2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13}), {0x04, 0x04, 0x02, 0x02, 0x00, 0x00, 0x00}},
    {4, MediaBits({10}), {0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00}},
};

// Which of the three overriding rules the settings meet.
enum class ModeRule { kTable, kMonochrome, kSecondBlack, kTwoBlack };

// Decides the overriding rule for a quality and media class and the ink options.
ModeRule FindModeRule(int16_t quality, int16_t media, int16_t altBlack, int16_t monochrome, int16_t blackMix)
{
    const bool alt = altBlack == 1;
    const bool mono = monochrome == 1;
    const bool mix = blackMix == 1 || blackMix == 2;
    if ((media == 0 || media == 1 || media == 14) && mono && !alt && blackMix == 0) return ModeRule::kMonochrome;
    if (alt && ((media == 0 && quality == 2) || ((media == 1 || media == 14) && (quality == 2 || quality == 3)))) {
        return ModeRule::kSecondBlack;
    }
    if (media == 0 && (quality == 2 || quality == 3) && !alt && mix) return ModeRule::kTwoBlack;
    return ModeRule::kTable;
}

// Looks up the attribute byte of a plane in the table; 0 when not listed.
uint8_t TableAttribute(int16_t quality, int16_t media, int16_t plane)
{
    if (plane < 0 || plane > 6) return 0;
    for (const PlaneAttributeRow& row : kPlaneAttributes) {
        if (row.quality == quality && (row.mediaMask & (1u << media)) != 0) return row.planes[plane];
    }
    return 0;
}

// The attribute byte of a plane after the overriding rules.
uint8_t PlaneAttribute(int16_t qualityCode, int16_t mediaCode, int16_t plane, int16_t monochrome, int16_t altBlack,
                       int16_t blackMix)
{
    const int16_t quality = QualityClass(qualityCode);
    const int16_t media = MediaClass(mediaCode);
    switch (FindModeRule(quality, media, altBlack, monochrome, blackMix)) {
    case ModeRule::kMonochrome:
        return 0x01;
    case ModeRule::kSecondBlack:
        return plane == 3 ? static_cast<uint8_t>(kTernaryFlag | 2) : TableAttribute(quality, media, plane);
    case ModeRule::kTwoBlack:
        return (plane == 0 || plane == 1 || plane == 4) ? static_cast<uint8_t>(kTernaryFlag | 2) : uint8_t{0x01};
    case ModeRule::kTable:
        break;
    }
    return TableAttribute(quality, media, plane);
}

}  // namespace

const ColorModeLayout& ColorModeLayoutOf(int16_t colorMode)
{
    return kLayouts[(colorMode >= 0 && colorMode < kColorModeCount) ? colorMode : 0];
}

int16_t MediaClass(int16_t mediaCode)
{
    switch (mediaCode) {
    case 7: case 8: return 1;
    case 27: return 2;
    case 18: return 3;
    case 15: case 22: case 24: return 4;
    case 16: return 5;
    case 28: return 6;
    case 42: return 7;
    case 31: case 32: return 8;
    case 36: return 9;
    case 51: return 10;
    case 50: return 11;
    case 53: return 12;
    case 54: return 13;
    case 56: return 14;
    default: return 0;
    }
}

int16_t QualityClass(int16_t qualityCode)
{
    switch (qualityCode) {
    case 0: return 4;
    case 5: return 3;
    case 10: return 2;
    case 15: return 1;
    default: return 0;
    }
}

int16_t SelectColorMode(int16_t qualityCode, int16_t mediaCode, int16_t altBlack, int16_t monochrome,
                        int16_t blackMix)
{
    const int16_t quality = QualityClass(qualityCode);
    const int16_t media = MediaClass(mediaCode);
    switch (FindModeRule(quality, media, altBlack, monochrome, blackMix)) {
    case ModeRule::kMonochrome: return 1;
    case ModeRule::kSecondBlack: return 4;
    case ModeRule::kTwoBlack: return 5;
    case ModeRule::kTable: break;
    }
    return kColorModeTable[quality][media];
}

int16_t PlaneDepth(int16_t qualityCode, int16_t mediaCode, int16_t plane, int16_t monochrome, int16_t altBlack,
                   int16_t blackMix)
{
    return static_cast<int16_t>(PlaneAttribute(qualityCode, mediaCode, plane, monochrome, altBlack, blackMix) & 0x0F);
}

int16_t PlaneTernary(int16_t qualityCode, int16_t mediaCode, int16_t plane, int16_t monochrome, int16_t altBlack,
                     int16_t blackMix)
{
    return (PlaneAttribute(qualityCode, mediaCode, plane, monochrome, altBlack, blackMix) & kTernaryFlag) != 0 ? 1 : 0;
}

int16_t SplitOutputShift(int16_t plane)
{
    return (plane >= 0 && plane < 8) ? kSplitOutputShift[plane] : 0;
}

}  // namespace rasterout
