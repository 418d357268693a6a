// Decoded raster lines to levels, previews and plane pictures made a row at
// a time, and summaries.
#include "stream_preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>

#include "host_error.h"
#include "ink_conversion.h"
#include "png_io.h"

namespace rasterout::host {
namespace {

// Gray rows put between pages in the composite preview; PreviewRows and PlanPreviewParts both
// count them.
constexpr int kPageGap = 16;  // preview rows between pages
constexpr uint8_t kGapGray = 128;
// Marks entries of a SplitInverse table that no input level produces.
constexpr int kNoLevel = -1;
constexpr int64_t kMostInt64 = std::numeric_limits<int64_t>::max();

using LineMap = std::map<int64_t, std::vector<uint8_t>>;

// a + b, held at the largest int64 instead of overflowing (both >= 0).
int64_t SaturatedSum(int64_t a, int64_t b)
{
    // Relies on b >= 0, so kMostInt64 - b cannot overflow; for example, a = max - 5 and b = 10
    // give max.
    return a > kMostInt64 - b ? kMostInt64 : a + b;
}

// a * b, held at the largest int64 instead of overflowing (both >= 0).
int64_t SaturatedProduct(int64_t a, int64_t b)
{
    // The a != 0 test keeps the division defined; b > max / a is exactly the case where a * b
    // would pass max.
    return a != 0 && b > kMostInt64 / a ? kMostInt64 : a * b;
}

// Thousands separated by commas, for counts.
std::string Grouped(int64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left are a multiple of three, but never
        // right after a minus sign: "1234567" becomes "1,234,567" and "-123" stays as it is.
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != '-') grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// Pixels a decoded line of `bytes` bytes holds for a stream plane.
int64_t LinePixels(size_t bytes, const StreamPlane& plane)
{
    // Three-level planes hold five pixels a byte and the others 8 / bits, so 10 bytes of a 2-bit
    // plane are 40 pixels.
    return static_cast<int64_t>(bytes) * (plane.ternary ? 5 : 8 / plane.bits);
}

// Throws the error of bytes that no level of the settings produces.
[[noreturn]] void Unproduced(int page, const std::string& plane, int64_t line, const std::string& what)
{
    throw HostError(kExitMalformed, "page " + std::to_string(page) + ", plane " + plane + ", line " +
                                        std::to_string(line) + ": " + what +
                                        "; were these the settings the stream was printed with?");
}

// Finds a plane of the page by its stream letter.
const decode::DecodedPlane* FindPlane(const decode::DecodedPage& page, uint8_t letter)
{
    // A linear search; null means the page carries no line of that plane, and callers then treat
    // every pixel as level 0.
    for (const decode::DecodedPlane& plane : page.planes) {
        if (plane.letter == letter) return &plane;
    }
    return nullptr;
}

// Unpacks the first `pixels` levels of a decoded line of a stream plane.
void UnpackLine(const std::vector<uint8_t>& bytes, const StreamPlane& plane, int32_t pixels, uint8_t* levels)
{
    if (plane.ternary) {
        static constexpr int kWeights[5] = {81, 27, 9, 3, 1};
        // Each byte holds five base-3 digits, with the first pixel in the highest digit: 200 =
        // 2*81 + 1*27 + 1*9 + 0*3 + 2 unpacks to 2, 1, 1, 0, 2.
        for (int32_t x = 0; x < pixels; ++x) levels[x] = static_cast<uint8_t>(bytes[static_cast<size_t>(x / 5)] / kWeights[x % 5] % 3);
    } else {
        for (int32_t x = 0; x < pixels; ++x) levels[x] = static_cast<uint8_t>(UnpackPixel(bytes.data(), x, plane.bits));
    }
}

// Levels of a line as far as the pictures' width reaches.
int32_t VisiblePixels(const std::vector<uint8_t>& bytes, const StreamPlane& plane, int32_t width)
{
    // Clips a line that is longer than the job width, so the row buffers, which are job.width
    // wide, are never overrun.
    return static_cast<int32_t>(std::min<int64_t>(width, LinePixels(bytes.size(), plane)));
}

// Color mode 7: the input levels behind the values of an input plane's two
// output planes, or kNoLevel.
std::vector<int> SplitInverse(int inputPlane, int levels)
{
    // The table is indexed by first value * 16 + second value. The loop runs from the top level
    // down, so when two levels send the same pair, the lowest level is the one kept.
    std::vector<int> inverse(256, kNoLevel);
    for (int level = levels - 1; level >= 0; --level) {
        inverse[static_cast<size_t>(SplitLevelValue(inputPlane, level) * 16 + SplitLevelValue(inputPlane + 4, level))] = level;
    }
    return inverse;
}

// Checks that the bytes of a three-level plane are all three-level bytes.
void CheckTernaryBytes(const decode::DecodedPlane& decoded, const StreamPlane& plane, int number)
{
    for (const auto& [line, bytes] : decoded.lines) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // 242 = 2 * (81 + 27 + 9 + 3 + 1) is the largest byte whose five base-3 digits are all
            // 2 or less.
            if (bytes[i] > 242) {
                Unproduced(number, plane.name, line, "byte " + std::to_string(i) + " is " + std::to_string(bytes[i]) +
                                                         ", beyond the three-level bytes 0..242");
            }
        }
    }
}

