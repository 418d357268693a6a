// Line submission, block building, page end and completion, through the exports.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "platform/heap_testing.h"
#include "stream/stream.h"
#include "test_support.h"

namespace {

using namespace rasterout;
using rotest::Bytes;
using rotest::Hex;
using rotest::HostPlane;
using rotest::Job;
using rotest::Settings;
using rotest::ToHex;

// The header listed with a page's first line: two commands, the second's last byte being the lines
// per block, 8 here and 01 in the one-line-per-block header below.
const char* const kHeader8 = "1B 28 49 01 00 01 1B 28 4A 01 00 08";

// Planes of one line: `count` planes, all null but those given.
std::vector<HostPlane> Planes(int count, std::initializer_list<std::pair<int, const char*>> inked, int16_t end = 64)
{
    // Every plane starts null; each listed one gets its hex bytes as pixels, a span from 0 to end,
    // and pixel bytes zero-padded to 64.
    std::vector<HostPlane> planes(static_cast<std::size_t>(count));
    for (HostPlane& plane : planes) plane.null = true;
    for (auto [index, bytes] : inked) {
        HostPlane& plane = planes[static_cast<std::size_t>(index)];
        plane = HostPlane{Hex(bytes), 0, end, 0, false};
        plane.pixels.resize(64);  // covers `end` pixels at any depth
    }
    return planes;
}

// Submits a line, returns its list's entries as hex strings, and completes it.
std::vector<std::string> Submit(Job& job, int32_t number, std::vector<HostPlane> planes)
{
    // The list is copied before OutputComplete, since completion moves the carried data into the
    // block buffers, as the first test shows.
    RasterLine line = rotest::MakeLine(number, planes);
    OutputList* list = nullptr;
    EXPECT_EQ(OutputProduceTwo(&job.slot, &line, &list), 0) << "line " << number;
    std::vector<std::string> entries;
    if (list != nullptr) {
        for (const Bytes& entry : rotest::EntriesOf(list)) entries.push_back(ToHex(entry));
    }
    EXPECT_EQ(OutputComplete(&job.slot), 0);
    return entries;
}

// Flushes (or feeds a form) and returns the entries as hex strings.
std::vector<std::string> EndPage(Job& job, int32_t formFeedLines = 0)
{
    OutputList* list = nullptr;
    // A positive line count selects a form feed of that many lines; otherwise the page is flushed.
    const int16_t result = formFeedLines > 0 ? OutputFormFeed(&job.slot, &list, formFeedLines)
                                             : OutputFlush(&job.slot, &list);
    EXPECT_EQ(result, 0);
    std::vector<std::string> entries;
    if (list != nullptr) {
        for (const Bytes& entry : rotest::EntriesOf(list)) entries.push_back(ToHex(entry));
    }
    EXPECT_EQ(OutputComplete(&job.slot), 0);
    return entries;
}

using Entries = std::vector<std::string>;

TEST(Stream, WholePageWithSkipsSelectionsAndCarry)
{
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));  // color mode 3, 1 bit, 8 lines a block
    OutputContext* context = job.context();

    EXPECT_EQ(Submit(job, 19, Planes(4, {{0, "00 F0"}})), Entries({kHeader8}));
    EXPECT_EQ(context->lastAction, 2);
    EXPECT_EQ(context->pendingSkip, 2);
    EXPECT_EQ(Submit(job, 21, Planes(4, {{0, "0F"}, {3, "AA"}})), Entries({}));
    EXPECT_EQ(context->lastAction, 1);

    EXPECT_EQ(Submit(job, 50, Planes(4, {{3, "01"}})),
              Entries({"1B 28 65 02 00 00 02", "1B 28 4C 04 00 43 4D 59 4B",
                       "1B 28 46 0E 00 80 80 80 00 00 00 F0 80 80 00 0F 80 80 80", "1B 28 46 00 00",
                       "1B 28 46 00 00", "1B 28 46 0A 00 80 80 80 80 80 00 AA 80 80 80", "1B 28 65 02 00 00 03"}));
    EXPECT_EQ(context->lastAction, 3);
    EXPECT_EQ(context->planeSet, 4);
    EXPECT_EQ(context->pendingSkip, 0);
    // After the completion the block buffers hold what the carries began.
    EXPECT_EQ(ToHex(Bytes(context->planes[3].block.start, context->planes[3].block.cursor)),
              "1B 28 46 05 00 80 80 00 01 80");
    EXPECT_EQ(ToHex(Bytes(context->carry[3].storage, context->carry[3].storage + context->carry[3].savedLength)),
              "1B 28 46 00 00");

    EXPECT_EQ(Submit(job, 52, Planes(4, {{3, "02"}})), Entries({}));
    EXPECT_EQ(EndPage(job), Entries({"1B 28 4C 01 00 4B", "1B 28 46 0C 00 80 80 00 01 80 80 00 02 80 80 80 80"}));
    EXPECT_EQ(context->callState->state, 2);
    EXPECT_EQ(context->planes[0].block.storage, nullptr) << "the page's buffers are released";
}

