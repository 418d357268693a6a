// Area-average scaling and color conversion of picture pages.
#include "image_page.h"

#include <algorithm>
#include <cmath>

#include "host_error.h"
#include "print_modes.h"

namespace rasterout::host {
namespace {

// The source pixels under each of `target` pixels when `source` pixels are
// stretched over them, with the share of each.  Each target has one tap per
// source pixel it overlaps, so there are fewer than source + 2 x target.
ScaleTaps BoxTaps(int32_t source, int32_t target)
{
    ScaleTaps result;
    result.first.reserve(static_cast<size_t>(target) + 1);
    result.taps.reserve(static_cast<size_t>(source) + 2 * static_cast<size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int32_t t = 0; t < target; ++t) {
        result.first.push_back(static_cast<uint32_t>(result.taps.size()));
        const double from = t * scale;
        const double to = (t + 1) * scale;
        for (int32_t s = static_cast<int32_t>(std::floor(from)); s < source && s < to; ++s) {
            const double cover = std::min<double>(to, s + 1) - std::max<double>(from, s);
            if (cover > 1e-9) result.taps.push_back({s, static_cast<float>(cover / scale)});
        }
    }
    result.first.push_back(static_cast<uint32_t>(result.taps.size()));
    return result;
}

}  // namespace

PageSize PrintedSize(const PageSize& picture, int32_t width, const std::string& what)
{
    if (width <= 0 || width == picture.width) return picture;
    // In 64 bits: a tall, thin picture scaled wide can ask for more lines
    // than 32 bits hold.
    const int64_t numerator = int64_t{picture.height} * width;
    const int64_t lines = std::max<int64_t>(1, (2 * numerator + picture.width) / (2 * int64_t{picture.width}));
    if (lines > kMaxPageLines) {
        throw HostError(kExitSettings, (what.empty() ? std::string() : what + ": ") + "a picture of " +
                                           std::to_string(picture.width) + " x " + std::to_string(picture.height) +
                                           " pixels scaled to " + std::to_string(width) + " pixels wide would be " +
                                           std::to_string(lines) + " lines long; the limit is " +
                                           std::to_string(kMaxPageLines) + " lines a page");
    }
    return {width, static_cast<int32_t>(lines)};
}

ImagePage::ImagePage(Image image, int32_t width, const ModeFormat& format)
    : image_(std::move(image)), width_(image_.width), height_(image_.height), converter_(format)
{
    const PageSize printed = PrintedSize({image_.width, image_.height}, width, "");
    if (printed.width != image_.width || printed.height != image_.height) {
        width_ = printed.width;
        height_ = printed.height;
        columns_ = BoxTaps(image_.width, width_);
        rows_ = BoxTaps(image_.height, height_);
    }
    rgb_.assign(static_cast<size_t>(width_) * 3, 0.0f);
}

void ImagePage::Amounts(int32_t y, AmountLine* amounts)
{
    if (columns_.first.empty()) {
        const size_t stride = static_cast<size_t>(image_.width) * static_cast<size_t>(image_.channels);
        converter_.FromSamples16(image_.samples.data() + static_cast<size_t>(y) * stride, image_.channels, false, width_,
                                 amounts);
    } else {
        ScaleLine(y);
        converter_.FromRgb(rgb_.data(), width_, amounts);
    }
}

void ImagePage::Inks(int32_t y, InkLine* inks)
{
    if (columns_.first.empty()) {
        constexpr float kScale = 1.0f / 65535.0f;
        const size_t channels = static_cast<size_t>(image_.channels);
        const uint16_t* row = image_.samples.data() + static_cast<size_t>(y) * static_cast<size_t>(image_.width) * channels;
        for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
            for (size_t c = 0; c < 3; ++c) rgb_[3 * x + c] = row[channels == 1 ? x : 3 * x + c] * kScale;
        }
    } else {
        ScaleLine(y);
    }
    converter_.FromRgb(rgb_.data(), width_, inks);
}

void ImagePage::ScaleLine(int32_t y)
{
    // Box scaling, one direction after the other: the source rows under
    // this line are summed into one row, then the columns under each target
    // pixel.
    constexpr float kScale = 1.0f / 65535.0f;
    const size_t channels = static_cast<size_t>(image_.channels);
    const size_t stride = static_cast<size_t>(image_.width) * channels;
    const size_t line = static_cast<size_t>(y);
    sums_.assign(stride, 0.0f);
    for (uint32_t r = rows_.first[line]; r < rows_.first[line + 1]; ++r) {
        const ScaleTap& tap = rows_.taps[r];
        const uint16_t* row = image_.samples.data() + static_cast<size_t>(tap.source) * stride;
        for (size_t i = 0; i < stride; ++i) sums_[i] += tap.weight * row[i];
    }
    for (size_t x = 0; x < static_cast<size_t>(width_); ++x) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (uint32_t k = columns_.first[x]; k < columns_.first[x + 1]; ++k) {
            const ScaleTap& tap = columns_.taps[k];
            const float* pixel = sums_.data() + static_cast<size_t>(tap.source) * channels;
            for (size_t c = 0; c < 3; ++c) sum[c] += tap.weight * pixel[channels == 1 ? 0 : c];
        }
        for (size_t c = 0; c < 3; ++c) {
            // Sums of float shares land a hair off paper white or full ink,
            // which error diffusion would turn into stray dots over a large
            // area.
            float value = sum[c] * kScale;
            if (value > 0.9999f) value = 1.0f;
            if (value < 0.0001f) value = 0.0f;
            rgb_[3 * x + c] = value;
        }
    }
}

}  // namespace rasterout::host
