// Ink separation and error diffusion.
#include "ink_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rasterout::host {
namespace {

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

void InkConverter::FromRgb(const float* rgb, int32_t width, InkLine* inks) const
{
    float amounts[OUTPUT_MAX_INPUT_PLANES];
    for (int32_t x = 0; x < width; ++x) {
        Pixel(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], amounts);
        for (size_t p = 0; p < roles_.size(); ++p) (*inks)[p][static_cast<size_t>(x)] = amounts[p];
    }
}

InkLine MakeInkLine(size_t planes, int32_t width)
{
    return InkLine(planes, std::vector<float>(static_cast<size_t>(width), 0.0f));
}

Halftoner::Halftoner(int32_t width, int levels)
    : width_(width), levels_(levels), errors_(static_cast<size_t>(width) + 2, 0.0f),
      nextErrors_(static_cast<size_t>(width) + 2, 0.0f)
{
}

void Halftoner::Reset()
{
    std::fill(errors_.begin(), errors_.end(), 0.0f);
    std::fill(nextErrors_.begin(), nextErrors_.end(), 0.0f);
    leftToRight_ = true;
}

void Halftoner::Line(const float* amounts, uint8_t* levels)
{
    const float top = static_cast<float>(levels_ - 1);
    const int step = leftToRight_ ? 1 : -1;
    int32_t x = leftToRight_ ? 0 : width_ - 1;
    for (int32_t n = 0; n < width_; ++n, x += step) {
        const float amount = amounts[x];
        const int32_t at = x + 1;
        if (amount <= 0.0f || amount >= 1.0f) {
            levels[x] = amount <= 0.0f ? 0 : static_cast<uint8_t>(levels_ - 1);
            continue;
        }
        const float wanted = amount * top + errors_[static_cast<size_t>(at)];
        const float level = std::clamp(std::round(wanted), 0.0f, top);
        levels[x] = static_cast<uint8_t>(level);
        const float error = wanted - level;
        const size_t ahead = static_cast<size_t>(at + step);
        const size_t behind = static_cast<size_t>(at - step);
        errors_[ahead] += error * (7.0f / 16.0f);
        nextErrors_[behind] += error * (3.0f / 16.0f);
        nextErrors_[static_cast<size_t>(at)] += error * (5.0f / 16.0f);
        nextErrors_[ahead] += error * (1.0f / 16.0f);
    }
    errors_.swap(nextErrors_);
    std::fill(nextErrors_.begin(), nextErrors_.end(), 0.0f);
    leftToRight_ = !leftToRight_;
}

size_t PackedBytes(int32_t width, int bits)
{
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

bool PackLevels(const uint8_t* levels, int32_t width, int bits, uint8_t* bytes)
{
    std::memset(bytes, 0, PackedBytes(width, bits));
    const int perByte = 8 / bits;
    bool ink = false;
    for (int32_t x = 0; x < width; ++x) {
        if (levels[x] == 0) continue;
        ink = true;
        bytes[x / perByte] = static_cast<uint8_t>(bytes[x / perByte] | (levels[x] << (8 - bits * (x % perByte + 1))));
    }
    return ink;
}

}  // namespace rasterout::host