TEST(Stream, FirstLineInBlockZeroListsOnlyTheHeader)
{
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    EXPECT_EQ(Submit(job, 3, Planes(4, {{1, "08"}})), Entries({kHeader8}));
    EXPECT_EQ(job.context()->lastAction, 1);
    EXPECT_EQ(job.context()->pendingSkip, 0);
    const BufferChunk& block = job.context()->planes[1].block;
    EXPECT_EQ(ToHex(Bytes(block.start, block.cursor)), "1B 28 46 06 00 80 80 80 00 08 80");
}

TEST(Stream, BlankBlocksAreCountedAndSkippedAheadOfInk)
{
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    // The page's first line is 16, so blocks 0 and 1 are pending; block 2 then takes only blank
    // lines.
    for (int line = 16; line < 24; ++line) Submit(job, line, Planes(4, {}));
    EXPECT_EQ(job.context()->pendingSkip, 2);
    EXPECT_EQ(Submit(job, 48, Planes(4, {{2, "C0"}})), Entries({"1B 28 65 02 00 00 03"}));
    EXPECT_EQ(job.context()->pendingSkip, 3);
    const Entries entries = Submit(job, 56, Planes(4, {}));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], "1B 28 65 02 00 00 03");
    // A page whose last blocks are blank ends without a skip for them.
    Submit(job, 70, Planes(4, {}));
    EXPECT_EQ(EndPage(job), Entries({}));
}

TEST(Stream, BlankLinesInABlockThatHoldsALineCodeAsLinesLeftOut)
{
    // Blank lines, all-zero or without planes, between inked lines of one
    // block: the block holds a line end for each, as for the lines skipped.
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    EXPECT_EQ(Submit(job, 1, Planes(4, {{0, "40"}})), Entries({kHeader8}));
    EXPECT_EQ(Submit(job, 2, Planes(4, {{0, "00"}, {3, "00"}})), Entries({}));
    EXPECT_EQ(Submit(job, 3, Planes(4, {})), Entries({}));
    EXPECT_EQ(Submit(job, 4, Planes(4, {{0, "02"}})), Entries({}));
    EXPECT_EQ(Submit(job, 6, Planes(4, {{1, "00"}})), Entries({}));
    EXPECT_EQ(EndPage(job), Entries({"1B 28 4C 04 00 43 4D 59 4B", "1B 28 46 0C 00 80 00 40 80 80 80 00 02 80 80 80 80",
                                     "1B 28 46 00 00", "1B 28 46 00 00", "1B 28 46 00 00"}));

    // A blank first line in block 0 makes it a block that holds a line: a
    // later block then sends it (blank: one more pending skip) and skips
    // the blocks between at once, where a first line in that later block
    // would leave every block before it to the pending skip.
    ASSERT_EQ(job.InitPage(Settings{}), 0);
    EXPECT_EQ(Submit(job, 3, Planes(4, {{0, "00"}})), Entries({kHeader8}));
    EXPECT_EQ(Submit(job, 4, Planes(4, {{0, "00"}})), Entries({}));
    EXPECT_EQ(Submit(job, 20, Planes(4, {{3, "01"}})), Entries({"1B 28 65 02 00 00 01"}));
    EXPECT_EQ(job.context()->pendingSkip, 1);
    // The page end sends that pending skip ahead of the K selection and block 2.
    EXPECT_EQ(EndPage(job), Entries({"1B 28 65 02 00 00 01", "1B 28 4C 01 00 4B",
                                     "1B 28 46 0A 00 80 80 80 80 00 01 80 80 80 80"}));
}