// Color mode 7: checks that the pixels an input plane is sent as on its two
// stream planes pair up as some level sends them.  Only the lines either
// plane carries are visited, and only as far as they reach: blank pixels
// are level 0 on both.
void CheckSplitPairs(const DecodedLines& job, const decode::DecodedPage& page, int input, int number)
{
    // Input plane i travels on stream planes i and i + 4.
    const StreamPlane& firstPlane = job.format.stream[static_cast<size_t>(input)];
    const StreamPlane& secondPlane = job.format.stream[static_cast<size_t>(input) + 4];
    const decode::DecodedPlane* first = FindPlane(page, firstPlane.letter);
    const decode::DecodedPlane* second = FindPlane(page, secondPlane.letter);
    const LineMap none;
    // A plane the page lacks reads as an empty map, so its pixels count as level 0 throughout.
    const LineMap& firstLines = first != nullptr ? first->lines : none;
    const LineMap& secondLines = second != nullptr ? second->lines : none;
    const std::vector<int> inverse = SplitInverse(input, job.format.inputs[static_cast<size_t>(input)].levels);
    const std::string name(1, job.format.inputs[static_cast<size_t>(input)].letter);
    std::vector<uint8_t> a(static_cast<size_t>(job.width));
    std::vector<uint8_t> b(static_cast<size_t>(job.width));
    auto at = firstLines.begin();
    auto bt = secondLines.begin();
    // Walks both sorted line maps together: each step takes the smaller current line number, and
    // only the iterators at that line move on.
    while (at != firstLines.end() || bt != secondLines.end()) {
        const int64_t line = std::min(at != firstLines.end() ? at->first : kMostInt64, bt != secondLines.end() ? bt->first : kMostInt64);
        const int32_t aPixels = at != firstLines.end() && at->first == line ? VisiblePixels(at->second, firstPlane, job.width) : 0;
        const int32_t bPixels = bt != secondLines.end() && bt->first == line ? VisiblePixels(bt->second, secondPlane, job.width) : 0;
        const int32_t pixels = std::max(aPixels, bPixels);
        // Only the first `pixels` entries are cleared and read, so the tail of a shorter line
        // pairs with 0.
        std::fill_n(a.begin(), pixels, 0);
        std::fill_n(b.begin(), pixels, 0);
        if (aPixels > 0) UnpackLine(at->second, firstPlane, aPixels, a.data());
        if (bPixels > 0) UnpackLine(bt->second, secondPlane, bPixels, b.data());
        for (int32_t x = 0; x < pixels; ++x) {
            // A pair whose table entry is kNoLevel fails the page with the plane's letter, the
            // line and the pixel.
            if (inverse[static_cast<size_t>(a[static_cast<size_t>(x)] * 16 + b[static_cast<size_t>(x)])] == kNoLevel) {
                Unproduced(number, name, line, "pixel " + std::to_string(x) + " is sent as " + std::to_string(a[static_cast<size_t>(x)]) +
                                                   " and " + std::to_string(b[static_cast<size_t>(x)]) + ", which no level gives");
            }
        }
        if (at != firstLines.end() && at->first == line) ++at;
        if (bt != secondLines.end() && bt->first == line) ++bt;
    }
}

