// Job contexts, buffer chains, the output list and the call order.
#include <gtest/gtest.h>

#include "context/buffer_chunk.h"
#include "context/call_state.h"
#include "context/output_list.h"
#include "platform/heap.h"
#include "platform/heap_testing.h"
#include "test_support.h"

namespace {

using namespace rasterout;
using rotest::Job;
using rotest::Settings;

// A command chain head with 80 bytes of storage, released at the end.
struct CommandChain {
    // Only the head is a member; chunks that ChunkFindFree or ChunkChainReserve append hang off
    // its link and are released with the head's storage by ChunkChainFree in the destructor.
    BufferChunk head{};
    CommandChain() { ChunkTakeStorage(&head, HeapAllocateTyped<uint8_t>(kCommandChunkBytes), kCommandChunkBytes); }
    ~CommandChain() { ChunkChainFree(&head); }
    int Length() const
    {
        int length = 0;
        // Follows link from the head, so a fresh chain has length 1.
        for (const BufferChunk* chunk = &head; chunk != nullptr; chunk = chunk->link) ++length;
        return length;
    }
};

// Writes one byte into a chunk so that it is no longer empty.
void Fill(BufferChunk* chunk)
{
    const uint8_t byte = 0x42;
    // A chunk counts as free while its cursor is still at its start; one written byte moves the
    // cursor and makes ChunkFindFree pass over it.
    ChunkWrite(chunk, &byte, 1);
}

TEST(BufferChunk, FindFreeReturnsTheFirstEmptyChunkAndAppendsWhenNoneIs)
{
    CommandChain chain;
    // Counters are cleared so the check below shows that handing back the empty head allocates
    // nothing.
    HeapTestingReset();
    EXPECT_EQ(ChunkFindFree(&chain.head), &chain.head);
    EXPECT_EQ(HeapTestingCounters().allocations, 0);

    Fill(&chain.head);
    BufferChunk* second = ChunkFindFree(&chain.head);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(chain.head.link, second);
    // An appended chunk is joined by both link and next, and starts empty with its own 80 bytes.
    EXPECT_EQ(chain.head.next, second);
    EXPECT_EQ(second->capacity, 80);
    EXPECT_EQ(second->cursor, second->start);
    EXPECT_EQ(second->savedLength, 0);
    EXPECT_EQ(ChunkFindFree(&chain.head), second) << "an empty chunk is handed out again";

    // A failed append leaves the chain as it was; the next call tries again.
    Fill(second);
    // Failing the record's allocation appends nothing: the last chunk's link stays null.
    HeapTestingFailAt(1);
    EXPECT_EQ(ChunkFindFree(&chain.head), nullptr);
    EXPECT_EQ(second->link, nullptr);
    EXPECT_EQ(chain.Length(), 2);
    HeapTestingFailAt(2);  // the record is obtained, its storage is not
    EXPECT_EQ(ChunkFindFree(&chain.head), nullptr);
    EXPECT_EQ(chain.Length(), 2);
    // After two failed attempts a plain call still appends, so a failure leaves nothing behind
    // that blocks a retry.
    EXPECT_NE(ChunkFindFree(&chain.head), nullptr);
    EXPECT_EQ(chain.Length(), 3);
}

TEST(BufferChunk, SaveRewindResetAndFree)
{
    CommandChain chain;
    BufferChunk* chunk = &chain.head;
    // Each round writes two bytes and appends a chunk, so three rounds give four chunks, the last
    // with one byte.
    for (int i = 0; i < 3; ++i) {
        Fill(chunk);
        Fill(chunk);
        chunk = ChunkFindFree(&chain.head);
    }
    Fill(chunk);
    ASSERT_EQ(chain.Length(), 4);
    std::vector<uint8_t*> cursors;
    for (BufferChunk* c = &chain.head; c != nullptr; c = c->link) cursors.push_back(c->cursor);
    ChunkChainSaveLengths(&chain.head);
    // Start and cursor are wiped so the rewind has to rebuild both from each chunk's storage and
    // saved length alone.
    for (BufferChunk* c = &chain.head; c != nullptr; c = c->link) c->cursor = c->start = nullptr;
    ChunkChainRewind(&chain.head);
    std::size_t i = 0;
    for (BufferChunk* c = &chain.head; c != nullptr; c = c->link, ++i) {
        EXPECT_EQ(c->start, c->storage);
        EXPECT_EQ(c->cursor, cursors[i]);
    }

    HeapTestingReset();
    // The head and its storage stay; each of the three appended chunks gives back its record and
    // its storage, hence six releases.
    ChunkChainReset(&chain.head);
    EXPECT_EQ(HeapTestingCounters().releases, 6) << "three records and their storage";
    EXPECT_EQ(chain.Length(), 1);
    EXPECT_EQ(chain.head.cursor, chain.head.start);
    EXPECT_EQ(chain.head.capacity, 80);
    EXPECT_EQ(chain.head.savedLength, 0);
    EXPECT_EQ(ChunkFindFree(&chain.head), &chain.head);

    // After a free the head has no storage, and saving lengths on it still works and records 0.
    ChunkChainFree(&chain.head);
    ChunkChainSaveLengths(&chain.head);
    EXPECT_EQ(chain.head.savedLength, 0);
    EXPECT_EQ(chain.head.storage, nullptr);
    ChunkChainFree(&chain.head);  // a second release does nothing
}

TEST(BufferChunk, ReserveObtainsEveryChunkOrNone)
{
    CommandChain chain;
    HeapTestingReset();
    // Counting a record and its storage per chunk, allocations 1 to 4 are the first two chunks and
    // 5 is the third chunk's record.
    HeapTestingFailAt(5);  // the third appended chunk's record
    EXPECT_FALSE(ChunkChainReserve(&chain.head, 4));
    EXPECT_EQ(chain.Length(), 1);
    // The two chunks already obtained are given back when the third fails, so the chain is all or
    // nothing.
    EXPECT_EQ(HeapTestingCounters().liveBlocks, 0);
    EXPECT_TRUE(ChunkChainReserve(&chain.head, 4));
    EXPECT_EQ(chain.Length(), 4);
    // The count is the chain's total length, head included, so asking for 2 when 4 exist adds
    // none.
    EXPECT_TRUE(ChunkChainReserve(&chain.head, 2));
    EXPECT_EQ(chain.Length(), 4);
}

TEST(OutputList, ListsAChunkAsOneEntry)
{
    Job job;
    OutputContext* context = job.context();
    // ListAppend counts into the current list, so it is pointed at the context's list first.
    context->currentList = context->list;
    BufferChunk* chunk = ChunkFindFree(&context->commands);
    const uint8_t header[12] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, 0x10};
    ChunkWrite(chunk, header, 12);
    ListAppend(context, chunk);
    EXPECT_EQ(context->list->count, 1);
    // The entry refers to the chunk's bytes in place, from its start over the twelve bytes
    // written.
    EXPECT_EQ(context->entries[0].data, chunk->start);
    EXPECT_EQ(context->entries[0].length, 12);
}