TEST(Stream, OneLinePerBlock)
{
    Settings settings;
    settings.resolution = 360;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    const char* header1 = "1B 28 49 01 00 01 1B 28 4A 01 00 01";
    // At 360 dpi a block is one line, so the header ends in 01 and each line sends the block
    // before it.
    EXPECT_EQ(Submit(job, 0, Planes(4, {{0, "11"}})), Entries({header1}));
    EXPECT_EQ(Submit(job, 1, Planes(4, {})),
              Entries({"1B 28 4C 04 00 43 4D 59 4B", "1B 28 46 03 00 00 11 80", "1B 28 46 00 00", "1B 28 46 00 00",
                       "1B 28 46 00 00"}));
    // Block 1 is blank and waits; the 40,000 blocks between go out at once.
    EXPECT_EQ(Submit(job, 40002, Planes(4, {{3, "22"}})), Entries({"1B 28 65 02 00 7F FF", "1B 28 65 02 00 1C 41"}));
    // The page end sends block 1's pending skip, then the K selection and block 40002.
    EXPECT_EQ(EndPage(job), Entries({"1B 28 65 02 00 00 01", "1B 28 4C 01 00 4B", "1B 28 46 03 00 00 22 80"}));

    // A first line at 40,000 leaves 40,000 blank blocks to skip, in two commands.
    ASSERT_EQ(job.InitPage(settings), 0);
    EXPECT_EQ(Submit(job, 40000, Planes(4, {{3, "01"}})), Entries({header1}));
    EXPECT_EQ(job.context()->pendingSkip, 40000);
    EXPECT_EQ(Submit(job, 40000 + 32769, Planes(4, {})),
              Entries({"1B 28 65 02 00 7F FF", "1B 28 65 02 00 1C 41", "1B 28 4C 01 00 4B",
                       "1B 28 46 03 00 00 01 80", "1B 28 65 02 00 7F FF", "1B 28 65 02 00 00 01"}));
}

TEST(Stream, LineNumbersUpToTheLargestWork)
{
    Settings settings;
    settings.resolution = 360;  // one line a block: block numbers as large as line numbers
    Job job;
    ASSERT_TRUE(job.Start(settings));
    Bytes stream;
    int64_t lines = 0;
    // The counter is 64-bit so the step past INT32_MAX ends the loop without overflow; each gap of
    // 2,999,999 blank blocks takes 92 skip commands.
    for (int64_t number = 0; number <= INT32_MAX; number += 3000000, ++lines) {
        std::vector<HostPlane> planes = Planes(4, {{3, "01"}});
        RasterLine line = rotest::MakeLine(static_cast<int32_t>(number), planes);
        ASSERT_EQ(job.Produce(&line, &stream), 0) << number;
    }
    std::vector<HostPlane> planes = Planes(4, {{3, "01"}});
    RasterLine last = rotest::MakeLine(INT32_MAX, planes);
    ASSERT_EQ(job.Produce(&last, &stream), 0);
    // Block numbers reach INT32_MAX itself, and the page end still sends that block as 00 01 80.
    EXPECT_EQ(job.context()->planes[0].current.block, INT32_MAX);
    const Entries end = EndPage(job);
    EXPECT_EQ(end.back(), "1B 28 46 03 00 00 01 80");
}

TEST(Stream, SelectionCodesFollowTheInkedPlanes)
{
    // Color mode 5 (C M Y K k), three-level C, M and k.
    Settings settings;
    settings.mediaCode = 7;
    settings.qualityCode = 10;
    settings.blackMix = 1;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    ASSERT_EQ(job.context()->colorMode, 5);
    Submit(job, 0, Planes(5, {{0, "40"}}));
    EXPECT_EQ(Submit(job, 8, Planes(5, {{3, "80"}, {4, "40"}}))[0], "1B 28 4C 05 00 43 4D 59 4B 6B");
    // Block 1 has ink in K and k only: the selection narrows to those two and their blocks follow.
    EXPECT_EQ(Submit(job, 16, Planes(5, {{4, "40"}})),
              Entries({"1B 28 4C 02 00 4B 6B", "1B 28 46 0A 00 00 80 80 80 80 80 80 80 80 80",
                       "1B 28 46 0A 00 00 51 80 80 80 80 80 80 80 80"}));
    // Block 2 holds ink in k alone, so the selection narrows again to k.
    EXPECT_EQ(Submit(job, 24, Planes(5, {{4, "40"}})),
              Entries({"1B 28 4C 01 00 6B", "1B 28 46 0A 00 00 51 80 80 80 80 80 80 80 80"}));
    // Block 3 keeps block 2's plane set, so the page end lists the block without a selection.
    EXPECT_EQ(EndPage(job), Entries({"1B 28 46 0A 00 00 51 80 80 80 80 80 80 80 80"}));

    // Color mode 1: one selection a page, then the K block alone.
    Settings mono;
    mono.mediaCode = 7;
    mono.qualityCode = 10;
    mono.monochrome = 1;
    Job black;
    ASSERT_TRUE(black.Start(mono));
    Submit(black, 0, Planes(1, {{0, "01"}}));
    EXPECT_EQ(Submit(black, 8, Planes(1, {{0, "01"}})),
              Entries({"1B 28 4C 01 00 4B", "1B 28 46 0A 00 00 01 80 80 80 80 80 80 80 80"}));
    EXPECT_EQ(EndPage(black), Entries({"1B 28 46 0A 00 00 01 80 80 80 80 80 80 80 80"}));
}

