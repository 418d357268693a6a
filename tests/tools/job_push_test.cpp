// The job driver's push interface (StartPage, NextLine and WriteLine for
// each line, EndPage): the printer stream it gives is the stream of a plain
// one-line-at-a-time drive of the module, the same as PrintPage's, for
// every shape of mode, page heights that are and are not whole batches,
// lines cut by a continuous job, pages ended early, and any number of
// threads; calls out of order are refused and change nothing; and a page
// that stops part way, by the caller or by a failing step, ends cleanly.
// Also run under ThreadSanitizer (-DRASTEROUT_TSAN=ON).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "halftoner.h"
#include "host_error.h"
#include "job_event_recorder.h"
#include "job_driver.h"
#include "plane_packing.h"
#include "print_modes.h"

namespace {

using namespace rasterout::host;

// One page of a job: its size and whether it holds ink at all.
struct PageShape {
    int32_t width;
    int32_t height;
    bool blank = false;
};

// Fills line y of a page with made-up ink: smooth tones, runs of white and
// of full ink, lines without ink and spans that leave white at either end.
// Writes only the span, as a real line source may.
void FillLine(const PageShape& page, int32_t y, AmountLine* line)
{
    const int32_t width = page.width;
    const bool empty = page.blank || y % 7 == 3;
    line->first = empty ? 0 : (y * 13) % (width / 3 + 1);
    line->end = empty ? 0 : width - (y * 5) % (width / 4 + 1);
    for (size_t p = 0; p < line->planes.size(); ++p) {
        for (int32_t x = line->first; x < line->end; ++x) {
            const int32_t band = (x / 23 + y / 11 + static_cast<int32_t>(p)) % 5;
            const int32_t amount = band == 0   ? 0
                                   : band == 1 ? kInkFull
                                               : (x * 97 + y * 31 + static_cast<int32_t>(p) * 4000) % (kInkFull + 1);
            line->planes[p][static_cast<size_t>(x)] = static_cast<uint16_t>(amount);
        }
    }
}

// A page for PrintPage, read through FillLine.
class ShapePage : public InkPage {
public:
    // Wraps `shape`.
    explicit ShapePage(PageShape shape) : shape_(shape) {}
    // The page's width.
    int32_t Width() const override { return shape_.width; }
    // The page's height.
    int32_t Height() const override { return shape_.height; }
    // The line's integer amounts.
    void Amounts(int32_t y, AmountLine* amounts) override { FillLine(shape_, y, amounts); }
    // Not read: the driver reads integer amounts.
    void Inks(int32_t, InkLine*) override { throw std::logic_error("float amounts are not read"); }

private:
    PageShape shape_;
};

// The stream of a job driven without the driver: every line halftoned and
// handed to the module in turn on this thread.  `given[i]` lines of page i
// are printed (the rest of the page's printed lines would be blank, which
// the module never sees).
std::vector<uint8_t> ReferenceStream(const JobSettings& settings, const std::vector<PageShape>& pages,
                                     const std::vector<int32_t>& given)
{
    std::vector<uint8_t> stream;
    const ModeFormat format = DescribeMode(settings);
    const size_t planes = format.inputs.size();
    const auto record = SettingsRecord(settings, settings.width);
    void* slot = nullptr;
    EXPECT_EQ(OutputOpen(&slot), OUTPUT_OPEN_OK);
    EXPECT_EQ(OutputInitTwo(&slot, record.data(), OUTPUT_SETTINGS_SIZE), OUTPUT_OK);
    const auto send = [&](const OutputList* list) {
        for (int16_t i = 0; i < list->count; ++i) {
            stream.insert(stream.end(), list->entryArray[i].data, list->entryArray[i].data + list->entryArray[i].length);
        }
        EXPECT_EQ(OutputComplete(&slot), OUTPUT_OK);
    };
    for (size_t n = 0; n < pages.size(); ++n) {
        const PageShape& page = pages[n];
        const int32_t width = std::min(page.width, settings.width);
        const int32_t pageLines = settings.pageLines > 0 ? settings.pageLines : page.height;
        const int32_t printed = settings.continuous == 1 ? std::min(page.height, pageLines) : page.height;
        EXPECT_EQ(OutputInitPart(&slot, record.data()), OUTPUT_OK);
        std::vector<Halftoner> halftoners;
        for (size_t p = 0; p < planes; p += Halftoner::kLanes) {
            std::vector<PlaneDepth> depths;
            for (size_t q = p; q < std::min(planes, p + Halftoner::kLanes); ++q) {
                depths.push_back({format.inputs[q].levels, format.inputs[q].bits});
            }
            halftoners.emplace_back(width, depths, static_cast<int>(p));
        }
        std::vector<std::vector<uint8_t>> packed(planes);
        for (size_t p = 0; p < planes; ++p) packed[p].assign(PackedBytes(width, format.inputs[p].bits), 0);
        AmountLine amounts = MakeAmountLine(planes, page.width);
        for (int32_t y = 0; y < std::min(given[n], printed); ++y) {
            FillLine(page, y, &amounts);
            RasterLine line{};
            line.line = y;
            bool inked = false;
            for (size_t g = 0; g < halftoners.size(); ++g) {
                const uint16_t* lanes[Halftoner::kLanes] = {};
                uint8_t* out[Halftoner::kLanes] = {};
                bool planeInked[Halftoner::kLanes] = {};
                for (int l = 0; l < halftoners[g].Planes(); ++l) {
                    lanes[l] = amounts.planes[g * Halftoner::kLanes + static_cast<size_t>(l)].data();
                    out[l] = packed[g * Halftoner::kLanes + static_cast<size_t>(l)].data();
                }
                halftoners[g].Line(lanes, amounts.first, amounts.end, out, planeInked);
                for (int l = 0; l < halftoners[g].Planes(); ++l) {
                    if (!planeInked[l]) continue;
                    PlaneLine& plane = line.planes[g * Halftoner::kLanes + static_cast<size_t>(l)];
                    plane.pixels = out[l];
                    plane.end = static_cast<int16_t>(width);
                    inked = true;
                }
            }
            if (!inked) continue;
            OutputList* list = nullptr;
            EXPECT_EQ(OutputProduceTwo(&slot, &line, &list), OUTPUT_OK);
            send(list);
        }
        OutputList* list = nullptr;
        if (settings.continuous == 1) {
            EXPECT_EQ(OutputFormFeed(&slot, &list, pageLines), OUTPUT_OK);
        } else {
            EXPECT_EQ(OutputFlush(&slot, &list), OUTPUT_OK);
        }
        send(list);
    }
    if (settings.continuous == 1) {
        OutputList* list = nullptr;
        EXPECT_EQ(OutputFlush(&slot, &list), OUTPUT_OK);
        send(list);
    }
    OutputClose(&slot);
    return stream;
}

// Every line an observer is told of, per page, and the pages' starts and ends.
class Recorder : public JobEventRecorder {
public:
    // Notes the line, and whether its levels hold ink.
    void LineHalftoned(int page, int32_t line, const LevelLine& levels) override
    {
        bool ink = false;
        for (const std::vector<uint8_t>& plane : levels) {
            ink = ink || std::any_of(plane.begin(), plane.end(), [](uint8_t level) { return level != 0; });
        }
        events.push_back("line " + std::to_string(page) + " " + std::to_string(line) + (ink ? " ink" : ""));
    }
};

// How a test hands a page's lines to the session.
enum class Feed {
    kPull,         // PrintPage with an InkPage
    kInPlace,      // NextLine filled in place, then WriteLine; every line of the height
    kCopy,         // WriteLine(line) from the caller's own line; the printed lines only
};

// A job printed through the push interface (or PrintPage) into memory.
struct PushJob {
    // Opens a session with `settings` on `threads` threads.
    PushJob(const JobSettings& settings, int threads)
        : planes(DescribeMode(settings).inputs.size()),
          session(
              settings, [this](const uint8_t* data, size_t size) { stream.insert(stream.end(), data, data + size); },
              &recorder, threads)
    {
    }