// The rows of a page's planes, made one at a time, top to bottom, from the
// decoder's sparse lines: only a row of each plane is ever held.
class PageRows {
public:
    // Starts at the top of `page`; the levels must have been checked.
    PageRows(const DecodedLines& job, const decode::DecodedPage& page) : job_(job)
    {
        // Every stream plane gets a cursor and a zeroed row job.width wide, in the same order as
        // format.stream, so index p means the same plane in every vector.
        const size_t width = static_cast<size_t>(job.width);
        for (const StreamPlane& plane : job.format.stream) {
            const decode::DecodedPlane* decoded = FindPlane(page, plane.letter);
            // A plane missing from the page gets value-initialized iterators that compare equal,
            // so it never yields a line.
            cursors_.push_back(decoded != nullptr ? Cursor{decoded->lines.begin(), decoded->lines.end()} : Cursor{});
            stream_.emplace_back(width, 0);
        }
        // No plane's row holds levels yet.
        dirty_.assign(stream_.size(), false);
        // Color mode 7 also keeps, for each input plane, a pair table and a row of recovered input
        // levels.
        split_ = job.format.colorMode == 7;
        if (split_) {
            for (size_t i = 0; i < job.format.inputs.size(); ++i) {
                inverse_.push_back(SplitInverse(static_cast<int>(i), job.format.inputs[i].levels));
                input_.emplace_back(width, 0);
            }
        }
    }

    // Makes the levels of row y; rows come in increasing order.
    void Make(int64_t y)
    {
        blank_ = true;
        for (size_t p = 0; p < stream_.size(); ++p) {
            Cursor& cursor = cursors_[p];
            while (cursor.next != cursor.end && cursor.next->first < y) ++cursor.next;
            const bool hasLine = cursor.next != cursor.end && cursor.next->first == y;
            // A row is cleared only if it held levels before or is about to be unpacked into; the
            // clear also zeroes what lies past a shorter line.
            if (dirty_[p] || hasLine) std::fill(stream_[p].begin(), stream_[p].end(), 0);
            dirty_[p] = hasLine;
            if (!hasLine) continue;
            const StreamPlane& plane = job_.format.stream[p];
            UnpackLine(cursor.next->second, plane, VisiblePixels(cursor.next->second, plane, job_.width), stream_[p].data());
            blank_ = false;
        }
        // Input rows are rebuilt only on rows that are not blank, so callers check Blank() before
        // they read Input().
        if (split_ && !blank_) RecoverInputs();
    }

    // True when no plane carries a line at the row made last.
    bool Blank() const { return blank_; }
    // Levels of stream plane p at the row made last.
    const uint8_t* Stream(size_t p) const { return stream_[p].data(); }
    // Levels of input plane p at the row made last.
    const uint8_t* Input(size_t p) const { return split_ ? input_[p].data() : stream_[p].data(); }

private:
    // Where a plane's lines stand.
    struct Cursor {
        // The first line of the plane that is not above the last row made.
        LineMap::const_iterator next;
        LineMap::const_iterator end;
    };

    // Color mode 7: the four input planes from the eight stream planes.
    void RecoverInputs()
    {
        for (size_t i = 0; i < input_.size(); ++i) {
            const std::vector<uint8_t>& first = stream_[i];
            const std::vector<uint8_t>& second = stream_[i + 4];
            const std::vector<int>& inverse = inverse_[i];
            for (size_t x = 0; x < first.size(); ++x) {
                // Checked before: every pair has a level.
                input_[i][x] = static_cast<uint8_t>(std::max(0, inverse[static_cast<size_t>(first[x] * 16 + second[x])]));
            }
        }
    }

    const DecodedLines& job_;
    std::vector<Cursor> cursors_;
    std::vector<std::vector<uint8_t>> stream_;
    std::vector<bool> dirty_;  // the plane's row holds levels from a line
    bool split_ = false;
    std::vector<std::vector<int>> inverse_;
    std::vector<std::vector<uint8_t>> input_;
    bool blank_ = true;
};

// How much of red, green and blue an ink takes away at full strength.
void InkAbsorption(InkRole role, float* absorb)
{
    // The indices are red, green and blue. Each ink takes away its complementary primary, the
    // light inks at half strength.
    absorb[0] = absorb[1] = absorb[2] = 0.0f;
    switch (role) {
    case InkRole::kCyan: absorb[0] = 1.0f; break;
    case InkRole::kMagenta: absorb[1] = 1.0f; break;
    case InkRole::kYellow: absorb[2] = 1.0f; break;
    case InkRole::kLightCyan: absorb[0] = 0.5f; break;
    case InkRole::kLightMagenta: absorb[1] = 0.5f; break;
    case InkRole::kLightBlack: absorb[0] = absorb[1] = absorb[2] = 0.5f; break;
    // Every other role, that is black and dark black, takes away all three colors fully.
    default: absorb[0] = absorb[1] = absorb[2] = 1.0f; break;
    }
}