// Everything a refused call must leave as it was.
struct Snapshot {
    // Byte copies of the whole context, its list and entries, the first command chunk and each
    // allocated block and carry, plus the host pixels, which a refused call must not write either.
    Bytes context, list, entries, commands;
    std::vector<Bytes> blocks, carries, host;
    static Snapshot Take(const OutputContext* context, const std::vector<HostPlane>& planes)
    {
        Snapshot s;
        auto bytes = [](const void* data, std::size_t size) {
            const auto* begin = static_cast<const uint8_t*>(data);
            return Bytes(begin, begin + size);
        };
        s.context = bytes(context, sizeof *context);
        s.list = bytes(context->list, sizeof *context->list);
        s.entries = bytes(context->entries, sizeof(OutputEntry) * kEntryCount);
        s.commands = bytes(context->commands.storage, kCommandChunkBytes);
        for (int p = 0; p < context->outputPlanes; ++p) {
            if (context->planes[p].block.storage == nullptr) continue;
            s.blocks.push_back(bytes(context->planes[p].block.storage, kBlockBytes));
            s.carries.push_back(bytes(context->carry[p].storage, kBlockBytes));
        }
        for (const HostPlane& plane : planes) s.host.push_back(plane.pixels);
        return s;
    }
    // The defaulted comparison compares every captured byte vector.
    bool operator==(const Snapshot&) const = default;
};

TEST(Stream, RefusedLinesChangeNothing)
{
    struct Case {
        const char* name;
        int32_t line;
        HostPlane plane;
        int16_t result;
        int failAllocation;  // 0: none
        bool skipCompletion;
    };
    const Case cases[] = {
        {"negative start", 40, HostPlane{Hex("FF FF"), -1, 16, 0, false}, -128, 0, false},
        {"negative end blank", 40, HostPlane{Hex("FF FF"), 0, 16, -1, false}, -128, 0, false},
        {"start past the valid end", 40, HostPlane{Hex("FF FF"), 9, 16, 8, false}, -128, 0, false},
        {"end past the width", 40, HostPlane{Hex("FF FF"), 0, 65, 0, false}, -128, 0, false},
        {"line already taken", 12, HostPlane{Hex("FF"), 0, 8, 0, false}, -128, 0, false},
        {"line before the last", 5, HostPlane{Hex("FF"), 0, 8, 0, false}, -128, 0, false},
        {"negative line", -8, HostPlane{Hex("FF"), 0, 8, 0, false}, -128, 0, false},
        {"gap needs more than 126 entries", 8 * (2 + 126 * 32767), HostPlane{Hex("FF"), 0, 8, 0, false}, -128, 0,
         false},
        {"command chunk not obtained", 60, HostPlane{Hex("FF"), 0, 8, 0, false}, -108, 1, false},
        {"second call without completion", 60, HostPlane{Hex("FF"), 0, 8, 0, false}, -256, 0, true},
    };
    for (const Case& c : cases) {
        Job job;
        ASSERT_TRUE(job.Start(Settings{}));
        Submit(job, 12, Planes(4, {{0, "F0"}, {3, "0F"}}));
        OutputList* list = nullptr;
        std::vector<HostPlane> blank = Planes(4, {});
        if (c.skipCompletion) {
            RasterLine first = rotest::MakeLine(13, blank);
            ASSERT_EQ(OutputProduceTwo(&job.slot, &first, &list), 0);
        }
        std::vector<HostPlane> planes = Planes(4, {});
        planes[0] = c.plane;
        planes[2] = HostPlane{Hex("FF FF"), 0, 16, 0, false};
        const Snapshot before = Snapshot::Take(job.context(), planes);
        RasterLine line = rotest::MakeLine(c.line, planes);
        HeapTestingReset();
        HeapTestingFailAt(c.failAllocation);
        // A sentinel pointer that a refused call must leave unchanged.
        OutputList* out = reinterpret_cast<OutputList*>(0x10);
        EXPECT_EQ(OutputProduceTwo(&job.slot, &line, &out), c.result) << c.name;
        HeapTestingFailAt(0);
        EXPECT_EQ(out, reinterpret_cast<OutputList*>(0x10)) << c.name;
        // Nothing in the context, buffers or host pixels may change, and no allocation may stay
        // live.
        EXPECT_TRUE(Snapshot::Take(job.context(), planes) == before) << c.name;
        EXPECT_EQ(HeapTestingCounters().liveBlocks, 0) << c.name;
        if (c.skipCompletion) {
            ASSERT_EQ(OutputComplete(&job.slot), 0);
        }
        planes[0] = HostPlane{Hex("FF"), 0, 8, 0, false};
        EXPECT_EQ(Submit(job, 64, planes).size(), 7u) << c.name << ": the page goes on";
    }
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    OutputList* list = nullptr;
    RasterLine line{};
    // A page may hold back at most 116 x 32,767 blank blocks.
    RasterLine far = line;
    // One block past that limit is refused and leaves the pending skip at 0.
    far.line = 8 * (116 * 32767 + 1);
    EXPECT_EQ(OutputProduceTwo(&job.slot, &far, &list), -128);
    EXPECT_EQ(job.context()->pendingSkip, 0);
    far.line = 8 * 116 * 32767;
    // A first line exactly at the limit leaves all 116 x 32,767 blocks before it pending.
    ASSERT_EQ(OutputProduceTwo(&job.slot, &far, &list), 0);
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    EXPECT_EQ(job.context()->pendingSkip, 116 * 32767);
    // Null line or list pointers are refused, and so are flush and form feed without a list
    // pointer; the call state stays 3.
    EXPECT_EQ(OutputProduceTwo(&job.slot, nullptr, &list), -128);
    EXPECT_EQ(OutputProduceTwo(&job.slot, &line, nullptr), -128);
    EXPECT_EQ(OutputFlush(&job.slot, nullptr), -128);
    EXPECT_EQ(OutputFormFeed(&job.slot, nullptr, 8), -128);
    EXPECT_EQ(job.context()->callState->state, 3);
}

