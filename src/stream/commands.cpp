// Building and listing the printer's command sequences.
#include "stream/commands.h"

#include "context/buffer_chunk.h"
#include "context/output_list.h"

namespace rasterout {
namespace {

// Plane-selection sequences for codes 1, 2 and 3. PlaneSelectionSequence returns them directly,
// while code 4 is looked up in kSelectAll by color mode.
constexpr uint8_t kSelectK[] = {0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B};
constexpr uint8_t kSelectSmallK[] = {0x1B, 0x28, 0x4C, 0x01, 0x00, 0x6B};
constexpr uint8_t kSelectBothK[] = {0x1B, 0x28, 0x4C, 0x02, 0x00, 0x4B, 0x6B};
constexpr uint8_t kSelectMode2[] = {0x1B, 0x28, 0x4C, 0x03, 0x00, 0x43, 0x4D, 0x59};
constexpr uint8_t kSelectMode3[] = {0x1B, 0x28, 0x4C, 0x04, 0x00, 0x43, 0x4D, 0x59, 0x4B};
constexpr uint8_t kSelectMode4[] = {0x1B, 0x28, 0x4C, 0x04, 0x00, 0x43, 0x4D, 0x59, 0x6B};
constexpr uint8_t kSelectMode5[] = {0x1B, 0x28, 0x4C, 0x05, 0x00, 0x43, 0x4D, 0x59, 0x4B, 0x6B};
constexpr uint8_t kSelectMode6[] = {0x1B, 0x28, 0x4C, 0x06, 0x00, 0x43, 0x4D, 0x59, 0x63, 0x6D, 0x6B};
constexpr uint8_t kSelectMode7[] = {0x1B, 0x28, 0x4C, 0x08, 0x00, 0x43, 0x4D,
                                    0x59, 0x6B, 0xC3, 0xCD, 0xD9, 0xEB};

// A constant byte sequence with its length, so one table can hold sequences of different lengths.
// {nullptr, 0} stands for a selection that sends nothing.
struct Sequence {
    const uint8_t* bytes;
    int32_t length;
};

// Returns a constant sequence with its length.
template <std::size_t N>
constexpr Sequence SequenceOf(const uint8_t (&bytes)[N])
{
    // N comes from the array's type, so the length always matches the bytes.
    return Sequence{bytes, static_cast<int32_t>(N)};
}

// Code-4 selections by color mode; modes 0 and 1 never select all planes.
constexpr Sequence kSelectAll[8] = {
    {nullptr, 0},           {nullptr, 0},           SequenceOf(kSelectMode2), SequenceOf(kSelectMode3),
    SequenceOf(kSelectMode4), SequenceOf(kSelectMode5), SequenceOf(kSelectMode6), SequenceOf(kSelectMode7),
};

}  // namespace

int16_t WriteSkip(int16_t count, uint8_t* destination)
{
    // A zero or negative count writes nothing, and the caller lists no command.
    if (count <= 0) return 0;
    // The count goes in high byte first: for example, 300 gives 0x01 then 0x2C.
    const uint8_t command[kSkipCommandBytes] = {0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<uint8_t>(count >> 8),
                                                static_cast<uint8_t>(count & 0xFF)};
    for (int i = 0; i < kSkipCommandBytes; ++i) destination[i] = command[i];
    return kSkipCommandBytes;
}

void WritePageHeader(int16_t linesPerBlock, uint8_t* destination)
{
    const uint8_t header[kPageHeaderBytes] = {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,
                                              0x1B, 0x28, 0x4A, 0x01, 0x00, static_cast<uint8_t>(linesPerBlock)};
    for (int i = 0; i < kPageHeaderBytes; ++i) destination[i] = header[i];
}

const uint8_t* PlaneSelectionSequence(int16_t code, int16_t colorMode, int32_t* length)
{
    Sequence sequence{nullptr, 0};
    switch (code) {
    case 1: sequence = SequenceOf(kSelectK); break;
    case 2: sequence = SequenceOf(kSelectSmallK); break;
    case 3: sequence = SequenceOf(kSelectBothK); break;
    case 4:
        // Modes 0 and 1, and any mode outside 0 to 7, leave the sequence null with length 0.
        if (colorMode >= 0 && colorMode < 8) sequence = kSelectAll[colorMode];
        break;
    default: break;
    }
    *length = sequence.length;
    return sequence.bytes;
}

Listing StartListing(OutputContext* context, bool writing)
{
    // Both runs start from the context's pending skip and plane set, with no entries or commands
    // counted, so the counting run and the writing run see the same start.
    return Listing{context, writing, 0, 0, context->pendingSkip, context->planeSet, OUTPUT_OK};
}

bool ListingFits(const Listing& plan)
{
    // A count exactly equal to kEntryCount still fits.
    return plan.entries <= kEntryCount;
}

int16_t FinishListing(const Listing& listing)
{
    // The pending skip and plane set left by the steps become the context's. Line callers have
    // already refused a counted pendingSkip above kMaxPendingSkip.
    listing.context->pendingSkip = static_cast<int32_t>(listing.pendingSkip);
    listing.context->planeSet = listing.planeSet;
    return listing.status;
}

void ListChunk(Listing& listing, const BufferChunk* chunk)
{
    // The entry is counted even when the append fails, so the writing run's count stays equal to
    // the plan's.
    ++listing.entries;
    // A full entry array is the documented refusal of a list past 126 entries.
    if (listing.writing && !ListAppend(listing.context, chunk)) listing.status = OUTPUT_BAD_ARGUMENT;
}

void ListCommand(Listing& listing, const uint8_t* bytes, int32_t length)
{
    ++listing.commands;
    // The counting run counts the chunk and its entry without touching any chunk.
    if (!listing.writing) {
        ++listing.entries;
        return;
    }
    BufferChunk* chunk = ChunkFindFree(&listing.context->commands);
    if (chunk == nullptr) {
        // The entry is still counted so the count matches the counting run. The status records the
        // shortage.
        ++listing.entries;
        listing.status = OUTPUT_NO_MEMORY;
        return;
    }
    ChunkWrite(chunk, bytes, length);
    ListChunk(listing, chunk);
}

void ListPageHeader(Listing& listing)
{
    OutputContext* context = listing.context;
    uint8_t header[kPageHeaderBytes];
    // A ringSize of 0 means no page setup yet, so 8 lines per block are used.
    WritePageHeader(context->ringSize != 0 ? context->linesPerBlock : int16_t{8}, header);
    ListCommand(listing, header, kPageHeaderBytes);
    // Only the writing run changes the list.
    if (listing.writing) context->list->entryArrayCopy = context->entries;
}

void ListSkip(Listing& listing, int64_t blocks)
{
    uint8_t command[kSkipCommandBytes];
    while (blocks > 0) {
        // Each command carries at most kMaxSkipPerCommand blocks. A larger count lists several
        // skip commands, each as its own entry and chunk.
        const int64_t part = blocks > kMaxSkipPerCommand ? kMaxSkipPerCommand : blocks;
        WriteSkip(static_cast<int16_t>(part), command);
        ListCommand(listing, command, kSkipCommandBytes);
        blocks -= part;
    }
}

}  // namespace rasterout
