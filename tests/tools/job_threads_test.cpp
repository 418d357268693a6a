// The job driver's pipeline: the printer stream and the levels an observer
// sees are the same on one thread as on several, for every shape of mode
// (one group of planes, two groups, one plane), pages of several sizes and
// float pages alike; and a page that fails part way stops the job cleanly.
// Also run under ThreadSanitizer (-DRASTEROUT_TSAN=ON).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_error.h"
#include "job_event_recorder.h"
#include "job_driver.h"
#include "print_modes.h"
#include "test_page.h"

namespace {

using namespace rasterout::host;

// A page of made-up ink: smooth tones, runs of white and of full ink, blank
// lines and lines whose span leaves white at either end.  Throws from line
// `failAt` on when it is not negative.
class PatternPage : public InkPage {
public:
    // A page of `width` x `height` pixels for `planes` planes.
    PatternPage(int32_t width, int32_t height, int32_t failAt = -1) : width_(width), height_(height), failAt_(failAt) {}
    // The page's width.
    int32_t Width() const override { return width_; }
    // The page's height.
    int32_t Height() const override { return height_; }
    // The line's integer amounts, as a page that converts its own would.
    void Amounts(int32_t y, AmountLine* amounts) override
    {
        if (failAt_ >= 0 && y >= failAt_) throw std::runtime_error("the page's data ended");
        amounts->first = y % 7 == 3 ? 0 : (y * 13) % (width_ / 3 + 1);
        amounts->end = y % 7 == 3 ? 0 : width_ - (y * 5) % (width_ / 4 + 1);
        for (size_t p = 0; p < amounts->planes.size(); ++p) {
            for (int32_t x = amounts->first; x < amounts->end; ++x) amounts->planes[p][static_cast<size_t>(x)] = Amount(x, y, p);
        }
    }
    // The same amounts as floats, with paper white outside the span.
    void Inks(int32_t y, InkLine* inks) override
    {
        AmountLine line = MakeAmountLine(inks->size(), width_);
        Amounts(y, &line);
        for (size_t p = 0; p < inks->size(); ++p) {
            for (int32_t x = 0; x < width_; ++x) {
                const bool inside = x >= line.first && x < line.end;
                (*inks)[p][static_cast<size_t>(x)] =
                    inside ? static_cast<float>(line.planes[p][static_cast<size_t>(x)]) / kInkFull : 0.0f;
            }
        }
    }

private:
    // Plane p's amount at (x, y).
    static uint16_t Amount(int32_t x, int32_t y, size_t p)
    {
        const int32_t band = (x / 23 + y / 11 + static_cast<int32_t>(p)) % 5;
        if (band == 0) return 0;
        if (band == 1) return static_cast<uint16_t>(kInkFull);
        return static_cast<uint16_t>((x * 97 + y * 31 + static_cast<int32_t>(p) * 4000) % (kInkFull + 1));
    }

    int32_t width_;
    int32_t height_;
    int32_t failAt_;
};

// The same page read through the float interface alone.
class FloatPage : public InkPage {
public:
    // Wraps `page`.
    explicit FloatPage(PatternPage page) : page_(page) {}
    // The page's width.
    int32_t Width() const override { return page_.Width(); }
    // The page's height.
    int32_t Height() const override { return page_.Height(); }
    // The wrapped page's float amounts.
    void Inks(int32_t y, InkLine* inks) override { page_.Inks(y, inks); }

private:
    PatternPage page_;
};

// Everything an observer is told, in order, as text and levels.
class Recorder : public JobEventRecorder {
public:
    // Keeps the line's levels.
    void LineHalftoned(int page, int32_t line, const LevelLine& levels) override
    {
        events.push_back("line " + std::to_string(page) + " " + std::to_string(line));
        this->levels.push_back(levels);
    }