TEST(Stream, FlushEndsThePage)
{
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    // A page with no lines flushes as the header alone, and its buffers are released.
    EXPECT_EQ(EndPage(job), Entries({kHeader8})) << "flush right after page setup";
    EXPECT_EQ(job.context()->planes[0].block.storage, nullptr);

    ASSERT_EQ(job.InitPage(Settings{}), 0);
    Submit(job, 4, Planes(4, {{1, "01"}}));
    OutputList* list = nullptr;
    ASSERT_EQ(OutputFlush(&job.slot, &list), 0);
    const BufferChunk& block = job.context()->planes[1].block;
    EXPECT_EQ(ToHex(Bytes(block.storage, block.storage + block.savedLength)),
              "1B 28 46 0A 00 80 80 80 80 00 01 80 80 80 80");
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    OutputClose(&job.slot);
}

TEST(Stream, CompletionAfterAProduceWithoutALineKeepsTheBlocks)
{
    Job job;
    ASSERT_TRUE(job.Start(Settings{}));
    Submit(job, 3, Planes(4, {{0, "01"}}));
    Submit(job, 9, Planes(4, {{0, "02"}}));  // begins block 1: lastAction 3
    const BufferChunk& block = job.context()->planes[0].block;
    const Bytes before(block.storage, block.storage + block.savedLength);
    ASSERT_EQ(OutputProduce(&job.slot), 0);
    EXPECT_EQ(job.context()->lastAction, 3);
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    EXPECT_EQ(Bytes(block.storage, block.storage + block.savedLength), before);
    EXPECT_EQ(EndPage(job)[0], "1B 28 46 0A 00 80 00 02 80 80 80 80 80 80 80");
}

