// Color modes, plane depths, job setup and page setup.
#include <gtest/gtest.h>

#include "platform/heap_testing.h"
#include "setup/mode_tables.h"
#include "setup/setup.h"
#include "test_support.h"

namespace {

using namespace rasterout;
using rotest::Job;
using rotest::Settings;

TEST(ModeTables, ColorModeAndPlaneDepths)
{
    // Each case gives media, quality and the monochrome, second-black and black-mix inputs, and
    // expects a color mode plus each of that mode's input planes' bits per pixel.
    struct Case {
        const char* name;
        int16_t media, quality, mono, alt, mix;
        int16_t mode;
        const char* depths;  // per input plane: bits per pixel, 't' after a three-level plane
    };
    const Case cases[] = {
        {"plain paper, draft", 0, 15, 0, 0, 0, 3, "1 1 1 1"},
        {"photo paper, best", 51, 0, 0, 0, 0, 7, "4 4 4 4"},
        {"monochrome", 7, 10, 1, 0, 0, 1, "1"},
        {"two blacks from the table", 7, 10, 0, 0, 1, 5, "2t 2t 1 1 2t"},
        {"two-black rule", 0, 10, 0, 0, 2, 5, "2t 2t 1 1 2t"},
        {"second-black rule on plain paper", 0, 10, 0, 1, 0, 4, "2t 2t 1 2t"},
        {"second-black rule needs quality 10 on plain paper", 0, 5, 0, 1, 0, 3, "4 4 2 1"},
        {"second-black rule on media class 14", 56, 5, 0, 1, 0, 4, "2t 2t 1 2t"},
        {"monochrome loses to a black mix", 0, 15, 1, 0, 1, 3, "1 1 1 1"},
        {"glossy, normal", 27, 10, 0, 0, 0, 4, "4 4 2 2"},
        {"unknown quality", 0, 20, 0, 0, 0, 0, ""},
        {"quality 30", 7, 30, 0, 0, 0, 0, ""},
        {"media 36 at quality 5", 36, 5, 0, 0, 0, 0, ""},
        {"media class 3 at quality 10", 18, 10, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // SelectColorMode takes quality before media and alt before mono, unlike the case's field
        // order; mode 0 marks a pair with no printable mode.
        EXPECT_EQ(SelectColorMode(c.quality, c.media, c.alt, c.mono, c.mix), c.mode) << c.name;
        std::string depths;
        // The loop runs over the mode's input planes, so the cases expecting mode 0 also expect an
        // empty depth string.
        for (int16_t p = 0; p < ColorModeLayoutOf(c.mode).inputPlanes; ++p) {
            if (!depths.empty()) depths += ' ';
            depths += std::to_string(PlaneDepth(c.quality, c.media, p, c.mono, c.alt, c.mix));
            if (PlaneTernary(c.quality, c.media, p, c.mono, c.alt, c.mix) != 0) depths += 't';
        }
        EXPECT_EQ(depths, c.depths) << c.name;
    }
}

TEST(JobSetup, ValidatesBeforeTheCallOrderMoves)
{
    struct Case {
        const char* name;
        Settings settings;
        int16_t size;
        bool nullRecord;
        int16_t result;
    };
    // Each bad record differs in one way: a size of 388 instead of OUTPUT_SETTINGS_SIZE, a null
    // pointer, width 0, or media 36 at quality 5, which selects color mode 0.
    Settings continuous;
    continuous.continuous = 1;
    Settings narrow;
    narrow.width = 0;
    Settings unprintable;
    unprintable.mediaCode = 36;
    unprintable.qualityCode = 5;
    const Case cases[] = {
        {"size 388", Settings{}, 388, false, -128},
        {"size 388 in a continuous job", continuous, 388, false, -128},
        {"null record", Settings{}, OUTPUT_SETTINGS_SIZE, true, -128},
        {"width 0", narrow, OUTPUT_SETTINGS_SIZE, false, -128},
        {"color mode 0", unprintable, OUTPUT_SETTINGS_SIZE, false, -128},
    };
    for (const Case& c : cases) {
        Job job;
        const auto record = rotest::MakeSettingsRecord(c.settings);
        // A refused record returns -128 and leaves the call state at 1 with variant 0, so the
        // setup call can be made again.
        EXPECT_EQ(OutputInitTwo(&job.slot, c.nullRecord ? nullptr : record.data(), c.size), c.result) << c.name;
        EXPECT_EQ(job.context()->callState->state, 1) << c.name;
        EXPECT_EQ(job.context()->callState->variant, 0) << c.name;
        // A corrected retry is accepted.
        const auto good = rotest::MakeSettingsRecord(c.settings.continuous == 1 ? continuous : Settings{});
        EXPECT_EQ(OutputInitTwo(&job.slot, good.data(), OUTPUT_SETTINGS_SIZE), 0) << c.name;
        EXPECT_EQ(job.context()->callState->state, c.settings.continuous == 1 ? 10 : 2) << c.name;
    }
}

TEST(JobSetup, CopiesTheSettings)
{
    Settings settings;
    settings.width = 1234;
    settings.resolution = 600;
    settings.reservedCode = 77;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    const OutputContext* context = job.context();
    EXPECT_EQ(context->width, 1234);
    EXPECT_EQ(context->resolution, 600);
    EXPECT_EQ(context->reservedCode, 77);
    // Width, resolution and reservedCode come from the record; qualityCode 15 and continuous mode
    // 0 are what a default Settings carries.
    EXPECT_EQ(context->qualityCode, 15);
    EXPECT_EQ(context->continuousMode, 0);
}

TEST(PageSetup, SizesBuffersAndLinesPerBlock)
{
    struct Case {
        const char* name;
        Settings settings;
        int16_t linesPerBlock;
        int32_t bytesPerLine;  // of plane 0
    };
    // Width 1000 at 1 bit is 125 bytes; 1001 pixels at 4 bits are 4004 bits, 501 bytes once
    // rounded up. Lines per block: 8 at the default resolution, 16 at 600 dpi, 1 at 360.
    Settings wide;
    wide.width = 1000;
    Settings photo;
    photo.mediaCode = 51;
    photo.qualityCode = 0;
    photo.width = 1001;
    Settings fine = wide;
    fine.resolution = 600;
    Settings odd = wide;
    odd.resolution = 360;
    const Case cases[] = {
        {"1 bit, width 1000", wide, 8, 125},
        {"4 bits, width 1001", photo, 8, 501},
        {"600 dpi", fine, 16, 125},
        {"360 dpi", odd, 1, 125},
    };
    for (const Case& c : cases) {
        Job job;
        // Counting starts after the Job exists, so the counters hold only what Start allocates.
        HeapTestingReset();
        ASSERT_TRUE(job.Start(c.settings)) << c.name;
        const OutputContext* context = job.context();
        EXPECT_EQ(context->linesPerBlock, c.linesPerBlock) << c.name;
        // In color mode 7 a plane's bytes come from outputShift, otherwise from pixelShift; the
        // same choice sizes each line buffer below.
        EXPECT_EQ(BytesPerLine(context->width, context->colorMode == 7 ? context->planes[0].outputShift
                                                                      : context->planes[0].pixelShift),
                  c.bytesPerLine)
            << c.name;
        // Each output plane: a line buffer, a block and a carry.
        EXPECT_EQ(HeapTestingCounters().allocations, 3 * context->outputPlanes) << c.name;
        // Per output plane, two blocks of kBlockBytes (block and carry) and a line buffer one byte
        // longer than a line.
        EXPECT_EQ(HeapTestingCounters().liveBytes,
                  context->outputPlanes * 2 * kBlockBytes +
                      [&] {
                          int64_t lines = 0;
                          for (int p = 0; p < context->outputPlanes; ++p) {
                              const int16_t shift = context->colorMode == 7 ? context->planes[p].outputShift
                                                                            : context->planes[p].pixelShift;
                              lines += BytesPerLine(context->width, shift) + 1;
                          }
                          return lines;
                      }())
            << c.name;
        for (int p = 0; p < context->outputPlanes; ++p) {
            for (const BufferChunk* chunk : {&context->planes[p].block, &context->carry[p]}) {
                // Block and carry each start as an empty block: the five-byte header with length
                // 0, up to savedLength.
                EXPECT_EQ(rotest::ToHex(rotest::Bytes(chunk->storage, chunk->storage + chunk->savedLength)),
                          "1B 28 46 00 00")
                    << c.name;
            }
            EXPECT_EQ(context->planes[p].previous.lineInBlock, -1);
            EXPECT_EQ(context->planes[p].current.inkFlag, 1);
        }
    }
}

TEST(PageSetup, RefusesWhatCannotPrintAndChangesNothing)
{
    struct Case {
        const char* name;
        Settings job;
        Settings page;
        bool nullRecord;
    };
    // 16 lines per block of 4-bit lines: the widest that fits is 7,740 pixels.
    Settings wideFine;
    wideFine.mediaCode = 51;
    wideFine.qualityCode = 0;
    wideFine.resolution = 600;
    wideFine.width = 7741;
    const Case cases[] = {
        {"null record", Settings{}, Settings{}, true},
        {"worst-case block too large", wideFine, wideFine, false},
    };
    for (const Case& c : cases) {
        Job job;
        const auto record = rotest::MakeSettingsRecord(c.job);
        // Job setup succeeds; only page setup is refused, and the counters are reset between the
        // two so any page allocation would show.
        ASSERT_EQ(OutputInitTwo(&job.slot, record.data(), OUTPUT_SETTINGS_SIZE), 0) << c.name;
        HeapTestingReset();
        const auto pageRecord = rotest::MakeSettingsRecord(c.page);
        EXPECT_EQ(OutputInitPart(&job.slot, c.nullRecord ? nullptr : pageRecord.data()), -128) << c.name;
        EXPECT_EQ(HeapTestingCounters().allocations, 0) << c.name;
        // The call state stays 2, as job setup left it, so the page call can be retried; the
        // 7,740-pixel width then starts.
        EXPECT_EQ(job.context()->callState->state, 2) << c.name;
    }
    Settings fits = wideFine;
    fits.width = 7740;
    Job job;
    EXPECT_TRUE(job.Start(fits));
}

TEST(PageSetup, APageRecordWithoutAPrintableModeIsRefused)
{
    // Monochrome makes media class 1 printable at quality 15; without it the
    // table has nothing for that pair.
    Settings settings;
    settings.mediaCode = 7;
    settings.qualityCode = 15;
    settings.monochrome = 1;
    Job job;
    ASSERT_EQ(OutputInitTwo(&job.slot, rotest::MakeSettingsRecord(settings).data(), OUTPUT_SETTINGS_SIZE), 0);
    Settings page = settings;
    page.monochrome = 0;
    HeapTestingReset();
    // The page record drops monochrome, leaving no mode for media class 1 at quality 15: -128,
    // nothing allocated, state still 2; the job's own settings then select mode 1.
    EXPECT_EQ(job.InitPage(page), -128);
    EXPECT_EQ(HeapTestingCounters().allocations, 0);
    EXPECT_EQ(job.context()->callState->state, 2);
    EXPECT_EQ(job.InitPage(settings), 0);
    EXPECT_EQ(job.context()->colorMode, 1);
}

TEST(PageSetup, EveryFailedAllocationIsReleasedAndTheCallCanBeRetried)
{
    for (const bool continuous : {false, true}) {
        Settings settings;
        settings.mediaCode = 51;
        settings.qualityCode = 0;
        settings.continuous = continuous ? 1 : 0;
        // Fails the nth allocation of page setup for each nth from 1 until setup succeeds; mode
        // 7's eight output planes take 24 allocations, so at nth 25 nothing fails.
        for (int64_t nth = 1;; ++nth) {
            Job job;
            ASSERT_EQ(OutputInitTwo(&job.slot, rotest::MakeSettingsRecord(settings).data(), OUTPUT_SETTINGS_SIZE), 0);
            HeapTestingReset();
            HeapTestingFailAt(nth);
            const int16_t result = job.InitPage(settings);
            HeapTestingFailAt(0);
            if (result == 0) {
                EXPECT_EQ(nth, 25) << "eight planes of three buffers, then success";
                break;
            }
            // A failed setup returns -108, frees every block it had taken and leaves the call
            // state as job setup left it; the retry with all allocations allowed succeeds with 8
            // lines a block.
            EXPECT_EQ(result, -108) << "allocation " << nth;
            EXPECT_EQ(HeapTestingCounters().liveBlocks, 0) << "allocation " << nth;
            EXPECT_EQ(job.context()->callState->state, continuous ? 10 : 2);
            EXPECT_EQ(job.context()->ringSize, 0) << "a failed first setup is retried in full";
            EXPECT_EQ(job.InitPage(settings), 0) << "retry after allocation " << nth;
            EXPECT_EQ(job.context()->linesPerBlock, 8);
        }
    }
}

TEST(PageSetup, LaterPagesOfAContinuousJobOnlyReset)
{
    Settings settings;
    settings.qualityCode = 10;  // color mode 3 with three-level C and M
    settings.continuous = 1;
    settings.resolution = 600;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    OutputContext* context = job.context();
    EXPECT_EQ(context->linesPerBlock, 8) << "continuous jobs send 8 lines a block";
    std::vector<rotest::HostPlane> planes(4);
    planes[0] = rotest::HostPlane{rotest::Hex("55"), 0, 4, 0, false};
    for (int i = 1; i < 4; ++i) planes[static_cast<std::size_t>(i)].null = true;
    RasterLine line = rotest::MakeLine(3, planes);
    // One inked line and a 100-line form feed end the first page; the block storage address is
    // kept to check its reuse.
    ASSERT_EQ(job.Produce(&line, nullptr), 0);
    ASSERT_EQ(job.FormFeed(100, nullptr), 0);
    uint8_t* block = context->planes[0].block.storage;

    // A later page of a continuous job must keep the first page's color mode: a record asking for
    // mode 4 is refused and the state stays 10.
    HeapTestingReset();
    Settings other = settings;
    other.altBlack = 1;  // second black: color mode 4
    EXPECT_EQ(job.InitPage(other), -128) << "another color mode than the first page's";
    EXPECT_EQ(context->callState->state, 10);
    // The same settings reset the page without allocating and reuse the block storage: state 11,
    // no plane set, no pending skip, header state 2 and an empty block again.
    ASSERT_EQ(job.InitPage(settings), 0);
    EXPECT_EQ(HeapTestingCounters().allocations, 0);
    EXPECT_EQ(context->planes[0].block.storage, block);
    EXPECT_EQ(context->callState->state, 11);
    EXPECT_EQ(context->planeSet, 0);
    EXPECT_EQ(context->pendingSkip, 0);
    EXPECT_EQ(context->headerState, 2);
    EXPECT_EQ(context->planes[0].previous.lineInBlock, -1);
    EXPECT_EQ(context->planes[0].block.savedLength, 5);
    RasterLine again = rotest::MakeLine(0, planes);
    EXPECT_EQ(job.Produce(&again, nullptr), 0) << "line numbers start over on the new page";
}

}  // namespace
