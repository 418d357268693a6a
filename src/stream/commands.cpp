// Building and listing the printer's command sequences.
#include "stream/commands.h"

#include "context/buffer_chunk.h"
#include "context/output_list.h"

namespace rasterout {
namespace {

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

struct Sequence {
    const uint8_t* bytes;
    int32_t length;
};

// Returns a constant sequence with its length.
template <std::size_t N>
constexpr Sequence SequenceOf(const uint8_t (&bytes)[N])
{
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
    if (count <= 0) return 0;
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
        if (colorMode >= 0 && colorMode < 8) sequence = kSelectAll[colorMode];
        break;
    default: break;
    }
    *length = sequence.length;
    return sequence.bytes;
}

int64_t SkipCommandCount(int64_t blocks)
{
    return blocks <= 0 ? 0 : (blocks - 1) / kMaxSkipPerCommand + 1;
}

bool ListCommand(OutputContext* context, const uint8_t* bytes, int32_t length)
{
    BufferChunk* chunk = ChunkFindFree(&context->commands);
    if (chunk == nullptr) return false;
    ChunkWrite(chunk, bytes, length);
    ListAppend(context, chunk);
    return true;
}

bool ListPageHeader(OutputContext* context)
{
    uint8_t header[kPageHeaderBytes];
    WritePageHeader(context->ringSize != 0 ? context->linesPerBlock : int16_t{8}, header);
    if (!ListCommand(context, header, kPageHeaderBytes)) return false;
    context->list->entryArrayCopy = context->entries;
    return true;
}

bool SendSkip(OutputContext* context, int64_t blocks)
{
    uint8_t command[kSkipCommandBytes];
    while (blocks > 0) {
        const int64_t part = blocks > kMaxSkipPerCommand ? kMaxSkipPerCommand : blocks;
        WriteSkip(static_cast<int16_t>(part), command);
        if (!ListCommand(context, command, kSkipCommandBytes)) return false;
        blocks -= part;
    }
    return true;
}

}  // namespace rasterout