TEST(Stream, FormFeedsOfAContinuousJob)
{
    Settings settings;
    settings.continuous = 1;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    OutputList* list = nullptr;
    // A form feed of 0 lines is refused and the list stays null.
    EXPECT_EQ(OutputFormFeed(&job.slot, &list, 0), -128);
    EXPECT_EQ(list, nullptr);

    // Open block 99 lies inside a page of 800 lines: header, then the block.
    Submit(job, 795, Planes(4, {{3, "01"}}));
    Entries entries = EndPage(job, 800);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], kHeader8);
    EXPECT_EQ(entries[1], "1B 28 65 02 00 00 63");
    EXPECT_EQ(entries[3], "1B 28 46 0A 00 80 80 80 00 01 80 80 80 80 80");
    EXPECT_EQ(job.context()->planes[0].previous.block, 100);
    ASSERT_EQ(job.InitPage(settings), 0);

    // Line 800 lies beyond a page of 800 lines and is dropped; of 801 it is kept.
    Submit(job, 800, Planes(4, {{3, "01"}}));
    EXPECT_EQ(EndPage(job, 800), Entries({kHeader8}));
    EXPECT_EQ(job.context()->planes[0].previous.block, 100);
    ASSERT_EQ(job.InitPage(settings), 0);
    Submit(job, 800, Planes(4, {{3, "01"}}));
    entries = EndPage(job, 801);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3], "1B 28 46 0A 00 00 01 80 80 80 80 80 80 80 80");

    // The flush ends the job: the header and a form feed.
    EXPECT_EQ(EndPage(job), Entries({kHeader8, "0C"}));
    EXPECT_EQ(job.context()->callState->state, 19);
    EXPECT_EQ(job.context()->planes[0].block.storage, nullptr);
}

TEST(Stream, ContinuousJobEndedBeforeAnyPage)
{
    Settings settings;
    settings.continuous = 1;
    settings.resolution = 600;
    Job job;
    ASSERT_EQ(OutputInitTwo(&job.slot, rotest::MakeSettingsRecord(settings).data(), OUTPUT_SETTINGS_SIZE), 0);
    // Flushing a continuous job right after job setup sends the header and a form feed with no
    // page setup; the header carries 8 lines a block although the resolution is 600.
    EXPECT_EQ(EndPage(job), Entries({kHeader8, "0C"}));
}

TEST(Stream, PixelsOutsideTheValidSpanNeverReachThePrinter)
{
    const Settings modes[] = {
        [] { Settings s; return s; }(),                                                   // 3, 1 bit
        [] { Settings s; s.qualityCode = 10; return s; }(),                               // 3, three-level C M
        [] { Settings s; s.mediaCode = 7; s.qualityCode = 10; s.monochrome = 1; return s; }(),  // 1
        [] { Settings s; s.mediaCode = 27; s.qualityCode = 10; return s; }(),             // 4, 4 and 2 bits
        [] { Settings s; s.mediaCode = 7; s.qualityCode = 10; s.blackMix = 1; return s; }(),    // 5
        [] { Settings s; s.mediaCode = 51; s.qualityCode = 0; return s; }(),              // 7
    };
    for (const Settings& base : modes) {
        for (int seed = 0; seed < 12; ++seed) {
            Settings settings = base;
            // Widths run from 7 to 414 in steps of 37, so line ends fall at varied bit offsets.
            settings.width = static_cast<int16_t>(7 + seed * 37);
            Bytes streams[2];
            // Both runs start from the same seed and differ only in RandomPlane's clean flag, so
            // any byte outside a valid span that reached the stream would make the two streams
            // differ.
            for (int clean = 0; clean < 2; ++clean) {
                std::mt19937 random(static_cast<unsigned>(seed));
                Job job;
                ASSERT_TRUE(job.Start(settings));
                const OutputContext* context = job.context();
                // Line numbers step by 1 to 3 below 40, giving blocks with and without gaps.
                for (int32_t number = 0; number < 40; number += 1 + static_cast<int>(random() % 3)) {
                    std::vector<HostPlane> planes;
                    for (int i = 0; i < context->inputPlanes; ++i) {
                        planes.push_back(rotest::RandomPlane(random, settings.width, context->planes[i].pixelShift, clean));
                    }
                    RasterLine line = rotest::MakeLine(number, planes);
                    ASSERT_EQ(job.Produce(&line, &streams[clean]), 0);
                }
                ASSERT_EQ(job.Flush(&streams[clean]), 0);
            }
            EXPECT_EQ(ToHex(streams[0]), ToHex(streams[1]))
                << "color mode setting " << &base - modes << ", seed " << seed;
        }
    }
}