    // Starts `page`.
    void Start(const PageShape& page)
    {
        current = page;
        next = 0;
        session.StartPage(page.width, page.height, 0);
    }
    // Pushes the next `count` lines of the current page in place.
    void Push(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            FillLine(current, next++, &session.NextLine());
            session.WriteLine();
        }
    }
    // Prints the whole of `page` as `feed` says.
    void Print(const PageShape& page, Feed feed)
    {
        if (feed == Feed::kPull) {
            ShapePage pulled(page);
            session.PrintPage(pulled, 0);
            return;
        }
        Start(page);
        if (feed == Feed::kInPlace) {
            Push(page.height);
        } else {
            AmountLine own = MakeAmountLine(planes, page.width);
            for (int32_t y = 0; y < session.PrintedLines(); ++y) {
                FillLine(page, y, &own);
                session.WriteLine(own);
            }
        }
        EXPECT_EQ(session.EndPage(), 0);
    }
    size_t planes;
    std::vector<uint8_t> stream;
    Recorder recorder;
    JobSession session;
    PageShape current{0, 0};
    int32_t next = 0;
};

// A mode and the pages a job of it prints.
struct PushCase {
    std::string name;
    int16_t media;
    int16_t quality;
    int16_t monochrome;
    int16_t continuous;
    int32_t pageLines;
    std::vector<PageShape> pages;
};