TEST(OutputList, AFullListRefusesTheNextEntryAndWritesNothingPastIt)
{
    Job job;
    OutputContext* context = job.context();
    context->currentList = context->list;
    context->list->count = 0;
    BufferChunk* chunk = ChunkFindFree(&context->commands);
    ChunkWrite(chunk, reinterpret_cast<const uint8_t*>("\x0C"), 1);
    // The context's array with one guard entry after its kEntryCount entries.
    OutputEntry guarded[kEntryCount + 1] = {};
    uint8_t guardByte = 0;
    guarded[kEntryCount] = OutputEntry{&guardByte, 0xBEEF};
    OutputEntry* const owned = context->entries;
    // The context writes entries into this local array until the pointer is put back below.
    context->entries = guarded;
    // Every append lists the same one-byte chunk.
    for (int i = 0; i < kEntryCount; ++i) ASSERT_TRUE(ListAppend(context, chunk)) << "entry " << i;
    EXPECT_EQ(context->list->count, kEntryCount);
    EXPECT_FALSE(ListAppend(context, chunk));
    EXPECT_FALSE(ListAppend(context, chunk));
    EXPECT_EQ(context->list->count, kEntryCount);
    // The guard entry keeps both its values, so the refused appends wrote nothing past the last of
    // the kEntryCount entries.
    EXPECT_EQ(guarded[kEntryCount].data, &guardByte);
    EXPECT_EQ(guarded[kEntryCount].length, 0xBEEF);
    EXPECT_EQ(guarded[kEntryCount - 1].data, chunk->start);
    // Restored before the Job goes out of scope so the context holds its own array again.
    context->entries = owned;
}