TEST(Stream, WidestSplitLineAtOneLinePerBlock)
{
    Settings settings;
    settings.mediaCode = 51;
    settings.qualityCode = 0;
    settings.resolution = 360;
    settings.width = 32767;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    std::vector<HostPlane> planes = Planes(4, {});
    // Mode 7 at width 32,767: a 4-bit line is 16,384 bytes, and only the last byte is inked, so
    // the first and last inked bytes are both 16383.
    planes[0] = HostPlane{Bytes(16384, 0), 0, 32767, 0, false};
    planes[0].pixels[16383] = 0x90;  // pixel 32,766 at level 9
    RasterLine line = rotest::MakeLine(0, planes);
    ASSERT_EQ(job.Produce(&line, nullptr), 0);
    EXPECT_EQ(job.context()->planes[0].current.firstByte, 16383);
    EXPECT_EQ(job.context()->planes[0].current.lastByte, 16383);
    EXPECT_EQ(job.context()->views[0].end, 32767);
    const Entries entries = EndPage(job);
    // entries[1] must end with the one-byte literal 90 and the line end 80.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[1].substr(entries[1].size() - 8), "00 90 80");
}

// One whole job of several pages in every layout, used by the sweep below.
int16_t RunJob(const Settings& settings, int pages, Bytes* stream)
{
    // Runs a whole job on its own slot: open, job setup, then per page a page setup, lines below
    // 60 in random steps of 1 to 9 and a flush, or for a continuous job a 48-line form feed and
    // one flush at the end. -1000 marks a failed open; otherwise the first nonzero result stops
    // the job.
    void* slot = nullptr;
    if (OutputOpen(&slot) != OUTPUT_OPEN_OK) return -1000;
    std::mt19937 random(7);
    const auto record = rotest::MakeSettingsRecord(settings);
    int16_t result = OutputInitTwo(&slot, record.data(), OUTPUT_SETTINGS_SIZE);
    OutputList* list = nullptr;
    for (int page = 0; page < pages && result == 0; ++page) {
        result = OutputInitPart(&slot, record.data());
        const OutputContext* context = static_cast<OutputContext*>(slot);
        for (int32_t number = 0; number < 60 && result == 0; number += 1 + static_cast<int>(random() % 9)) {
            std::vector<HostPlane> planes;
            for (int i = 0; i < context->inputPlanes; ++i) {
                planes.push_back(rotest::RandomPlane(random, settings.width, context->planes[i].pixelShift, true));
            }
            RasterLine line = rotest::MakeLine(number, planes);
            result = OutputProduceTwo(&slot, &line, &list);
            if (result == 0) {
                // The list's bytes are taken before completion, as in Submit.
                const Bytes bytes = rotest::StreamOf(list);
                stream->insert(stream->end(), bytes.begin(), bytes.end());
                result = OutputComplete(&slot);
            }
        }
        if (result == 0) {
            result = settings.continuous == 1 ? OutputFormFeed(&slot, &list, 48) : OutputFlush(&slot, &list);
            if (result == 0) {
                const Bytes bytes = rotest::StreamOf(list);
                stream->insert(stream->end(), bytes.begin(), bytes.end());
                result = OutputComplete(&slot);
            }
        }
    }
    if (result == 0 && settings.continuous == 1) {
        result = OutputFlush(&slot, &list);
        if (result == 0) result = OutputComplete(&slot);
    }
    // The slot is closed on every path, so after any failure all blocks must have been released.
    OutputClose(&slot);
    return result;
}

// Command chunks that the last producing call filled (before its completion).
int FilledCommandChunks(const OutputContext* context)
{
    // Walks the chain of command chunks from context->commands, counting those that hold saved
    // bytes.
    int filled = 0;
    for (const BufferChunk* chunk = &context->commands; chunk != nullptr; chunk = chunk->link) {
        if (chunk->savedLength > 0) ++filled;
    }
    return filled;
}