// A case's name, for failure messages.
void PrintTo(const PushCase& c, std::ostream* os)
{
    *os << c.name;
}

// Settings at 600 dpi, 517 pixels wide, for a case.
JobSettings SettingsOf(const PushCase& c)
{
    JobSettings settings;
    settings.mediaCode = c.media;
    settings.qualityCode = c.quality;
    settings.monochrome = c.monochrome;
    settings.continuous = c.continuous;
    settings.pageLines = c.pageLines;
    settings.resolution = 600;
    settings.width = 517;
    return settings;
}

class JobPush : public ::testing::TestWithParam<PushCase> {};

// Pulled by PrintPage, pushed in place (cut lines too) or pushed as copies,
// on one to four threads: the reference stream, the same totals and the
// same lines told to the observer.
TEST_P(JobPush, SameStreamAsALineByLineDrive)
{
    const PushCase& c = GetParam();
    const JobSettings settings = SettingsOf(c);
    ASSERT_NE(DescribeMode(settings).colorMode, 0) << "settings that print";
    std::vector<int32_t> all;
    int64_t cut = 0;
    int64_t printed = 0;
    for (const PageShape& page : c.pages) {
        all.push_back(page.height);
        const int32_t lines = c.continuous == 1 ? std::min(page.height, c.pageLines) : page.height;
        cut += page.height - lines;
        printed += lines;
    }
    const std::vector<uint8_t> reference = ReferenceStream(settings, c.pages, all);
    ASSERT_FALSE(reference.empty());
    std::vector<std::string> events;
    for (const Feed feed : {Feed::kPull, Feed::kInPlace, Feed::kCopy}) {
        for (int threads = 1; threads <= 4; ++threads) {
            SCOPED_TRACE("feed " + std::to_string(static_cast<int>(feed)) + ", " + std::to_string(threads) + " threads");
            PushJob job(settings, threads);
            for (const PageShape& page : c.pages) job.Print(page, feed);
            const JobTotals totals = job.session.Finish();
            EXPECT_EQ(job.stream, reference);
            EXPECT_EQ(totals.pages, static_cast<int>(c.pages.size()));
            EXPECT_EQ(totals.linesSubmitted + totals.blankLines, printed);
            EXPECT_EQ(totals.linesCut, cut);
            EXPECT_EQ(totals.linesPadded, 0);
            EXPECT_EQ(totals.bytes, static_cast<int64_t>(reference.size()));
            if (events.empty()) events = job.recorder.events;
            EXPECT_EQ(job.recorder.events, events);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, JobPush,
    ::testing::Values(
        // Two levels, one bit a pixel; a one-line page and one of blank lines.
        PushCase{"Draft1Bit", 0, 15, 0, 0, 0, {{517, 1}, {301, 37}, {517, 19, true}}},
        PushCase{"Mono", 0, 15, 1, 0, 0, {{517, 16}, {64, 31}, {517, 1, true}}},
        // Three-level planes beside one-bit ones, in one group and in two.
        PushCase{"ThreeLevel", 0, 10, 0, 0, 0, {{517, 17}, {530, 48}}},
        PushCase{"ThreeLevelTwoGroups", 7, 10, 0, 0, 0, {{517, 33}, {200, 15, true}, {517, 2}}},
        // Four- and two-bit planes; color mode 7's sixteen levels.
        PushCase{"FourAndTwoBit", 0, 5, 0, 0, 0, {{517, 50}, {301, 16}}},
        PushCase{"Photo4Bit", 51, 0, 0, 0, 0, {{517, 40}, {517, 15}}},
        // Continuous: lines past the page length are cut; shorter pages too.
        PushCase{"ContinuousCut", 0, 15, 0, 1, 20, {{517, 37}, {517, 20}, {301, 5}, {517, 33, true}}},
        PushCase{"ContinuousThreeLevelCut", 0, 10, 0, 1, 24, {{517, 50}, {517, 1}}}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return info.param.name; });

// A page ended before all its printed lines came is printed with the rest
// blank: the stream is that of the lines given, EndPage and linesPadded
// say how many were missing, and the observer still sees every line of the
// page's length.  On a continuous page, lines missing past the page length
// are cut anyway and nothing is padded.
TEST(JobPushShortPage, EndsBlankAndSaysHowManyLinesWereMissing)
{
    struct Short {
        int16_t continuous;
        int32_t pageLines;
        int32_t given;
        int32_t padded;
    };
    const PageShape page{301, 37};
    const PageShape after{517, 20};
    for (const Short& s : {Short{0, 0, 0, 37}, Short{0, 0, 1, 36}, Short{0, 0, 16, 21}, Short{0, 0, 36, 1},
                           Short{1, 20, 10, 10}, Short{1, 20, 25, 0}}) {
        JobSettings settings;
        settings.qualityCode = 10;
        settings.resolution = 600;
        settings.width = 517;
        settings.continuous = s.continuous;
        settings.pageLines = s.pageLines;
        const std::vector<uint8_t> reference = ReferenceStream(settings, {page, after}, {s.given, after.height});
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(s.given) + " lines given, continuous " + std::to_string(s.continuous) + ", " +
                         std::to_string(threads) + " threads");
            PushJob job(settings, threads);
            job.Start(page);
            job.Push(s.given);
            EXPECT_EQ(job.session.EndPage(), s.padded);
            job.Start(after);
            job.Push(after.height);
            EXPECT_EQ(job.session.EndPage(), 0);
            const JobTotals totals = job.session.Finish();
            EXPECT_EQ(job.stream, reference);
            EXPECT_EQ(totals.linesPadded, s.padded);
            EXPECT_EQ(totals.linesCut, s.continuous == 1 ? page.height - s.pageLines : 0);
            const int32_t printed = s.continuous == 1 ? s.pageLines : page.height;
            const std::vector<std::string>& events = job.recorder.events;
            ASSERT_GE(events.size(), static_cast<size_t>(printed) + 2);
            EXPECT_EQ(events[0], "start 1 0 301 " + std::to_string(printed));
            EXPECT_EQ(events[static_cast<size_t>(printed)].substr(0, 9), "line 1 " + std::to_string(printed - 1));
            EXPECT_EQ(events[static_cast<size_t>(printed) + 1], "end 1");
            for (int32_t y = s.given; y < printed; ++y) {
                EXPECT_EQ(events[static_cast<size_t>(y) + 1], "line 1 " + std::to_string(y)) << "a blank line";
            }
        }
    }
}