// Turns rows of input levels into preview RGB rows.
class Compositor {
public:
    // The light each level of each input plane lets through, per color.
    Compositor(const ModeFormat& format, int32_t width) : width_(width)
    {
        for (const InputPlane& input : format.inputs) {
            float absorb[3];
            InkAbsorption(input.role, absorb);
            // At least two entries, so a plane with 0 or 1 levels still maps level 1 to full ink.
            std::vector<std::array<float, 3>> light(static_cast<size_t>(std::max(input.levels, 2)));
            for (size_t level = 0; level < light.size(); ++level) {
                // With 3 levels the amounts are 0, 0.5 and 1; level 1 of cyan then lets through
                // red 0.5, green 1 and blue 1.
                const float amount = static_cast<float>(level) / static_cast<float>(std::max(input.levels - 1, 1));
                for (int c = 0; c < 3; ++c) light[level][static_cast<size_t>(c)] = 1.0f - amount * absorb[c];
            }
            light_.push_back(std::move(light));
        }
    }

    // The RGB row of the row `rows` made last.
    void Compose(const PageRows& rows, uint8_t* rgb) const
    {
        for (int32_t x = 0; x < width_; ++x) {
            float light[3] = {1.0f, 1.0f, 1.0f};
            for (size_t p = 0; p < light_.size(); ++p) {
                const uint8_t level = rows.Input(p)[x];
                // Level 0 lets all light through, so it is skipped.
                if (level == 0) continue;
                // Levels past the table take its last entry.
                const std::array<float, 3>& through = light_[p][std::min<size_t>(level, light_[p].size() - 1)];
                // The inks multiply like filters: full cyan over full magenta leaves red 0, green
                // 0, blue 1, which is blue.
                for (int c = 0; c < 3; ++c) light[c] *= through[static_cast<size_t>(c)];
            }
            uint8_t* pixel = rgb + static_cast<size_t>(x) * 3;
            // Adding 0.5 rounds to the nearest value: half light gives 0.5 * 255 + 0.5, which is
            // 128.
            for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(light[c] * 255.0f + 0.5f);
        }
    }

private:
    int32_t width_;
    std::vector<std::vector<std::array<float, 3>>> light_;
};

// A stretch of one page's rows within a picture part.
struct Piece {
    size_t page = 0;
    // First page row of the piece, and how many rows it takes.
    int64_t first = 0;
    int64_t rows = 0;
    bool gapBefore = false;  // the gray gap between pages comes first
};

// The pieces of one picture part and its rows.
struct Part {
    std::vector<Piece> pieces;
    int64_t rows = 0;
};

// Splits the preview (pages with gaps between) into parts of at most
// kMaxPngRows rows: whole pages while they fit, a page alone by rows.
std::vector<Part> PlanPreviewParts(const DecodedLines& job)
{
    std::vector<Part> parts(1);
    for (size_t page = 0; page < job.stream.pages.size(); ++page) {
        const int64_t rows = PictureRows(job.stream.pages[page]);
        int64_t first = 0;
        while (first < rows) {
            Part& part = parts.back();
            // The gap is written only after another piece, so a part never begins with gray.
            const bool gap = !part.pieces.empty();
            const int64_t needed = (gap ? kPageGap : 0) + rows - first;
            if (part.rows + needed <= kMaxPngRows) {
                part.pieces.push_back({page, first, rows - first, gap});
                part.rows += needed;
                first = rows;
            } else if (gap) {
                parts.emplace_back();  // the page starts the next part
            } else {
                // Only an empty part gets here, so taken is the whole kMaxPngRows. A page of 2 *
                // kMaxPngRows + 10 rows fills two parts and begins a third with 10 rows, which
                // later pages may join after a gap.
                const int64_t taken = kMaxPngRows - part.rows;
                part.pieces.push_back({page, first, taken, false});
                part.rows += taken;
                first += taken;
                parts.emplace_back();
            }
        }
    }
    // A page that ends exactly at a part's end leaves an empty last part, which is dropped. A job
    // with no pages keeps its one empty part.
    if (parts.size() > 1 && parts.back().pieces.empty()) parts.pop_back();
    return parts;
}

// Parts a picture of `rows` rows is written as.
int64_t PartsOf(int64_t rows)
{
    // Rounds the division up: one row past a multiple of kMaxPngRows takes one more part.
    return rows / kMaxPngRows + (rows % kMaxPngRows != 0 ? 1 : 0);
}

