// Area-average scaling and color conversion of picture pages.
#include "image_page.h"

#include <algorithm>
#include <cmath>

namespace rasterout::host {
namespace {

// The source pixels under each of `target` pixels when `source` pixels are
// stretched over them, with the share of each.
std::vector<std::vector<ScaleTap>> BoxTaps(int32_t source, int32_t target)
{
    std::vector<std::vector<ScaleTap>> taps(static_cast<size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int32_t t = 0; t < target; ++t) {
        const double from = t * scale;
        const double to = (t + 1) * scale;
        for (int32_t s = static_cast<int32_t>(std::floor(from)); s < source && s < to; ++s) {
            const double cover = std::min<double>(to, s + 1) - std::max<double>(from, s);
            if (cover > 1e-9) taps[static_cast<size_t>(t)].push_back({s, static_cast<float>(cover / scale)});
        }
    }
    return taps;
}

}  // namespace

ImagePage::ImagePage(Image image, int32_t width, const ModeFormat& format)
    : image_(std::move(image)), width_(image_.width), height_(image_.height), converter_(format)
{
    if (width > 0 && width != image_.width) {
        width_ = width;
        const double height = static_cast<double>(image_.height) * width / image_.width;
        height_ = std::max<int32_t>(1, static_cast<int32_t>(std::lround(height)));
        columns_ = BoxTaps(image_.width, width_);
        rows_ = BoxTaps(image_.height, height_);
    }
    rgb_.assign(static_cast<size_t>(width_) * 3, 0.0f);
}

void ImagePage::Inks(int32_t y, InkLine* inks)
{
    const int channels = image_.channels;
    constexpr float kScale = 1.0f / 65535.0f;
    std::fill(rgb_.begin(), rgb_.end(), 0.0f);
    if (columns_.empty()) {
        for (int32_t x = 0; x < width_; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb_[static_cast<size_t>(3 * x + c)] = image_.At(x, y, channels == 1 ? 0 : c) * kScale;
            }
        }
    } else {
        for (const ScaleTap& row : rows_[static_cast<size_t>(y)]) {
            for (int32_t x = 0; x < width_; ++x) {
                for (const ScaleTap& column : columns_[static_cast<size_t>(x)]) {
                    const float weight = row.weight * column.weight * kScale;
                    for (int c = 0; c < 3; ++c) {
                        rgb_[static_cast<size_t>(3 * x + c)] +=
                            weight * image_.At(column.source, row.source, channels == 1 ? 0 : c);
                    }
                }
            }
        }
        // Sums of float shares land a hair off paper white or full ink, which
        // error diffusion would turn into stray dots over a large area.
        for (float& value : rgb_) {
            if (value > 0.9999f) value = 1.0f;
            if (value < 0.0001f) value = 0.0f;
        }
    }
    converter_.FromRgb(rgb_.data(), width_, inks);
}

}  // namespace rasterout::host