// A call out of order, with a page or a line of the wrong shape, or past
// the page's height.
struct Misuse {
    std::string name;
    std::function<void(PushJob&)> run;  // the two pages of the job, the refused call among them
};

// A case's name, for failure messages.
void PrintTo(const Misuse& misuse, std::ostream* os)
{
    *os << misuse.name;
}

class JobPushMisuse : public ::testing::TestWithParam<Misuse> {};

const PageShape kFirst{301, 37};
const PageShape kSecond{517, 20};

// Expects `call` to be refused with HostError (kExitModule).
void Refused(const std::function<void()>& call)
{
    try {
        call();
        ADD_FAILURE() << "the call was not refused";
    } catch (const HostError& error) {
        EXPECT_EQ(error.Code(), kExitModule) << error.what();
    }
}

// The refused call throws HostError and changes nothing: the job goes on to
// print both pages as if it had not been made.
TEST_P(JobPushMisuse, RefusedAndChangesNothing)
{
    JobSettings settings;
    settings.mediaCode = 7;
    settings.qualityCode = 10;
    settings.resolution = 600;
    settings.width = 517;
    const std::vector<uint8_t> reference =
        ReferenceStream(settings, {kFirst, kSecond}, {kFirst.height, kSecond.height});
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        PushJob job(settings, threads);
        GetParam().run(job);
        const JobTotals totals = job.session.Finish();
        EXPECT_EQ(job.stream, reference);
        EXPECT_EQ(totals.pages, 2);
        EXPECT_EQ(totals.linesPadded, 0);
        Refused([&] { job.session.StartPage(10, 10, 0); });
        Refused([&] { job.session.Finish(); });
    }
}