    std::vector<LevelLine> levels;
};

// What a job produced.
struct JobResult {
    std::vector<uint8_t> stream;
    Recorder recorder;
    JobTotals totals;
};

// The pages a job prints: sizes that are and are not whole batches of lines.
std::vector<std::unique_ptr<InkPage>> MakePages(bool floats)
{
    std::vector<std::unique_ptr<InkPage>> pages;
    for (const auto& [width, height] : {std::pair{301, 37}, std::pair{64, 16}, std::pair{517, 50}}) {
        if (floats) {
            pages.push_back(std::make_unique<FloatPage>(PatternPage(width, height)));
        } else {
            pages.push_back(std::make_unique<PatternPage>(width, height));
        }
    }
    return pages;
}

// Prints `pages` with `settings` on `threads` threads.
std::unique_ptr<JobResult> RunJob(JobSettings settings, std::vector<std::unique_ptr<InkPage>>& pages, int threads)
{
    auto result = std::make_unique<JobResult>();
    JobSession session(
        settings, [&result](const uint8_t* data, size_t size) { result->stream.insert(result->stream.end(), data, data + size); },
        &result->recorder, threads);
    for (const auto& page : pages) session.PrintPage(*page, static_cast<int>(pages.size()));
    result->totals = session.Finish();
    return result;
}

// Settings of a mode shape.
struct Shape {
    std::string name;
    int16_t media;
    int16_t quality;
    int16_t monochrome;
    int16_t blackMix;
    int16_t continuous;
};

class JobThreads : public ::testing::TestWithParam<Shape> {};

// One thread, two and four give the same stream, counts and observed
// levels, from integer pages and float pages alike; and both kinds of page
// give the same.
TEST_P(JobThreads, SameJobOnAnyNumberOfThreads)
{
    const Shape& shape = GetParam();
    JobSettings settings;
    settings.mediaCode = shape.media;
    settings.qualityCode = shape.quality;
    settings.monochrome = shape.monochrome;
    settings.blackMix = shape.blackMix;
    settings.continuous = shape.continuous;
    settings.resolution = 600;
    settings.width = 517;
    if (shape.continuous == 1) settings.pageLines = 40;
    ASSERT_NE(DescribeMode(settings).colorMode, 0) << "settings that print";
    std::vector<std::unique_ptr<InkPage>> pages = MakePages(false);
    const std::unique_ptr<JobResult> one = RunJob(settings, pages, 1);
    ASSERT_GT(one->totals.linesSubmitted, 0);
    ASSERT_GT(one->totals.blankLines, 0);
    for (const bool floats : {false, true}) {
        std::vector<std::unique_ptr<InkPage>> more = MakePages(floats);
        for (const int threads : {1, 2, 4}) {
            SCOPED_TRACE(std::string(floats ? "float pages, " : "") + std::to_string(threads) + " threads");
            const std::unique_ptr<JobResult> other = RunJob(settings, more, threads);
            EXPECT_EQ(other->stream, one->stream);
            EXPECT_EQ(other->totals.linesSubmitted, one->totals.linesSubmitted);
            EXPECT_EQ(other->totals.blankLines, one->totals.blankLines);
            EXPECT_EQ(other->recorder.events, one->recorder.events);
            EXPECT_EQ(other->recorder.levels, one->recorder.levels);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, JobThreads,
                         ::testing::Values(Shape{"FourPlanes", 0, 10, 0, 0, 0}, Shape{"FivePlanes", 7, 10, 0, 0, 0},
                                           Shape{"EightStreamPlanes", 51, 0, 0, 0, 0}, Shape{"BlackOnly", 0, 10, 1, 0, 0},
                                           Shape{"Continuous", 0, 15, 0, 0, 1}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// The test page on two threads is the test page on one.
TEST(JobThreadsTestPage, SameStream)
{
    JobSettings settings;
    settings.mediaCode = 7;
    settings.qualityCode = 5;
    settings.resolution = 300;
    settings.width = 600;
    std::vector<uint8_t> streams[2];
    for (int threads = 1; threads <= 2; ++threads) {
        TestPage page(settings, DescribeMode(settings), settings.width);
        JobSession session(
            settings, [&](const uint8_t* data, size_t size) { streams[threads - 1].insert(streams[threads - 1].end(), data, data + size); },
            nullptr, threads);
        session.PrintPage(page, 1);
        session.Finish();
    }
    EXPECT_FALSE(streams[0].empty());
    EXPECT_EQ(streams[0], streams[1]);
}

// A page that fails part way, or a sink that fails, ends the page with the
// error while the other threads stop; the session then closes cleanly and
// no thread is left behind (ThreadSanitizer and the test's end tell).
TEST(JobThreadsFailure, PageOrSinkErrorStopsTheJob)
{
    JobSettings settings;
    settings.qualityCode = 10;
    settings.resolution = 600;
    settings.width = 300;
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        {
            JobSession session(settings, [](const uint8_t*, size_t) {}, nullptr, threads);
            PatternPage failing(300, 200, 70);
            EXPECT_THROW(session.PrintPage(failing, 1), std::runtime_error);
        }
        {
            size_t sent = 0;
            JobSession session(
                settings,
                [&sent](const uint8_t*, size_t size) {
                    sent += size;
                    if (sent > 2000) throw HostError(kExitFile, "the printer went away");
                },
                nullptr, threads);
            PatternPage page(300, 200);
            EXPECT_THROW(session.PrintPage(page, 1), HostError);
        }
    }
}

}  // namespace