TEST(Stream, TheCountedListingIsWhatTheLineLists)
{
    Settings split;  // color mode 7: four 4-bit input planes, eight output planes
    split.mediaCode = 51;
    split.qualityCode = 0;
    Settings perLine;  // one line a block
    perLine.resolution = 360;
    // The largest pending skip a page may hold back, as the refused-lines test shows.
    constexpr int32_t kMostPending = 116 * 32767;
    struct Step {
        int32_t line;
        unsigned inked;  // bit i: input plane i carries ink
    };
    struct Case {
        const char* name;
        Settings settings;
        int planes;
        std::vector<Step> steps;
        int lastEntries;  // entries of the last step's list; 127: refused
    };
    // In the split cases the first line leaves kMostPending blocks pending, 116 skip commands; the
    // second line, 32,767 blocks later, sends them, a selection, eight blocks and one skip: 126
    // entries. One block more needs a second skip, 127 entries, and the call is refused.
    const Case cases[] = {
        {"header, appends, selection changes", Settings{}, 4,
         {{0, 0x8}, {3, 0x1}, {9, 0x8}, {30, 0xF}, {200, 0}, {900, 0x8}}, 1},
        {"first line late, then blank blocks pending", Settings{}, 4,
         {{8 * 40 + 2, 0x1}, {8 * 41, 0}, {8 * 50, 0x8}, {8 * 51, 0x1}}, 3},
        {"one line a block", perLine, 4, {{0, 0xF}, {1, 0x8}, {5, 0}, {6, 0x8}, {40000, 0x1}}, 4},
        {"eight planes, the most pending skip and a gap: 126 entries", split, 4,
         {{8 * kMostPending, 0xF}, {8 * (kMostPending + 1 + 32767), 0xF}}, 126},
        {"eight planes, one skip command more: 127 entries", split, 4,
         {{8 * kMostPending, 0xF}, {8 * (kMostPending + 1 + 32768), 0xF}}, 127},
    };
    for (const Case& c : cases) {
        Job job;
        ASSERT_TRUE(job.Start(c.settings)) << c.name;
        OutputContext* context = job.context();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::vector<HostPlane> planes = Planes(c.planes, {});
            for (int p = 0; p < c.planes; ++p) {
                // Inked planes carry the pixels 77 70.
                if ((step.inked >> p) & 1u) planes[static_cast<std::size_t>(p)] = Planes(c.planes, {{p, "77 70"}})[p];
            }
            RasterLine line = rotest::MakeLine(step.line, planes);
            // PlanLine runs before the call, on the state the call will start from; its entry and
            // command-chunk counts are compared with what the call then produces.
            const Listing plan = PlanLine(context, &line);
            const bool last = i + 1 == c.steps.size();
            OutputList* list = nullptr;
            const int16_t result = OutputProduceTwo(&job.slot, &line, &list);
            // A refused last step still has its prediction checked: 127 entries.
            if (last && c.lastEntries > kEntryCount) {
                EXPECT_EQ(result, OUTPUT_BAD_ARGUMENT) << c.name;
                EXPECT_EQ(plan.entries, c.lastEntries) << c.name;
                break;
            }
            ASSERT_EQ(result, 0) << c.name << ", line " << step.line;
            EXPECT_EQ(list->count, plan.entries) << c.name << ", line " << step.line;
            EXPECT_EQ(FilledCommandChunks(context), plan.commands) << c.name << ", line " << step.line;
            if (last) {
                EXPECT_EQ(list->count, c.lastEntries) << c.name;
            }
            ASSERT_EQ(OutputComplete(&job.slot), 0);
        }
        EXPECT_EQ(EndPage(job).empty(), false) << c.name;
    }
}

TEST(Stream, EveryAllocationOfAWholeJobCanFail)
{
    const Settings jobs[] = {
        [] { Settings s; s.width = 200; return s; }(),
        [] { Settings s; s.mediaCode = 51; s.qualityCode = 0; s.width = 90; s.continuous = 1; return s; }(),
        [] { Settings s; s.mediaCode = 7; s.qualityCode = 10; s.blackMix = 1; s.width = 120; s.resolution = 360; return s; }(),
    };
    for (const Settings& settings : jobs) {
        HeapTestingReset();
        // A clean run first records the reference stream and the allocation count; then each
        // allocation in turn is made to fail.
        Bytes reference;
        ASSERT_EQ(RunJob(settings, 3, &reference), 0);
        const int64_t allocations = HeapTestingCounters().allocations;
        ASSERT_EQ(HeapTestingCounters().liveBlocks, 0);
        for (int64_t nth = 1; nth <= allocations; ++nth) {
            HeapTestingReset();
            HeapTestingFailAt(nth);
            Bytes stream;
            const int16_t result = RunJob(settings, 3, &stream);
            // -108 is a failed allocation inside the job; -1000 a failed OutputOpen.
            EXPECT_TRUE(result == -108 || result == -1000) << "allocation " << nth << " gave " << result;
            EXPECT_EQ(HeapTestingCounters().liveBlocks, 0) << "allocation " << nth;
            // The bytes sent before the failure must be a prefix of the reference stream.
            EXPECT_EQ(ToHex(stream), ToHex(Bytes(reference.begin(), reference.begin() + static_cast<long>(stream.size()))))
                << "what went out before the failure is what the job sends";
        }
    }
}

}  // namespace