// Pushes the first page with `mid` run after `at` lines, then the second page.
std::function<void(PushJob&)> InFirstPage(int32_t at, std::function<void(PushJob&)> mid)
{
    return [at, mid](PushJob& job) {
        job.Start(kFirst);
        job.Push(at);
        mid(job);
        job.Push(kFirst.height - at);
        job.session.EndPage();
        job.Start(kSecond);
        job.Push(kSecond.height);
        job.session.EndPage();
    };
}

INSTANTIATE_TEST_SUITE_P(
    Calls, JobPushMisuse,
    ::testing::Values(
        Misuse{"LineOrEndWithoutAPage",
               [](PushJob& job) {
                   Refused([&] { job.session.NextLine(); });
                   Refused([&] { job.session.WriteLine(); });
                   Refused([&] { job.session.EndPage(); });
                   InFirstPage(0, [](PushJob&) {})(job);
               }},
        Misuse{"EndPageTwice",
               [](PushJob& job) {
                   InFirstPage(37, [](PushJob&) {})(job);
                   Refused([&] { job.session.EndPage(); });
               }},
        Misuse{"StartPageOrFinishWhileAPageIsOpen", InFirstPage(17,
                                                                [](PushJob& job) {
                                                                    Refused([&] { job.session.StartPage(301, 37, 0); });
                                                                    Refused([&] { job.session.Finish(); });
                                                                })},
        Misuse{"WriteLineWithoutNextLine", InFirstPage(16, [](PushJob& job) { Refused([&] { job.session.WriteLine(); }); })},
        Misuse{"CopiedLineOfTooManyPlanes", InFirstPage(5,
                                                        [](PushJob& job) {
                                                            AmountLine line = MakeAmountLine(6, 301);
                                                            line.end = 301;
                                                            Refused([&] { job.session.WriteLine(line); });
                                                        })},
        Misuse{"CopiedLineOfTooFewPlanes", InFirstPage(0,
                                                       [](PushJob& job) {
                                                           AmountLine line = MakeAmountLine(1, 301);
                                                           Refused([&] { job.session.WriteLine(line); });
                                                       })},
        Misuse{"CopiedSpanPastItsPlanes", InFirstPage(20,
                                                      [](PushJob& job) {
                                                          AmountLine line = MakeAmountLine(5, 100);
                                                          line.end = 200;
                                                          Refused([&] { job.session.WriteLine(line); });
                                                      })},
        Misuse{"PlaneRemovedFromTheBuffer", InFirstPage(16,
                                                        [](PushJob& job) {
                                                            job.session.NextLine().planes.pop_back();
                                                            Refused([&] { job.session.WriteLine(); });
                                                        })},
        Misuse{"PlaneShortenedInTheBuffer", InFirstPage(31,
                                                        [](PushJob& job) {
                                                            job.session.NextLine().planes[2].resize(7);
                                                            Refused([&] { job.session.WriteLine(); });
                                                        })},
        Misuse{"LinePastTheHeight", InFirstPage(37, [](PushJob& job) { Refused([&] { job.session.NextLine(); }); })},
        Misuse{"PageOfNegativeSize",
               [](PushJob& job) {
                   Refused([&] { job.session.StartPage(-1, 37, 0); });
                   Refused([&] { job.session.StartPage(301, -5, 0); });
                   InFirstPage(0, [](PushJob&) {})(job);
               }}),
    [](const ::testing::TestParamInfo<Misuse>& info) { return info.param.name; });

// The caller's own error part way through a page (its input failed), with
// the pool busy on the batches before it: destroying the session then
// stops the helpers before the page's buffers go, whatever the thread
// count and wherever in the ring the page stopped (AddressSanitizer and
// ThreadSanitizer tell; a hang would stop the test).
TEST(JobPushAbort, CallerErrorMidPageThenDestroyed)
{
    JobSettings settings;
    settings.mediaCode = 51;
    settings.qualityCode = 0;
    settings.resolution = 600;
    settings.width = 517;
    const PageShape page{517, 200};
    for (int threads = 1; threads <= 4; ++threads) {
        for (const int32_t at : {0, 1, 15, 16, 40, 47, 48, 130}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(at) + " lines");
            try {
                PushJob job(settings, threads);
                job.Start(page);
                job.Push(at);
                if (at % 2 == 1) job.session.NextLine();  // a line taken and never written
                throw std::runtime_error("the input ended");
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "the input ended");
            }
        }
    }
}