// Rows of one plane's pictures over every page.
int64_t PlaneRows(const DecodedLines& job)
{
    int64_t rows = 0;
    // Each plane picture takes every page at its picture height, with no gaps; the sum saturates.
    for (const decode::DecodedPage& page : job.stream.pages) rows = SaturatedSum(rows, PictureRows(page));
    return rows;
}

}  // namespace

int64_t PreviewPixelLimit(size_t streamBytes)
{
    // A fixed allowance plus an allowance for each stream byte, both saturating, so larger streams
    // may make larger pictures.
    return SaturatedSum(kMaxPreviewPixels, SaturatedProduct(kPreviewPixelsPerStreamByte, static_cast<int64_t>(streamBytes)));
}

namespace {

// Throws the refusal of pictures past the limits, unless they fit.
void RequireWithinLimits(const std::string& what, int32_t width, int64_t rows, size_t streamBytes,
                         const std::string& note)
{
    // A saturated product makes the message say "more than" the largest int64.
    const int64_t pixels = SaturatedProduct(width, rows);
    const int64_t allowed = PreviewPixelLimit(streamBytes);
    // Pictures must stay within both the pixel limit and the row limit.
    if (pixels <= allowed && rows <= kMaxPreviewRows) return;
    const std::string count = pixels == kMostInt64 ? "more than " + Grouped(kMostInt64) : Grouped(pixels);
    throw HostError(kExitMalformed, what + " would be " + Grouped(width) + " x " + Grouped(rows) + " pixels (" + count +
                                        " pixels" + note + "), past the limit of " + Grouped(allowed) +
                                        " pixels and " + Grouped(kMaxPreviewRows) +
                                        " rows; --summary describes the stream without making pictures");
}

// A plane picture being written: its name, depth and the levels it shows.
struct PlanePicture {
    std::string name;
    int bits = 0;
    // Chooses whether the rows come from PageRows::Stream or PageRows::Input.
    bool stream = false;  // a stream plane (color mode 7), else an input plane
    size_t plane = 0;
};

// The pictures of a page's planes: the input planes, and for color mode 7
// the eight stream planes too.
std::vector<PlanePicture> PlanePicturesOf(const ModeFormat& format, int number, const std::string& folder)
{
    std::vector<PlanePicture> pictures;
    const bool split = format.colorMode == 7;
    // Outside color mode 7 each stream plane is an input plane and gets one picture; mode 7 gets a
    // picture for each input plane and then one for each of the eight stream planes.
    const size_t inputs = split ? format.inputs.size() : format.stream.size();
    for (size_t p = 0; p < inputs; ++p) {
        const std::string name = split ? std::string(1, format.inputs[p].letter) : format.stream[p].name;
        const int bits = split ? format.inputs[p].bits : format.stream[p].bits;
        pictures.push_back({folder + "/" + PlaneFileName(number, static_cast<int>(p), name, false), bits, false, p});
    }
    if (!split) return pictures;
    for (size_t p = 0; p < format.stream.size(); ++p) {
        const StreamPlane& plane = format.stream[p];
        pictures.push_back({folder + "/" + PlaneFileName(number, static_cast<int>(p), plane.name, true), plane.bits, true, p});
    }
    return pictures;
}

}  // namespace

DecodedLines DecodeLines(const std::vector<uint8_t>& bytes, const JobSettings& settings)
{
    DecodedLines job;
    job.format = DescribeMode(settings);
    job.streamBytes = bytes.size();
    // The width is checked before any decoding, so a width that is too wide fails at once.
    if (settings.width > kMaxPreviewWidth) {
        throw HostError(kExitSettings, "width " + std::to_string(settings.width) + " pixels is beyond the widest line a stream carries (" +
                                           std::to_string(kMaxPreviewWidth) + ")");
    }
    decode::DecodeOptions options;
    options.colorMode = job.format.colorMode;
    options.continuous = settings.continuous == 1;
    decode::DecodeError error;
    // When decoding fails, it decodes again with colorMode -1 and then also as a continuous job,
    // with no output, only to add a hint to the message.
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
    // With no width given, the widest decoded line of any plane and page sets it, at least 1 and
    // at most kMaxPreviewWidth: 100 bytes of a 2-bit plane give 400 pixels.
    if (job.width <= 0) {
        int64_t widest = 1;
        for (const decode::DecodedPage& page : job.stream.pages) {
            for (const StreamPlane& plane : job.format.stream) {
                const decode::DecodedPlane* decoded = FindPlane(page, plane.letter);
                if (decoded == nullptr) continue;
                for (const auto& entry : decoded->lines) widest = std::max(widest, LinePixels(entry.second.size(), plane));
            }
        }
        job.width = static_cast<int32_t>(std::min<int64_t>(widest, kMaxPreviewWidth));
    }
    int number = 0;
    // Every page is checked here before any picture is made, so PageRows and RecoverInputs can
    // trust the levels they unpack.
    for (const decode::DecodedPage& page : job.stream.pages) {
        ++number;
        for (const StreamPlane& plane : job.format.stream) {
            const decode::DecodedPlane* decoded = FindPlane(page, plane.letter);
            if (decoded != nullptr && plane.ternary) CheckTernaryBytes(*decoded, plane, number);
        }
        if (job.format.colorMode != 7) continue;
        for (int input = 0; input < static_cast<int>(job.format.inputs.size()); ++input) CheckSplitPairs(job, page, input, number);
    }
    return job;
}