TEST(Context, OpenAndCloseReleaseEverything)
{
    HeapTestingReset();
    EXPECT_EQ(OutputOpen(nullptr), OUTPUT_OPEN_FAILED);
    // A non-null slot shows that open overwrites whatever the slot held.
    void* slot = reinterpret_cast<void*>(0x1);
    ASSERT_EQ(OutputOpen(&slot), OUTPUT_OPEN_OK);
    EXPECT_NE(slot, nullptr);
    OutputContext* context = static_cast<OutputContext*>(slot);
    EXPECT_EQ(context->callState->state, 1);
    EXPECT_EQ(context->list, context->currentList);
    EXPECT_EQ(context->commands.capacity, 80);
    OutputClose(&slot);
    EXPECT_EQ(slot, nullptr);
    // Closing an emptied slot or a null slot pointer is accepted, and the live count shows the one
    // real close released every block.
    OutputClose(&slot);
    OutputClose(nullptr);
    EXPECT_EQ(HeapTestingCounters().liveBlocks, 0);
    EXPECT_EQ(OutputInit(), -128);
}

TEST(Context, EveryFailedAllocationOfOpenIsReleased)
{
    HeapTestingReset();
    void* slot = nullptr;
    ASSERT_EQ(OutputOpen(&slot), OUTPUT_OPEN_OK);
    // A successful open is counted first; each of its allocations is then failed in turn, and
    // every failure must leave an empty slot, no live blocks and a working retry.
    const int64_t allocations = HeapTestingCounters().allocations;
    OutputClose(&slot);
    for (int64_t nth = 1; nth <= allocations; ++nth) {
        HeapTestingReset();
        HeapTestingFailAt(nth);
        EXPECT_EQ(OutputOpen(&slot), OUTPUT_OPEN_FAILED) << "allocation " << nth;
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(HeapTestingCounters().liveBlocks, 0) << "allocation " << nth;
        EXPECT_EQ(OutputOpen(&slot), OUTPUT_OPEN_OK) << "retry after allocation " << nth;
        OutputClose(&slot);
    }
}

TEST(CallOrder, EveryExportRefusesANullContext)
{
    // An empty slot is a null context, which every export below refuses with -128 without setting
    // the list.
    void* slot = nullptr;
    OutputList* list = nullptr;
    RasterLine line{};
    const auto record = rotest::MakeSettingsRecord(Settings{});
    EXPECT_EQ(OutputInitTwo(&slot, record.data(), OUTPUT_SETTINGS_SIZE), -128);
    EXPECT_EQ(OutputInitPart(&slot, record.data()), -128);
    EXPECT_EQ(OutputProduce(&slot), -128);
    EXPECT_EQ(OutputProduceTwo(&slot, &line, &list), -128);
    EXPECT_EQ(OutputComplete(&slot), -128);
    EXPECT_EQ(OutputFlush(&slot, &list), -128);
    EXPECT_EQ(OutputFormFeed(&slot, &list, 800), -128);
    EXPECT_EQ(OutputInitPart(nullptr, record.data()), -128);
    EXPECT_EQ(list, nullptr);
}

