// Decoded raster lines to levels, previews and summaries.
#include "stream_preview.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "host_error.h"
#include "ink_conversion.h"
#include "png_io.h"

namespace rasterout::host {
namespace {

constexpr int kPageGap = 16;  // preview rows between pages
constexpr int kNoLevel = -1;

// Pixels a decoded line of `bytes` bytes holds for a stream plane.
int64_t LinePixels(size_t bytes, const StreamPlane& plane)
{
    return static_cast<int64_t>(bytes) * (plane.ternary ? 5 : 8 / plane.bits);
}

// Throws the error of bytes that no level of the settings produces.
[[noreturn]] void Unproduced(int page, const std::string& plane, int64_t line, const std::string& what)
{
    throw HostError(kExitMalformed, "page " + std::to_string(page) + ", plane " + plane + ", line " +
                                        std::to_string(line) + ": " + what +
                                        "; were these the settings the stream was printed with?");
}

// Unpacks one stream plane of a page into levels, width x height.
PlaneLevels UnpackPlane(const decode::DecodedPlane* decoded, const StreamPlane& plane, int32_t width, int32_t height,
                        int page)
{
    PlaneLevels result;
    result.name = plane.name;
    result.bits = plane.bits;
    result.levels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (decoded == nullptr) return result;
    for (const auto& [line, bytes] : decoded->lines) {
        if (line < 0 || line >= height) continue;
        uint8_t* row = result.levels.data() + static_cast<size_t>(line) * static_cast<size_t>(width);
        const int32_t pixels = static_cast<int32_t>(std::min<int64_t>(width, LinePixels(bytes.size(), plane)));
        if (plane.ternary) {
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (bytes[i] > 242) {
                    Unproduced(page, plane.name, line, "byte " + std::to_string(i) + " is " + std::to_string(bytes[i]) +
                                                           ", beyond the three-level bytes 0..242");
                }
            }
            static constexpr int kWeights[5] = {81, 27, 9, 3, 1};
            for (int32_t x = 0; x < pixels; ++x) row[x] = static_cast<uint8_t>(bytes[static_cast<size_t>(x / 5)] / kWeights[x % 5] % 3);
        } else {
            for (int32_t x = 0; x < pixels; ++x) row[x] = static_cast<uint8_t>(UnpackPixel(bytes.data(), x, plane.bits));
        }
    }
    return result;
}

// Finds a plane of the page by its stream letter.
const decode::DecodedPlane* FindPlane(const decode::DecodedPage& page, uint8_t letter)
{
    for (const decode::DecodedPlane& plane : page.planes) {
        if (plane.letter == letter) return &plane;
    }
    return nullptr;
}

// Color mode 7: the input levels behind the values of an input plane's two
// output planes, or kNoLevel.
std::vector<int> SplitInverse(int inputPlane, int levels)
{
    std::vector<int> inverse(256, kNoLevel);
    for (int level = levels - 1; level >= 0; --level) {
        inverse[static_cast<size_t>(SplitLevelValue(inputPlane, level) * 16 + SplitLevelValue(inputPlane + 4, level))] = level;
    }
    return inverse;
}

// Recovers the four input planes of a color mode 7 page from its eight.
void RecoverSplitInputs(PreviewPage* page, const ModeFormat& format, int32_t width, int pageNumber)
{
    for (int i = 0; i < 4; ++i) {
        const InputPlane& input = format.inputs[static_cast<size_t>(i)];
        const std::vector<int> inverse = SplitInverse(i, input.levels);
        PlaneLevels plane;
        plane.name = std::string(1, input.letter);
        plane.bits = input.bits;
        const std::vector<uint8_t>& first = page->streamPlanes[static_cast<size_t>(i)].levels;
        const std::vector<uint8_t>& second = page->streamPlanes[static_cast<size_t>(i) + 4].levels;
        plane.levels.resize(first.size());
        for (size_t at = 0; at < first.size(); ++at) {
            const int level = inverse[static_cast<size_t>(first[at] * 16 + second[at])];
            if (level == kNoLevel) {
                Unproduced(pageNumber, plane.name, static_cast<int64_t>(at / static_cast<size_t>(width)),
                           "pixel " + std::to_string(at % static_cast<size_t>(width)) + " is sent as " +
                               std::to_string(first[at]) + " and " + std::to_string(second[at]) + ", which no level gives");
            }
            plane.levels[at] = static_cast<uint8_t>(level);
        }
        page->inputPlanes.push_back(std::move(plane));
    }
}

// How much of red, green and blue an ink takes away at full strength.
void InkAbsorption(InkRole role, float* absorb)
{
    absorb[0] = absorb[1] = absorb[2] = 0.0f;
    switch (role) {
    case InkRole::kCyan: absorb[0] = 1.0f; break;
    case InkRole::kMagenta: absorb[1] = 1.0f; break;
    case InkRole::kYellow: absorb[2] = 1.0f; break;
    case InkRole::kLightCyan: absorb[0] = 0.5f; break;
    case InkRole::kLightMagenta: absorb[1] = 0.5f; break;
    case InkRole::kLightBlack: absorb[0] = absorb[1] = absorb[2] = 0.5f; break;
    default: absorb[0] = absorb[1] = absorb[2] = 1.0f; break;
    }
}

// Thousands separated by commas, for byte counts.
std::string Grouped(int64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace

DecodedJob DecodeJob(const std::vector<uint8_t>& bytes, const JobSettings& settings)
{
    const ModeFormat format = DescribeMode(settings);
    DecodedJob job;
    job.streamBytes = bytes.size();
    decode::DecodeOptions options;
    options.colorMode = format.colorMode;
    options.continuous = settings.continuous == 1;
    decode::DecodeError error;
    if (!decode::DecodeStream(bytes.data(), bytes.size(), options, &job.stream, &error)) {
        std::string message = "offset " + std::to_string(error.offset) + ": expected " + error.expected;
        decode::DecodeOptions anyMode = options;
        anyMode.colorMode = -1;
        if (decode::DecodeStream(bytes.data(), bytes.size(), anyMode, nullptr, nullptr)) {
            message += "\n  (the stream is valid for another color mode: pass the settings it was printed with)";
        } else if (!options.continuous) {
            decode::DecodeOptions roll = anyMode;
            roll.continuous = true;
            if (decode::DecodeStream(bytes.data(), bytes.size(), roll, nullptr, nullptr)) {
                message += "\n  (the stream reads as a continuous job: pass --continuous)";
            }
        }
        throw HostError(kExitMalformed, message);
    }
    job.width = settings.width;
    if (job.width <= 0) {
        int64_t widest = 1;
        for (const decode::DecodedPage& page : job.stream.pages) {
            for (const StreamPlane& plane : format.stream) {
                const decode::DecodedPlane* decoded = FindPlane(page, plane.letter);
                if (decoded == nullptr) continue;
                for (const auto& entry : decoded->lines) widest = std::max(widest, LinePixels(entry.second.size(), plane));
            }
        }
        job.width = static_cast<int32_t>(std::min<int64_t>(widest, 32767));
    }
    int number = 0;
    for (const decode::DecodedPage& page : job.stream.pages) {
        ++number;
        PreviewPage preview;
        preview.height = static_cast<int32_t>(std::min<int64_t>(page.extentLines, int64_t{1} << 20));
        for (const StreamPlane& plane : format.stream) {
            preview.streamPlanes.push_back(UnpackPlane(FindPlane(page, plane.letter), plane, job.width, preview.height, number));
        }
        if (format.colorMode == 7) {
            RecoverSplitInputs(&preview, format, job.width, number);
        } else {
            preview.inputPlanes = preview.streamPlanes;
        }
        job.pages.push_back(std::move(preview));
    }
    return job;
}

std::vector<uint8_t> CompositePreview(const DecodedJob& job, const ModeFormat& format, int32_t* height)
{
    int64_t total = 0;
    for (const PreviewPage& page : job.pages) total += page.height;
    total += kPageGap * static_cast<int64_t>(job.pages.size() > 0 ? job.pages.size() - 1 : 0);
    *height = static_cast<int32_t>(total);
    const size_t width = static_cast<size_t>(job.width);
    std::vector<uint8_t> rgb(width * static_cast<size_t>(total) * 3, 255);
    std::vector<std::array<float, 3>> absorb(format.inputs.size());
    for (size_t p = 0; p < format.inputs.size(); ++p) InkAbsorption(format.inputs[p].role, absorb[p].data());
    size_t row = 0;
    for (size_t index = 0; index < job.pages.size(); ++index) {
        const PreviewPage& page = job.pages[index];
        if (index > 0) {
            std::fill(rgb.begin() + static_cast<std::ptrdiff_t>(row * width * 3),
                      rgb.begin() + static_cast<std::ptrdiff_t>((row + kPageGap) * width * 3), 128);
            row += kPageGap;
        }
        for (size_t at = 0; at < width * static_cast<size_t>(page.height); ++at) {
            float light[3] = {1.0f, 1.0f, 1.0f};
            for (size_t p = 0; p < page.inputPlanes.size(); ++p) {
                const uint8_t level = page.inputPlanes[p].levels[at];
                if (level == 0) continue;
                const float amount = static_cast<float>(level) / static_cast<float>(format.inputs[p].levels - 1);
                for (int c = 0; c < 3; ++c) light[c] *= 1.0f - amount * absorb[p][static_cast<size_t>(c)];
            }
            uint8_t* pixel = rgb.data() + (row * width + at) * 3;
            for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(light[c] * 255.0f + 0.5f);
        }
        row += static_cast<size_t>(page.height);
    }
    return rgb;
}

void WritePlanePictures(const DecodedJob& job, const ModeFormat& format, const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw HostError(kExitFile, "cannot create " + folder + ": " + error.message());
    int number = 0;
    for (const PreviewPage& page : job.pages) {
        ++number;
        if (page.height < 1) continue;
        for (size_t p = 0; p < page.inputPlanes.size(); ++p) {
            const PlaneLevels& plane = page.inputPlanes[p];
            WriteGrayPng(folder + "/" + PlaneFileName(number, static_cast<int>(p), plane.name, false),
                         LevelsToPicture(plane.levels, job.width, page.height, plane.bits));
        }
        if (format.colorMode != 7) continue;
        for (size_t p = 0; p < page.streamPlanes.size(); ++p) {
            const PlaneLevels& plane = page.streamPlanes[p];
            WriteGrayPng(folder + "/" + PlaneFileName(number, static_cast<int>(p), plane.name, true),
                         LevelsToPicture(plane.levels, job.width, page.height, plane.bits));
        }
    }
}

std::string StreamSummary(const DecodedJob& job, const ModeFormat& format)
{
    std::ostringstream text;
    const decode::DecodedStream& stream = job.stream;
    text << "stream: " << Grouped(static_cast<int64_t>(job.streamBytes)) << " bytes, " << stream.pages.size()
         << (stream.pages.size() == 1 ? " page" : " pages") << " (" << stream.pageHeaders << " page headers, "
         << stream.formFeeds << " form feeds)\n";
    text << "color mode " << format.colorMode << ": " << DescribePlanes(format) << "; width " << job.width << " pixels\n";
    int64_t raster = 0;
    int number = 0;
    for (const decode::DecodedPage& page : stream.pages) {
        const PreviewPage& preview = job.pages[static_cast<size_t>(number)];
        ++number;
        text << "page " << number << ": " << page.linesPerBlock << " lines per block, " << page.extentLines
             << " lines; " << page.blockSets << " blocks sent, raster skips: " << page.skipCommands << " over "
             << page.skippedBlocks << " blocks, plane selections: " << page.planeSelections << "\n";
        for (const StreamPlane& plane : format.stream) {
            const decode::DecodedPlane* decoded = FindPlane(page, plane.letter);
            text << "  plane " << plane.name << ": " << (decoded != nullptr ? decoded->blocks : 0) << " blocks, "
                 << Grouped(decoded != nullptr ? decoded->payloadBytes : 0) << " bytes of coded lines\n";
        }
        for (const InputPlane& plane : format.inputs) {
            raster += static_cast<int64_t>(PackedBytes(job.width, plane.bits)) * preview.height;
        }
    }
    text << "raster: " << Grouped(raster) << " bytes (lines x line bytes of every plane) -> stream "
         << Grouped(static_cast<int64_t>(job.streamBytes)) << " bytes: compression ratio ";
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", job.streamBytes > 0 ? static_cast<double>(raster) / static_cast<double>(job.streamBytes) : 0.0);
    text << ratio << ":1\n";
    return text.str();
}

}  // namespace rasterout::host