int64_t PictureRows(const decode::DecodedPage& page)
{
    // A page with no lines still gets one row, so its pictures are never zero rows high.
    return std::max<int64_t>(page.extentLines, 1);
}

// Rows of the preview: the pages and the gaps between them.
int64_t PreviewRows(const DecodedLines& job)
{
    int64_t rows = 0;
    for (const decode::DecodedPage& page : job.stream.pages) rows = SaturatedSum(rows, PictureRows(page));
    // n pages have n - 1 gaps: three pages of 100 rows make 300 + 2 * 16 = 332 rows.
    const int64_t gaps = job.stream.pages.empty() ? 0 : static_cast<int64_t>(job.stream.pages.size()) - 1;
    return SaturatedSum(rows, SaturatedProduct(gaps, kPageGap));
}

void RequirePreviewFits(const DecodedLines& job, const std::string& path)
{
    const int64_t rows = PreviewRows(job);
    RequireWithinLimits("the preview", job.width, rows, job.streamBytes, "");
    // "-" is standard output, and only one picture can go there, so a preview that would be split
    // into parts is refused.
    if (path == "-" && rows > kMaxPngRows) {
        throw HostError(kExitFile, "the preview is " + Grouped(rows) + " rows, more than the " + Grouped(kMaxPngRows) +
                                       " a picture may have: it is written in parts, which standard output cannot take; "
                                       "name a file with -o");
    }
}

void RequirePlanePicturesFit(const DecodedLines& job)
{
    // The count appears only in the message; for color mode 7 it is, for example, 4 input + 8
    // stream = 12.
    const size_t planes = job.format.colorMode == 7 ? job.format.inputs.size() + job.format.stream.size() : job.format.stream.size();
    RequireWithinLimits("the pictures of each plane", job.width, PlaneRows(job), job.streamBytes,
                        "; " + std::to_string(planes) + " plane pictures a page");
}

void WrittenFiles::Add(const std::string& path)
{
    if (path == "-") return;  // standard output
    std::error_code error;
    // Stored as an absolute path with links resolved when canonical succeeds, and as given
    // otherwise.
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    paths_.push_back(error ? path : real.string());
}

WrittenFiles::~WrittenFiles()
{
    // Unless kept_ is set, every recorded path is deleted when the object is destroyed.
    if (kept_) return;
    for (const std::string& path : paths_) {
        struct stat status {};
        // lstat does not follow links, so only regular files are unlinked; failures are ignored.
        if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) unlink(path.c_str());
    }
}

