// OutputInitPart: plane depths, per-plane line, block and carry buffers, and
// the lines per block of a page.
#include <cstring>

#include "context/buffer_chunk.h"
#include "context/call_state.h"
#include "context/pixel_shift.h"
#include "platform/heap.h"
#include "setup/mode_tables.h"
#include "setup/settings_record.h"
#include "setup/setup.h"

namespace rasterout {
namespace {

// Buffers of one page, obtained in full before any of them is installed.
struct PageBuffers {
    uint8_t* lines[kPlaneSlots];
    uint8_t* blocks[kPlaneSlots];
    uint8_t* carries[kPlaneSlots];
};

// Releases whatever a partly obtained set of page buffers holds.
void ReleasePageBuffers(PageBuffers* buffers)
{
    for (int p = 0; p < kPlaneSlots; ++p) {
        HeapReleaseTyped(buffers->lines[p]);
        HeapReleaseTyped(buffers->blocks[p]);
        HeapReleaseTyped(buffers->carries[p]);
    }
}

// Later page of a continuous job: the buffers stay, the page state starts over.
int16_t ResetContinuousPage(OutputContext* context, int16_t colorMode)
{
    // The buffers were sized for the first page's planes.
    if (colorMode != context->colorMode) return OUTPUT_BAD_ARGUMENT;
    for (int p = 0; p < context->outputPlanes; ++p) {
        ResetLineStates(&context->planes[p]);
        ResetBlockChunk(&context->planes[p].block);
        ResetBlockChunk(&context->carry[p]);
    }
    context->pendingSkip = 0;
    context->planeSet = 0;
    context->lastAction = kActionNone;
    context->lastLineTaken = -1;
    context->bareProduce = 0;
    AdvanceCall(context->callState, kOpInitPart);
    return OUTPUT_OK;
}

// First page of any job, and every page of a normal job: the whole page
// setup.  Sizes and allocates the plane buffers and starts the page.
int16_t SetUpFullPage(OutputContext* context, const PrintSettings& settings, int16_t colorMode)
{
    const ColorModeLayout& layout = ColorModeLayoutOf(colorMode);
    int16_t pixelShift[kPlaneSlots] = {};
    int16_t ternary[kPlaneSlots] = {};
    int16_t outputShift[kPlaneSlots] = {};
    int32_t bytesPerLine[kPlaneSlots] = {};

    for (int16_t p = 0; p < layout.inputPlanes; ++p) {
        const int16_t depth = PlaneDepth(context->qualityCode, context->mediaCode, p, settings.monochrome,
                                         settings.altBlack, settings.blackMix);
        pixelShift[p] = PixelShiftOfDepth(depth);
        // A host plane is 1, 2 or 4 bits deep (shift 3 to 1).
        if (pixelShift[p] <= 0) return OUTPUT_BAD_ARGUMENT;
        ternary[p] = PlaneTernary(context->qualityCode, context->mediaCode, p, settings.monochrome,
                                  settings.altBlack, settings.blackMix);
    }
    int32_t widest = 0;
    for (int16_t p = 0; p < layout.outputPlanes; ++p) {
        if (colorMode == kSplitColorMode) outputShift[p] = SplitOutputShift(p);
        const int16_t shift = colorMode == kSplitColorMode ? outputShift[p] : pixelShift[p];
        bytesPerLine[p] = BytesPerLine(context->width, shift);
        if (bytesPerLine[p] > widest) widest = bytesPerLine[p];
    }

    int16_t linesPerBlock = 1;
    if (settings.resolution == 300 || settings.continuous == 1 || context->continuousMode == 1) {
        linesPerBlock = 8;
    } else if (settings.resolution == 600) {
        linesPerBlock = 16;
    }
    // A block of worst-case lines must fit its buffer: nothing checks room
    // while lines are coded.
    if (static_cast<int64_t>(linesPerBlock) * WorstCodedLine(widest) > kMaxBlockPayload) return OUTPUT_BAD_ARGUMENT;

    PageBuffers buffers{};
    for (int p = 0; p < layout.outputPlanes; ++p) {
        buffers.lines[p] = HeapAllocateTyped<uint8_t>(static_cast<std::size_t>(bytesPerLine[p]) + 1);
        if (buffers.lines[p] == nullptr) {
            ReleasePageBuffers(&buffers);
            return OUTPUT_NO_MEMORY;
        }
    }
    for (int p = 0; p < layout.outputPlanes; ++p) {
        // Block and carry bytes are written before anything reads them (from
        // the block header on, up to the cursor), so they are not cleared.
        buffers.blocks[p] = static_cast<uint8_t*>(HeapAllocateUncleared(kBlockBytes));
        if (buffers.blocks[p] != nullptr) {
            buffers.carries[p] = static_cast<uint8_t*>(HeapAllocateUncleared(kBlockBytes));
        }
        if (buffers.carries[p] == nullptr) {
            ReleasePageBuffers(&buffers);
            return OUTPUT_NO_MEMORY;
        }
    }

    // Normally nothing is left from an earlier page; whatever is goes first.
    for (int p = 0; p < kPlaneSlots; ++p) ReleasePlaneBuffers(context, p);
    std::memset(context->planes, 0, sizeof context->planes);
    std::memset(context->carry, 0, sizeof context->carry);
    for (int p = 0; p < kPlaneSlots; ++p) {
        PlaneState& plane = context->planes[p];
        plane.pixelShift = pixelShift[p];
        plane.ternary = ternary[p];
        plane.outputShift = outputShift[p];
        if (p >= layout.outputPlanes) continue;
        context->lineBuffers[p] = buffers.lines[p];
        ChunkTakeStorage(&plane.block, buffers.blocks[p], kBlockBytes);
        ChunkTakeStorage(&context->carry[p], buffers.carries[p], kBlockBytes);
        ResetBlockChunk(&plane.block);
        ResetBlockChunk(&context->carry[p]);
        ResetLineStates(&plane);
    }
    context->colorMode = colorMode;
    context->inputPlanes = layout.inputPlanes;
    context->outputPlanes = layout.outputPlanes;
    context->linesPerBlock = linesPerBlock;
    context->lastAction = kActionNone;
    context->headerState = 0;
    context->planeSet = 0;
    context->pendingSkip = 0;
    context->lastLineTaken = -1;
    context->bareProduce = 0;
    // Only a page whose buffers all exist makes later pages of a continuous
    // job take the reduced reset.
    context->ringSize = 1;
    AdvanceCall(context->callState, kOpInitPart);
    return OUTPUT_OK;
}

}  // namespace

void ReleasePlaneBuffers(OutputContext* context, int plane)
{
    ChunkChainFree(&context->planes[plane].block);
    ChunkChainFree(&context->carry[plane]);
    HeapReleaseTyped(context->lineBuffers[plane]);
}

int32_t BytesPerLine(int32_t width, int16_t shift)
{
    return (width * (8 >> shift) + 7) / 8;
}

int32_t WorstCodedLine(int32_t bytesPerLine)
{
    return bytesPerLine + bytesPerLine / 126 + 3;
}

void ResetLineStates(PlaneState* plane)
{
    plane->previous = LineState{0, 0, -1, 0, 0, kBlankLine};
    plane->current = plane->previous;
}

int16_t SetupPage(OutputContext* context, const void* record)
{
    const int16_t check = CheckCall(context->callState, kOpInitPart);
    if (check < 0) return check;
    const PrintSettings settings = ReadSettings(record);
    const int16_t colorMode = SelectColorMode(context->qualityCode, context->mediaCode, settings.altBlack,
                                              settings.monochrome, settings.blackMix);
    // A page record can differ from the job's settings; one that selects
    // nothing printable must not silently print nothing.
    if (colorMode == 0) return OUTPUT_BAD_ARGUMENT;
    if (context->continuousMode == 1 && context->ringSize == 1) return ResetContinuousPage(context, colorMode);
    return SetUpFullPage(context, settings, colorMode);
}

}  // namespace rasterout