// A caller that stops pushing after its own error may end the page, which
// prints blank from there, and go on with the next page.
TEST(JobPushAbort, CallerMayEndThePageAndGoOn)
{
    JobSettings settings;
    settings.qualityCode = 10;
    settings.resolution = 600;
    settings.width = 517;
    const std::vector<uint8_t> reference = ReferenceStream(settings, {kFirst, kSecond}, {21, kSecond.height});
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        PushJob job(settings, threads);
        try {
            job.Start(kFirst);
            job.Push(21);
            job.session.NextLine();
            throw std::runtime_error("the input ended");
        } catch (const std::runtime_error&) {
            EXPECT_EQ(job.session.EndPage(), kFirst.height - 21);
        }
        job.Start(kSecond);
        job.Push(kSecond.height);
        job.session.EndPage();
        job.session.Finish();
        EXPECT_EQ(job.stream, reference);
    }
}

// An observer that fails on a given line.
class FailingObserver : public JobObserver {
public:
    // Fails on line `line` of the first page.
    explicit FailingObserver(int32_t line) : line_(line) {}
    // Throws on the chosen line.
    void LineHalftoned(int, int32_t line, const LevelLine&) override
    {
        if (line == line_) throw std::runtime_error("the preview went away");
    }

private:
    int32_t line_;
};

// A step of the pipeline that fails (the sink, an observer, the page that
// PrintPage reads) stops the page with its error wherever the caller is
// (filling lines, or ending the page); after that the session takes no
// more pages, lines or a finish, and is destroyed cleanly.
TEST(JobPushFailure, StopsThePageAndTheJob)
{
    JobSettings settings;
    settings.mediaCode = 7;
    settings.qualityCode = 10;
    settings.resolution = 600;
    settings.width = 517;
    const PageShape page{517, 120};
    // How the failure comes: 0 the sink early, 1 the sink at the page's
    // end, 2 an observer, 3 the page read by PrintPage.
    for (int how = 0; how < 4; ++how) {
        for (int threads = 1; threads <= 4; ++threads) {
            SCOPED_TRACE("failure " + std::to_string(how) + ", " + std::to_string(threads) + " threads");
            size_t sent = 0;
            const size_t limit = how == 0 ? 3000 : how == 1 ? 1 : SIZE_MAX;
            ByteSink sink = [&sent, limit](const uint8_t*, size_t size) {
                sent += size;
                if (sent > limit) throw HostError(kExitFile, "the printer went away");
            };
            FailingObserver observer(how == 2 ? 50 : -1);
            JobSession session(settings, sink, &observer, threads);
            if (how == 3) {
                // Fails on line 70.
                class Failing : public ShapePage {
                public:
                    using ShapePage::ShapePage;
                    void Amounts(int32_t y, AmountLine* amounts) override
                    {
                        if (y == 70) throw std::runtime_error("the page's data ended");
                        ShapePage::Amounts(y, amounts);
                    }
                } failing(page);
                EXPECT_THROW(session.PrintPage(failing, 1), std::runtime_error);
            } else if (how == 1) {
                // Lines without ink reach the sink only at the page's end.
                session.StartPage(page.width, page.height, 1);
                for (int32_t y = 0; y < page.height; ++y) {
                    AmountLine& line = session.NextLine();
                    line.first = line.end = 0;
                    session.WriteLine();
                }
                EXPECT_THROW(session.EndPage(), HostError);
            } else {
                session.StartPage(page.width, page.height, 1);
                EXPECT_ANY_THROW({
                    for (int32_t y = 0; y < page.height; ++y) {
                        FillLine(page, y, &session.NextLine());
                        session.WriteLine();
                    }
                    session.EndPage();
                });
            }
            Refused([&] { session.NextLine(); });
            Refused([&] { session.EndPage(); });
            Refused([&] { session.StartPage(page.width, page.height, 1); });
            Refused([&] { session.Finish(); });
        }
    }
}

}  // namespace