std::string PartName(const std::string& path, int part)
{
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    const std::string suffix = "-part" + std::to_string(part);
    // The suffix goes before the extension of the last path component only: "out/preview.png",
    // part 2, gives "out/preview-part2.png". "dir.v1/preview" and ".hidden" have no extension, so
    // the suffix goes at the end.
    if (dot == std::string::npos || dot <= nameStart) return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

std::vector<std::string> WriteCompositePreview(const DecodedLines& job, const std::string& path, WrittenFiles* written)
{
    const std::vector<Part> parts = PlanPreviewParts(job);
    const Compositor compositor(job.format, job.width);
    // Three bytes a pixel: red, green, blue.
    const size_t rowBytes = static_cast<size_t>(job.width) * 3;
    const std::vector<uint8_t> white(rowBytes, 255);
    const std::vector<uint8_t> gap(rowBytes, kGapGray);
    std::vector<uint8_t> rgb(rowBytes);
    std::vector<std::string> names;
    std::unique_ptr<PageRows> rows;
    size_t rowsPage = 0;
    for (size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const std::string name = parts.size() == 1 ? path : PartName(path, static_cast<int>(index) + 1);
        PngRowWriter writer(name, job.width, static_cast<int32_t>(part.rows), 8, true);
        for (const Piece& piece : part.pieces) {
            if (piece.gapBefore) {
                for (int g = 0; g < kPageGap; ++g) writer.WriteRow(gap.data());
            }
            // A new PageRows is made only when a piece from a different page starts. A page split
            // across parts keeps its PageRows, so Make still sees rows in increasing order.
            if (!rows || rowsPage != piece.page) {
                rows = std::make_unique<PageRows>(job, job.stream.pages[piece.page]);
                rowsPage = piece.page;
            }
            for (int64_t y = piece.first; y < piece.first + piece.rows; ++y) {
                rows->Make(y);
                // Blank rows are written white without compositing.
                if (rows->Blank()) {
                    writer.WriteRow(white.data());
                } else {
                    compositor.Compose(*rows, rgb.data());
                    writer.WriteRow(rgb.data());
                }
            }
        }
        writer.Finish();
        // Recorded so that WrittenFiles removes it unless the files are kept.
        written->Add(name);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> WritePlanePictures(const DecodedLines& job, const std::string& folder, WrittenFiles* written)
{
    std::error_code error;
    // Creates the folder and any missing parents; a failure ends with kExitFile.
    std::filesystem::create_directories(folder, error);
    if (error) throw HostError(kExitFile, "cannot create " + folder + ": " + error.message());
    std::vector<std::string> names;
    int number = 0;
    for (const decode::DecodedPage& page : job.stream.pages) {
        ++number;
        const std::vector<PlanePicture> pictures = PlanePicturesOf(job.format, number, folder);
        // One packed all-zero row for each picture, reused for every blank row of the page.
        std::vector<std::vector<uint8_t>> blank(pictures.size());
        const std::vector<uint8_t> noLevels(static_cast<size_t>(job.width), 0);
        for (size_t i = 0; i < pictures.size(); ++i) {
            blank[i].resize(PackedBytes(job.width, pictures[i].bits));
            PackLevelRow(noLevels.data(), job.width, pictures[i].bits, blank[i].data());
        }
        std::vector<uint8_t> packed;
        // One PageRows serves the whole page across all its parts, since rows are made in
        // increasing order.
        PageRows rows(job, page);
        const int64_t height = PictureRows(page);
        const int64_t parts = PartsOf(height);
        for (int64_t part = 0; part < parts; ++part) {
            const int64_t first = part * kMaxPngRows;
            // Part k covers rows from k * kMaxPngRows; the last part takes what is left.
            const int32_t partRows = static_cast<int32_t>(std::min(kMaxPngRows, height - first));
            // Every picture of a part is open at once, so each row is made once and written to all
            // of them.
            std::vector<std::unique_ptr<PngRowWriter>> writers;
            std::vector<std::string> partNames;
            for (const PlanePicture& picture : pictures) {
                partNames.push_back(parts == 1 ? picture.name : PartName(picture.name, static_cast<int>(part) + 1));
                writers.push_back(std::make_unique<PngRowWriter>(partNames.back(), job.width, partRows, picture.bits, false));
            }
            for (int64_t y = first; y < first + partRows; ++y) {
                rows.Make(y);
                for (size_t i = 0; i < pictures.size(); ++i) {
                    if (rows.Blank()) {
                        writers[i]->WriteRow(blank[i].data());
                        continue;
                    }
                    const PlanePicture& picture = pictures[i];
                    packed.resize(writers[i]->RowBytes());
                    // Stream pictures take stream levels; input pictures take input levels, which
                    // are the stream levels outside color mode 7.
                    PackLevelRow(picture.stream ? rows.Stream(picture.plane) : rows.Input(picture.plane), job.width, picture.bits,
                                 packed.data());
                    writers[i]->WriteRow(packed.data());
                }
            }
            for (size_t i = 0; i < writers.size(); ++i) {
                writers[i]->Finish();
                written->Add(partNames[i]);
                names.push_back(partNames[i]);
            }
        }
    }
    return names;
}

std::string StreamSummary(const DecodedLines& job)
{
    std::ostringstream text;
    const decode::DecodedStream& stream = job.stream;
    const ModeFormat& format = job.format;
    text << "stream: " << Grouped(static_cast<int64_t>(job.streamBytes)) << " bytes, " << stream.pages.size()
         << (stream.pages.size() == 1 ? " page" : " pages") << " (" << stream.pageHeaders << " page headers, "
         << stream.formFeeds << " form feeds)\n";
    text << "color mode " << format.colorMode << ": " << DescribePlanes(format) << "; width " << job.width << " pixels\n";
    int64_t lineBytes = 0;
    // Packed bytes of one line of every input plane at the job width.
    for (const InputPlane& plane : format.inputs) lineBytes += static_cast<int64_t>(PackedBytes(job.width, plane.bits));
    int64_t raster = 0;
    int number = 0;
    for (const decode::DecodedPage& page : stream.pages) {
        ++number;
        text << "page " << number << ": " << page.linesPerBlock << " lines per block, " << page.extentLines
             << " lines; " << page.blockSets << " blocks sent, raster skips: " << page.skipCommands << " over "
             << page.skippedBlocks << " blocks, plane selections: " << page.planeSelections << "\n";
        for (const StreamPlane& plane : format.stream) {
            const decode::DecodedPlane* decoded = FindPlane(page, plane.letter);
            text << "  plane " << plane.name << ": " << (decoded != nullptr ? decoded->blocks : 0) << " blocks, "
                 << Grouped(decoded != nullptr ? decoded->payloadBytes : 0) << " bytes of coded lines\n";
        }
        // The raster size is line bytes times extentLines, summed over pages with saturation.
        raster = SaturatedSum(raster, SaturatedProduct(lineBytes, page.extentLines));
    }
    text << "raster: " << Grouped(raster) << " bytes (lines x line bytes of every plane) -> stream "
         << Grouped(static_cast<int64_t>(job.streamBytes)) << " bytes: compression ratio ";
    char ratio[32];
    // Raster bytes over stream bytes, or 0 for an empty stream: 1,000,000 raster bytes sent in
    // 250,000 bytes print as 4.00:1.
    std::snprintf(ratio, sizeof ratio, "%.2f", job.streamBytes > 0 ? static_cast<double>(raster) / static_cast<double>(job.streamBytes) : 0.0);
    text << ratio << ":1\n";
    return text.str();
}

DecodedJob DecodeJob(const std::vector<uint8_t>& bytes, const JobSettings& settings)
{
    DecodedLines lines = DecodeLines(bytes, settings);
    // The limits are checked before the whole-page level buffers below are allocated.
    RequirePlanePicturesFit(lines);
    DecodedJob job;
    job.streamBytes = lines.streamBytes;
    job.width = lines.width;
    const size_t width = static_cast<size_t>(lines.width);
    const ModeFormat& format = lines.format;
    const bool split = format.colorMode == 7;
    for (const decode::DecodedPage& page : lines.stream.pages) {
        PreviewPage preview;
        preview.height = static_cast<int32_t>(page.extentLines);
        // Every plane holds one byte a pixel for the whole page, all level 0 to start.
        const size_t size = width * static_cast<size_t>(preview.height);
        for (const StreamPlane& plane : format.stream) preview.streamPlanes.push_back({plane.name, plane.bits, std::vector<uint8_t>(size, 0)});
        if (split) {
            for (const InputPlane& plane : format.inputs) {
                preview.inputPlanes.push_back({std::string(1, plane.letter), plane.bits, std::vector<uint8_t>(size, 0)});
            }
        }
        PageRows rows(lines, page);
        for (int64_t y = 0; y < preview.height; ++y) {
            rows.Make(y);
            // Blank rows keep their zeros.
            if (rows.Blank()) continue;
            const size_t at = static_cast<size_t>(y) * width;
            for (size_t p = 0; p < preview.streamPlanes.size(); ++p) {
                std::copy_n(rows.Stream(p), width, preview.streamPlanes[p].levels.begin() + static_cast<std::ptrdiff_t>(at));
            }
            for (size_t p = 0; p < preview.inputPlanes.size(); ++p) {
                std::copy_n(rows.Input(p), width, preview.inputPlanes[p].levels.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        // Outside color mode 7 the input planes are the stream planes, so they are copied.
        if (!split) preview.inputPlanes = preview.streamPlanes;
        job.pages.push_back(std::move(preview));
    }
    // The stream is moved only after the loop, because PageRows iterates over the lines held in
    // lines.stream.
    job.stream = std::move(lines.stream);
    return job;
}

}  // namespace rasterout::host