TEST(CallOrder, RefusesCallsOutOfOrder)
{
    Job job;
    OutputList* list = nullptr;
    RasterLine line{};
    const auto record = rotest::MakeSettingsRecord(Settings{});
    // The Job is opened but not started, so only the first settings call is accepted; the others
    // give -256, while a form feed gives -1.
    EXPECT_EQ(OutputInitPart(&job.slot, record.data()), -256);
    EXPECT_EQ(OutputProduceTwo(&job.slot, &line, &list), -256);
    EXPECT_EQ(OutputComplete(&job.slot), -256);
    EXPECT_EQ(OutputFlush(&job.slot, &list), -256);
    EXPECT_EQ(OutputFormFeed(&job.slot, &list, 8), -1);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(OutputInitTwo(&job.slot, record.data(), OUTPUT_SETTINGS_SIZE), 0);
    // Settings are taken once; a second call is refused with -1.
    EXPECT_EQ(OutputInitTwo(&job.slot, record.data(), OUTPUT_SETTINGS_SIZE), -1);
    ASSERT_EQ(OutputInitPart(&job.slot, record.data()), 0);

    // Two producing calls need a completion between them.
    ASSERT_EQ(OutputProduce(&job.slot), 0);
    // A producing call moves the state on, so a second one before OutputComplete is out of order.
    EXPECT_EQ(OutputProduce(&job.slot), -256);
    EXPECT_EQ(OutputProduceTwo(&job.slot, &line, &list), -256);
    EXPECT_EQ(OutputFormFeed(&job.slot, &list, 8), -1);
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    EXPECT_EQ(OutputComplete(&job.slot), -256);

    // A flush right after page setup; after its completion a new page setup is due.
    ASSERT_EQ(OutputFlush(&job.slot, &list), 0);
    // A flush moves to state 7, and its completion to state 2, where only a new page setup is
    // accepted.
    EXPECT_EQ(job.context()->callState->state, 7);
    EXPECT_EQ(OutputFormFeed(&job.slot, &list, 8), -1);
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    EXPECT_EQ(job.context()->callState->state, 2);
    EXPECT_EQ(OutputProduceTwo(&job.slot, &line, &list), -256);
    EXPECT_EQ(OutputFormFeed(&job.slot, &list, 8), -1);
    EXPECT_EQ(OutputInitPart(&job.slot, record.data()), 0);
}

TEST(CallOrder, ContinuousJobsRunOnTheSecondTable)
{
    Settings settings;
    settings.continuous = 1;
    Job job;
    ASSERT_TRUE(job.Start(settings));
    CallState* state = job.context()->callState;
    // A continuous job runs on variant 1 and is in state 11 once started.
    EXPECT_EQ(state->variant, 1);
    EXPECT_EQ(state->state, 11);
    OutputList* list = nullptr;
    // Only a form feed ends a page here, so a flush in this state is refused.
    EXPECT_EQ(OutputFlush(&job.slot, &list), -256) << "a page is ended by a form feed";
    ASSERT_EQ(OutputFormFeed(&job.slot, &list, 100), 0);
    EXPECT_EQ(state->state, 15);
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    EXPECT_EQ(state->state, 10);
    ASSERT_EQ(OutputFlush(&job.slot, &list), 0);
    ASSERT_EQ(OutputComplete(&job.slot), 0);
    // After flush and completion the continuous table stands in state 19, which refuses both page
    // setup and producing.
    EXPECT_EQ(state->state, 19);
    EXPECT_EQ(OutputInitPart(&job.slot, rotest::MakeSettingsRecord(settings).data()), -256);
    EXPECT_EQ(OutputProduce(&job.slot), -256);
}

TEST(CallOrder, CheckAndAdvanceWithoutAState)
{
    // Both calls return -1 for a null state.
    EXPECT_EQ(CheckCall(nullptr, kOpProduce), -1);
    EXPECT_EQ(AdvanceCall(nullptr, kOpProduce), -1);
    CallState state{3, 0};
    // Completing in state 3 is refused, and a refused advance leaves the state as it was.
    EXPECT_EQ(AdvanceCall(&state, kOpComplete), -1);
    EXPECT_EQ(state.state, 3);
}

}  // namespace
