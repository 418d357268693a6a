// Fuzzing harness of the whole export surface.  The input is a program of
// calls: each call is an operation byte and a flag byte, followed by what the
// call needs (a settings description, a line, a page length).  The harness
// keeps its own account of the documented call order, so it knows which
// status each call may answer; it gives every plane exactly the bytes the
// host contract asks for (so that an overread is the module's fault), reads
// every byte a list points to, checks that refused calls change nothing, and
// decodes the stream of every page (of every continuous job).
#include <array>
#include <cstddef>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "context/output_context.h"
#include "decode/stream_decoder.h"
#include "harnesses.h"
#include "platform/heap_testing.h"
#include "rasterout/rasterout.h"
#include "setup/mode_tables.h"
#include "test_support.h"

namespace rasterout_fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Most calls of one input, so that one run stays short.
constexpr int kMaxCalls = 600;
// Below this block number no producing call may hit the limits of one call
// (126 entries, the pending-skip cap): at most 102 skip commands, a header,
// a selection and eight blocks.
constexpr int64_t kSafeBlocks = int64_t{100} * 32767;

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what, int64_t a = 0, int64_t b = 0)
{
    std::fprintf(stderr, "fuzz_exports: %s (%" PRId64 ", %" PRId64 ")\n", what, a, b);
    std::abort();
}

// Reads the input front to back; past its end every read gives zero.
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // True once every input byte was read.
    bool AtEnd() const { return at_ >= size_; }

    // The next byte, or 0 past the end.
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    // A little-endian int16 of any value.
    int16_t Int16()
    {
        const unsigned lo = Byte();
        const unsigned hi = Byte();
        return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }

    // A little-endian int32 of any value.
    int32_t Int32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(value);
    }

    // Copies up to `count` input bytes to `out` and returns how many there were.
    std::size_t Take(uint8_t* out, std::size_t count)
    {
        const std::size_t left = size_ - at_;
        const std::size_t taken = count < left ? count : left;
        if (taken > 0) std::memcpy(out, data_ + at_, taken);
        at_ += taken;
        return taken;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The settings fields the module reads.
using Fields = rotest::Settings;

// Ink settings that print, one per color mode and depth combination.
struct Preset {
    int16_t mediaCode, qualityCode, monochrome, altBlack, blackMix;
};
constexpr Preset kPresets[8] = {
    {0, 15, 0, 0, 0},  {0, 10, 0, 0, 0},  {0, 5, 0, 0, 0},  {7, 10, 1, 0, 0},
    {7, 10, 0, 0, 1},  {0, 10, 0, 1, 0},  {27, 10, 0, 0, 0}, {51, 0, 0, 0, 0},
};
constexpr int16_t kResolutions[4] = {300, 600, 360, 0};

// Reads a settings description: a preset with a resolution, a continuous
// flag and a small width, or nine fields of any value.
Fields ReadFields(ByteReader& in)
{
    const uint8_t choice = in.Byte();
    Fields fields;
    if (choice >= 0xC0) {
        fields.mediaCode = in.Int16();
        fields.reservedCode = in.Int16();
        fields.monochrome = in.Int16();
        fields.resolution = in.Int16();
        fields.continuous = in.Int16();
        fields.qualityCode = in.Int16();
        fields.altBlack = in.Int16();
        fields.blackMix = in.Int16();
        fields.width = in.Int16();
        return fields;
    }
    const Preset& preset = kPresets[choice % 8];
    fields.mediaCode = preset.mediaCode;
    fields.qualityCode = preset.qualityCode;
    fields.monochrome = preset.monochrome;
    fields.altBlack = preset.altBlack;
    fields.blackMix = preset.blackMix;
    fields.resolution = kResolutions[(choice / 8) % 4];
    fields.continuous = static_cast<int16_t>((choice / 32) % 2);
    const uint8_t width = in.Byte();
    fields.width = width == 0xFF ? in.Int16() : static_cast<int16_t>(1 + width);
    return fields;
}

using Record = std::array<uint8_t, OUTPUT_SETTINGS_SIZE>;


// One host line: the RasterLine itself (exactly as long as the planes it
// holds) and one pixel buffer per plane, each exactly as long as the
// contract asks for its descriptor.
struct HostLine {
    std::unique_ptr<uint8_t[]> storage;
    RasterLine* line = nullptr;
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    std::vector<std::size_t> sizes;
    bool valid = true;  // every descriptor with data passes the module's checks

    // The line record's bytes: number and descriptors, which no call may change.
    Bytes RecordBytes() const
    {
        return Bytes(storage.get(), storage.get() + offsetof(RasterLine, planes) + buffers.size() * sizeof(PlaneLine));
    }

    // The pixel bytes of every plane, to see whether a call wrote into them.
    std::vector<Bytes> Pixels() const
    {
        std::vector<Bytes> all;
        for (std::size_t i = 0; i < buffers.size(); ++i) all.emplace_back(buffers[i].get(), buffers[i].get() + sizes[i]);
        return all;
    }

    // True when [data, data + length) overlaps a pixel buffer or the line record.
    bool Overlaps(const uint8_t* data, std::size_t length) const
    {
        auto overlap = [data, length](const uint8_t* from, std::size_t size) {
            return size > 0 && length > 0 && data < from + size && from < data + length;
        };
        if (overlap(storage.get(), offsetof(RasterLine, planes) + buffers.size() * sizeof(PlaneLine))) return true;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            if (overlap(buffers[i].get(), sizes[i])) return true;
        }
        return false;
    }
};

// Fills a plane's bytes: zeros, ones, one repeated byte, or input bytes
// repeated over the line.
void FillPixels(ByteReader& in, int kind, uint8_t* bytes, std::size_t size)
{
    if (size == 0) return;
    switch (kind) {
    case 0: std::memset(bytes, 0, size); break;
    case 1: std::memset(bytes, 0xFF, size); break;
    case 2: std::memset(bytes, in.Byte(), size); break;
    default: {
        const std::size_t taken = in.Take(bytes, size < 64 ? size : 64);
        if (taken == 0) {
            std::memset(bytes, 0x5A, size);
            break;
        }
        for (std::size_t i = taken; i < size; ++i) bytes[i] = bytes[i - taken];
        break;
    }
    }
}

// The job and page as the harness understands them from the documented
// rules, next to the context the module keeps.
struct Harness {
    void* slot = nullptr;
    int state = 0;  // 0: no context
    int variant = 0;

    Fields job;                 // the accepted OutputInitTwo record
    bool fullSetupDone = false;  // a continuous job's later pages only reset
    int pageMode = 0;            // color mode of the page set up last
    int inputPlanes = 0;
    int bits[OUTPUT_MAX_INPUT_PLANES] = {};
    int linesPerBlock = 8;
    int64_t lastLine = -1;

    Bytes stream;     // the bytes listed since the page (continuous job) began
    int streamMode = -1;
    bool outstanding = false;  // a list was returned and not yet completed
    std::vector<OutputEntry> outstandingEntries;
    std::vector<Bytes> outstandingBytes;
    int64_t listsChecked = 0;

    int failAt = 0;  // allocation planned to fail in the current call, 0 for none
};

// A copy of everything a refused call must leave alone.
struct Snapshot {
    bool taken = false;
    Bytes context;
    rasterout::CallState callState{};
    int16_t listCount = 0;
    std::array<OutputEntry, rasterout::kEntryCount> entries{};
    int64_t liveBlocks = 0;

    // Copies the context in `slot`, if any, and the heap's live blocks.
    static Snapshot Take(void* slot)
    {
        Snapshot s;
        auto* context = static_cast<rasterout::OutputContext*>(slot);
        if (context == nullptr) return s;
        s.taken = true;
        const auto* bytes = reinterpret_cast<const uint8_t*>(context);
        s.context.assign(bytes, bytes + sizeof *context);
        s.callState = *context->callState;
        s.listCount = context->list->count;
        std::memcpy(s.entries.data(), context->entries, sizeof s.entries);
        s.liveBlocks = rasterout::HeapTestingCounters().liveBlocks;
        return s;
    }

    // Aborts unless the context in `slot` is as it was.
    void Expect(void* slot, const char* call) const
    {
        if (!taken) return;
        auto* context = static_cast<rasterout::OutputContext*>(slot);
        if (context == nullptr) Fail(call);
        if (std::memcmp(context, this->context.data(), this->context.size()) != 0) {
            std::fprintf(stderr, "refused %s changed the context\n", call);
            Fail("context changed by a refused call");
        }
        if (context->callState->state != callState.state || context->callState->variant != callState.variant) {
            Fail("call state changed by a refused call", callState.state, context->callState->state);
        }
        if (context->list->count != listCount) Fail("list count changed by a refused call", listCount, context->list->count);
        if (std::memcmp(context->entries, entries.data(), sizeof entries) != 0) Fail("entries changed by a refused call");
        if (rasterout::HeapTestingCounters().liveBlocks != liveBlocks) {
            Fail("a refused call kept memory", liveBlocks, rasterout::HeapTestingCounters().liveBlocks);
        }
    }
};

// The context the harness holds, or null.
rasterout::OutputContext* ContextOf(const Harness& h)
{
    return static_cast<rasterout::OutputContext*>(h.slot);
}

// The calls that move the call order.
enum class Op { kInitPart, kProduce, kComplete, kFlush, kFormFeed };

// The state the documented call order moves to, or 0 when it refuses.
int NextState(int variant, int state, Op op)
{
    using enum Op;
    struct Row {
        int variant;
        Op op;
        int from, to;
    };
    static constexpr Row kRows[] = {
        {0, kInitPart, 2, 3},  {0, kProduce, 3, 4},   {0, kComplete, 4, 3}, {0, kComplete, 7, 2},
        {0, kFlush, 3, 7},     {1, kInitPart, 10, 11}, {1, kProduce, 11, 12}, {1, kComplete, 12, 11},
        {1, kComplete, 15, 10}, {1, kComplete, 16, 19}, {1, kFlush, 10, 16},  {1, kFormFeed, 11, 15},
    };
    for (const Row& row : kRows) {
        if (row.variant == variant && row.op == op && row.from == state) return row.to;
    }
    return 0;
}

// Decodes what was listed since the page (or continuous job) began.
void DecodeCollected(Harness& h)
{
    if (h.stream.empty()) return;
    rasterout::decode::DecodeOptions options;
    options.colorMode = h.streamMode;
    options.continuous = h.variant == 1;
    rasterout::decode::DecodedStream decoded;
    rasterout::decode::DecodeError error;
    if (!rasterout::decode::DecodeStream(h.stream.data(), h.stream.size(), options, &decoded, &error)) {
        std::fprintf(stderr, "stream of %zu bytes, color mode %d: %s at %zu\n", h.stream.size(), h.streamMode,
                     error.expected.c_str(), error.offset);
        Fail("the listed stream does not decode", static_cast<int64_t>(error.offset));
    }
    if (decoded.pages.size() != 1) Fail("a page stream decodes to other than one page", static_cast<int64_t>(decoded.pages.size()));
    h.stream.clear();
}

// Checks the list a producing call returned, reads every byte it points to
// and appends them to the stream.
void TakeList(Harness& h, OutputList* list, const HostLine* host)
{
    rasterout::OutputContext* context = ContextOf(h);
    if (list == nullptr || list != context->list) Fail("the returned list is not the context's list");
    if (list->count < 0 || list->count > rasterout::kEntryCount) Fail("list count out of range", list->count);
    if (list->count > 0 && list->entryArray == nullptr) Fail("entries missing");
    h.outstandingEntries.assign(list->entryArray, list->entryArray + list->count);
    h.outstandingBytes.clear();
    for (const OutputEntry& entry : h.outstandingEntries) {
        if (entry.length > 0 && entry.data == nullptr) Fail("entry without data", entry.length);
        if (host != nullptr && host->Overlaps(entry.data, entry.length)) Fail("an entry points into the host's line");
        h.outstandingBytes.emplace_back(entry.data, entry.data + entry.length);
        h.stream.insert(h.stream.end(), entry.data, entry.data + entry.length);
    }
    h.outstanding = true;
    ++h.listsChecked;
}

// Aborts when the outstanding list no longer holds the bytes it was returned with.
void ExpectOutstandingUnchanged(const Harness& h)
{
    if (!h.outstanding) return;
    const rasterout::OutputContext* context = ContextOf(h);
    if (context->list->count != static_cast<int16_t>(h.outstandingEntries.size())) Fail("outstanding list count changed");
    for (std::size_t i = 0; i < h.outstandingEntries.size(); ++i) {
        const OutputEntry& entry = context->list->entryArray[i];
        if (entry.data != h.outstandingEntries[i].data || entry.length != h.outstandingEntries[i].length) {
            Fail("outstanding entry changed", static_cast<int64_t>(i));
        }
        if (std::memcmp(entry.data, h.outstandingBytes[i].data(), entry.length) != 0) {
            Fail("outstanding bytes changed before the completion", static_cast<int64_t>(i));
        }
    }
}

// Checks the module's call state against the harness's account.
void ExpectState(const Harness& h)
{
    const rasterout::OutputContext* context = ContextOf(h);
    if (context == nullptr) {
        if (h.state != 0) Fail("context vanished");
        return;
    }
    if (context->callState->state != h.state || context->callState->variant != h.variant) {
        Fail("call state differs from the documented order", h.state * 100 + h.variant,
             context->callState->state * 100 + context->callState->variant);
    }
}

// Plans the allocation failure the input asked for, for the next call only.
void ArmFailure(Harness& h)
{
    rasterout::HeapTestingFailAt(h.failAt);
}

// After a call: cancels the planned failure and says whether it happened.
bool DisarmFailure(Harness& h, int64_t failuresBefore)
{
    rasterout::HeapTestingFailAt(0);
    h.failAt = 0;
    return rasterout::HeapTestingCounters().failures != failuresBefore;
}

// Checks the status of an int16 call against what it may answer.
void ExpectOneOf(int16_t result, std::initializer_list<int16_t> allowed, const char* call)
{
    for (int16_t code : allowed) {
        if (result == code) return;
    }
    std::fprintf(stderr, "%s answered %d\n", call, result);
    Fail("undocumented or unexpected status", result);
}

// Closes the context, decodes what it listed and checks that nothing is left.
void CloseContext(Harness& h)
{
    if (h.state != 0) DecodeCollected(h);
    OutputClose(&h.slot);
    if (h.slot != nullptr) Fail("OutputClose left the slot set");
    if (rasterout::HeapTestingCounters().liveBlocks != 0) Fail("blocks live after close", rasterout::HeapTestingCounters().liveBlocks);
    h = Harness{};
}

// Flags of a call: a planned allocation failure, or a null argument.
struct CallFlags {
    int failAt = 0;
    bool nullSlot = false;
    bool nullContext = false;
    bool nullFirst = false;   // settings or line
    bool nullSecond = false;  // list pointer
    bool oddSize = false;     // OutputInitTwo with a size read from the input
};

// Reads the flag byte of a call.
CallFlags ReadFlags(ByteReader& in)
{
    const uint8_t byte = in.Byte();
    CallFlags flags;
    if (byte >= 0xF8) flags.failAt = byte - 0xF7;
    flags.nullSlot = byte == 0xF0;
    flags.nullContext = byte == 0xF1;
    flags.nullFirst = byte == 0xF2;
    flags.nullSecond = byte == 0xF3;
    flags.oddSize = byte == 0xF4;
    return flags;
}

// The slot argument of a call: the real one, a null slot, or a slot holding null.
void** SlotFor(Harness& h, const CallFlags& flags, void** nullHolder)
{
    if (flags.nullSlot) return nullptr;
    if (flags.nullContext) return nullHolder;
    return &h.slot;
}

// OutputOpen into a closed slot (an open one is closed first), or with a null slot.
void DoOpen(Harness& h, const CallFlags& flags)
{
    if (flags.nullSlot) {
        if (OutputOpen(nullptr) != OUTPUT_OPEN_FAILED) Fail("OutputOpen(null) did not fail");
        return;
    }
    if (h.state != 0) CloseContext(h);
    h.failAt = flags.failAt;
    const int64_t failures = rasterout::HeapTestingCounters().failures;
    ArmFailure(h);
    const int32_t result = OutputOpen(&h.slot);
    const bool failed = DisarmFailure(h, failures);
    if (failed) {
        if (result != OUTPUT_OPEN_FAILED || h.slot != nullptr) Fail("OutputOpen without memory", result);
        if (rasterout::HeapTestingCounters().liveBlocks != 0) Fail("failed OutputOpen kept memory");
        return;
    }
    if (result != OUTPUT_OPEN_OK || h.slot == nullptr) Fail("OutputOpen failed", result);
    h.state = 1;
    h.variant = 0;
}

// OutputInitTwo with settings, size and arguments from the input.
void DoInitTwo(Harness& h, ByteReader& in, const CallFlags& flags)
{
    const Fields fields = ReadFields(in);
    const Record record = rotest::MakeSettingsRecord(fields, in.Byte());
    const int16_t size = flags.oddSize ? in.Int16() : int16_t{OUTPUT_SETTINGS_SIZE};
    void* nullHolder = nullptr;
    void** slot = SlotFor(h, flags, &nullHolder);
    const void* settings = flags.nullFirst ? nullptr : record.data();
    const Snapshot before = Snapshot::Take(h.slot);
    const int16_t result = OutputInitTwo(slot, settings, size);
    if (slot != &h.slot || h.state == 0) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputInitTwo without a context");
    } else if (h.state != 1) {
        ExpectOneOf(result, {OUTPUT_WRONG_STATE}, "OutputInitTwo after the settings");
    } else {
        const bool printable = settings != nullptr && size == OUTPUT_SETTINGS_SIZE && fields.width >= 1 &&
                               rasterout::SelectColorMode(fields.qualityCode, fields.mediaCode, fields.altBlack,
                                                          fields.monochrome, fields.blackMix) != 0;
        ExpectOneOf(result, {printable ? int16_t{OUTPUT_OK} : int16_t{OUTPUT_BAD_ARGUMENT}}, "OutputInitTwo");
        if (result == OUTPUT_OK) {
            h.job = fields;
            h.variant = fields.continuous == 1 ? 1 : 0;
            h.state = h.variant == 1 ? 10 : 2;
            h.streamMode = -1;
        }
    }
    if (result != OUTPUT_OK) before.Expect(h.slot, "OutputInitTwo");
    ExpectOutstandingUnchanged(h);
}

// The status OutputInitPart must answer for an accepted call with a record.
int16_t ExpectedPageSetup(const Harness& h, const Fields& page, int* mode, int* linesPerBlock)
{
    *mode = rasterout::SelectColorMode(h.job.qualityCode, h.job.mediaCode, page.altBlack, page.monochrome, page.blackMix);
    if (*mode == 0) return OUTPUT_BAD_ARGUMENT;
    if (h.variant == 1 && h.fullSetupDone) {
        *linesPerBlock = h.linesPerBlock;
        return *mode == h.pageMode ? OUTPUT_OK : OUTPUT_BAD_ARGUMENT;
    }
    const rasterout::ColorModeLayout& layout = rasterout::ColorModeLayoutOf(static_cast<int16_t>(*mode));
    int widest = 0;
    for (int p = 0; p < layout.outputPlanes; ++p) {
        int depth = 0;
        if (*mode == rasterout::kSplitColorMode) {
            depth = 8 >> rasterout::SplitOutputShift(static_cast<int16_t>(p));
        } else {
            depth = rasterout::PlaneDepth(h.job.qualityCode, h.job.mediaCode, static_cast<int16_t>(p), page.monochrome,
                                          page.altBlack, page.blackMix);
        }
        if (depth != 1 && depth != 2 && depth != 4) return OUTPUT_BAD_ARGUMENT;
        const int bytes = (h.job.width * depth + 7) / 8;
        if (bytes > widest) widest = bytes;
    }
    *linesPerBlock = 1;
    if (page.resolution == 300 || page.continuous == 1 || h.variant == 1) {
        *linesPerBlock = 8;
    } else if (page.resolution == 600) {
        *linesPerBlock = 16;
    }
    if (*linesPerBlock * (widest + widest / 126 + 3) > rasterout::kMaxBlockPayload) return OUTPUT_BAD_ARGUMENT;
    return OUTPUT_OK;
}

// OutputInitPart with the job's record or another one from the input.
void DoInitPart(Harness& h, ByteReader& in, const CallFlags& flags)
{
    // Mostly the job's own record, so that pages print.
    const uint8_t same = in.Byte();
    Fields fields = h.job;
    if (same >= 0x40) fields = ReadFields(in);
    const Record record = rotest::MakeSettingsRecord(fields, same);
    void* nullHolder = nullptr;
    void** slot = SlotFor(h, flags, &nullHolder);
    const void* settings = flags.nullFirst ? nullptr : record.data();
    const Snapshot before = Snapshot::Take(h.slot);
    h.failAt = flags.failAt;
    const int64_t failures = rasterout::HeapTestingCounters().failures;
    ArmFailure(h);
    const int16_t result = OutputInitPart(slot, settings);
    const bool failed = DisarmFailure(h, failures);
    int mode = 0;
    int linesPerBlock = 0;
    if (slot != &h.slot || h.state == 0 || settings == nullptr) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputInitPart with a null argument");
    } else if (NextState(h.variant, h.state, Op::kInitPart) == 0) {
        ExpectOneOf(result, {OUTPUT_REFUSED}, "OutputInitPart out of order");
    } else {
        const int16_t expected = ExpectedPageSetup(h, fields, &mode, &linesPerBlock);
        if (failed) {
            ExpectOneOf(result, {OUTPUT_NO_MEMORY}, "OutputInitPart without memory");
        } else {
            ExpectOneOf(result, {expected}, "OutputInitPart");
        }
    }
    if (result == OUTPUT_OK) {
        if (h.variant == 0 || !h.fullSetupDone) {
            h.pageMode = mode;
            const rasterout::ColorModeLayout& layout = rasterout::ColorModeLayoutOf(static_cast<int16_t>(mode));
            h.inputPlanes = layout.inputPlanes;
            for (int p = 0; p < h.inputPlanes; ++p) {
                h.bits[p] = rasterout::PlaneDepth(h.job.qualityCode, h.job.mediaCode, static_cast<int16_t>(p),
                                                  fields.monochrome, fields.altBlack, fields.blackMix);
            }
            h.linesPerBlock = linesPerBlock;
        }
        h.fullSetupDone = true;
        h.streamMode = h.pageMode;
        h.lastLine = -1;
        h.state = NextState(h.variant, h.state, Op::kInitPart);
    } else {
        if (result != OUTPUT_NO_MEMORY && failed) Fail("OutputInitPart swallowed a failed allocation", result);
        before.Expect(h.slot, "OutputInitPart");
    }
    ExpectOutstandingUnchanged(h);
}

// OutputProduce, the producing call without a line.
void DoProduce(Harness& h, const CallFlags& flags)
{
    void* nullHolder = nullptr;
    void** slot = SlotFor(h, flags, &nullHolder);
    const Snapshot before = Snapshot::Take(h.slot);
    const int16_t result = OutputProduce(slot);
    if (slot != &h.slot || h.state == 0) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputProduce without a context");
    } else {
        const int next = NextState(h.variant, h.state, Op::kProduce);
        ExpectOneOf(result, {next != 0 ? int16_t{OUTPUT_OK} : int16_t{OUTPUT_REFUSED}}, "OutputProduce");
        if (result == OUTPUT_OK) h.state = next;
    }
    if (result != OUTPUT_OK) before.Expect(h.slot, "OutputProduce");
    ExpectOutstandingUnchanged(h);
}

// Reads a line number: mostly a little after the last one, sometimes far
// ahead, sometimes any value at all.
int32_t ReadLineNumber(Harness& h, ByteReader& in)
{
    const uint8_t how = in.Byte();
    int64_t number = 0;
    if (how < 0x80) {
        number = h.lastLine + 1 + how % 32;
    } else if (how < 0xC0) {
        number = h.lastLine + 1 + static_cast<int64_t>(static_cast<uint16_t>(in.Int16())) * h.linesPerBlock;
    } else if (how < 0xE0) {
        // Around the largest gap one call may carry.
        number = (int64_t{116} * 32767 + (how & 7) - 4) * h.linesPerBlock + ((how >> 3) & 3);
    } else {
        return in.Int32();
    }
    return number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

// Builds a line whose planes the input describes, with buffers sized by the
// host contract for the planes' depths.
HostLine ReadLine(Harness& h, ByteReader& in, int32_t number)
{
    HostLine host;
    const bool known = h.inputPlanes > 0;
    const int planes = known ? h.inputPlanes : 1 + in.Byte() % OUTPUT_MAX_INPUT_PLANES;
    const std::size_t bytes = offsetof(RasterLine, planes) + static_cast<std::size_t>(planes) * sizeof(PlaneLine);
    host.storage = std::make_unique<uint8_t[]>(bytes);
    host.line = reinterpret_cast<RasterLine*>(host.storage.get());
    host.line->line = number;
    const int width = h.job.width >= 1 ? h.job.width : 64;
    for (int i = 0; i < planes; ++i) {
        const uint8_t kind = in.Byte();
        const int bits = known ? h.bits[i] : 4;
        bool null = false;
        int32_t start = 0;
        int32_t end = width;
        int32_t endBlank = 0;
        switch (kind % 8) {
        case 0: null = true; break;
        case 1: start = end = in.Byte(); break;
        case 2: break;  // the whole line
        case 3:
        case 4:
        case 5:
            end = width - in.Byte() % width;
            start = in.Byte() % (end + 1);
            endBlank = in.Byte() % (end - start + 1);
            break;
        case 6:
            start = in.Int16();
            end = in.Int16();
            endBlank = in.Int16();
            break;
        default:
            switch (in.Byte() % 4) {
            case 0: end = width + 1; break;
            case 1: start = -1; break;
            case 2: endBlank = -1; break;
            default: start = end - endBlank + 1; break;
            }
            break;
        }
        PlaneLine& plane = host.line->planes[i];
        plane.start = static_cast<int16_t>(start);
        plane.end = static_cast<int16_t>(end);
        plane.endBlank = static_cast<int16_t>(endBlank);
        // The int16 fields decide what the module sees.
        start = plane.start;
        end = plane.end;
        endBlank = plane.endBlank;
        const bool hasData = !null && start != end;
        const bool valid = !hasData || (start >= 0 && endBlank >= 0 && start <= end - endBlank && end <= width);
        std::size_t size = 0;
        if (hasData && valid) {
            const int32_t validEnd = end - endBlank;
            size = validEnd > 0 ? static_cast<std::size_t>((validEnd - 1) * bits / 8 + 1) : 0;
        } else if (hasData) {
            size = in.Byte() % 4;
        }
        if (i < h.inputPlanes || !known) host.valid = host.valid && valid;
        host.buffers.emplace_back(null ? nullptr : new uint8_t[size]);
        host.sizes.push_back(null ? 0 : size);
        plane.pixels = host.buffers.back().get();
        if (!null) FillPixels(in, kind / 8 % 4, plane.pixels, size);
    }
    return host;
}

// Value of pixel `pixel` at `bits` bits per pixel, first pixel in the high bits.
int PixelAt(const uint8_t* bytes, int bits, int32_t pixel)
{
    const int perByte = 8 / bits;
    return (bytes[pixel / perByte] >> (8 - bits * (pixel % perByte + 1))) & ((1 << bits) - 1);
}

// Aborts when a pixel inside a plane's valid span changed its value.
void ExpectValidSpansKept(const Harness& h, const HostLine& host, const std::vector<Bytes>& before)
{
    for (std::size_t i = 0; i < host.buffers.size(); ++i) {
        const PlaneLine& plane = host.line->planes[i];
        if (plane.pixels == nullptr || plane.start == plane.end) continue;
        const int bits = h.bits[i];
        for (int32_t p = plane.start; p < plane.end - plane.endBlank; ++p) {
            if (PixelAt(plane.pixels, bits, p) != PixelAt(before[i].data(), bits, p)) {
                Fail("color mode 7 changed a pixel inside the valid span", static_cast<int64_t>(i), p);
            }
        }
    }
}

// OutputProduceTwo with a line from the input.
void DoProduceTwo(Harness& h, ByteReader& in, const CallFlags& flags)
{
    const int32_t number = ReadLineNumber(h, in);
    HostLine host = ReadLine(h, in, number);
    void* nullHolder = nullptr;
    void** slot = SlotFor(h, flags, &nullHolder);
    OutputList sentinel{};
    OutputList* list = &sentinel;
    RasterLine* line = flags.nullFirst ? nullptr : host.line;
    OutputList** out = flags.nullSecond ? nullptr : &list;
    const Snapshot before = Snapshot::Take(h.slot);
    const std::vector<Bytes> pixelsBefore = host.Pixels();
    const Bytes recordBefore = host.RecordBytes();
    h.failAt = flags.failAt;
    const int64_t failures = rasterout::HeapTestingCounters().failures;
    ArmFailure(h);
    const int16_t result = OutputProduceTwo(slot, line, out);
    const bool failed = DisarmFailure(h, failures);
    if (slot != &h.slot || h.state == 0 || line == nullptr || out == nullptr) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputProduceTwo with a null argument");
    } else if (NextState(h.variant, h.state, Op::kProduce) == 0) {
        ExpectOneOf(result, {OUTPUT_REFUSED}, "OutputProduceTwo out of order");
    } else if (!host.valid || number < 0 || number <= h.lastLine) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputProduceTwo with a bad line");
    } else if (failed) {
        ExpectOneOf(result, {OUTPUT_NO_MEMORY}, "OutputProduceTwo without memory");
    } else if (number / h.linesPerBlock < kSafeBlocks) {
        ExpectOneOf(result, {OUTPUT_OK}, "OutputProduceTwo");
    } else {
        ExpectOneOf(result, {OUTPUT_OK, OUTPUT_BAD_ARGUMENT}, "OutputProduceTwo far down the page");
    }
    if (host.RecordBytes() != recordBefore) Fail("OutputProduceTwo changed the host's line record", result);
    if (result == OUTPUT_OK) {
        if (list == &sentinel) Fail("OutputProduceTwo returned no list");
        TakeList(h, list, &host);
        h.lastLine = number;
        h.state = NextState(h.variant, h.state, Op::kProduce);
        // Only color mode 7 rewrites the host's bytes, and only outside
        // the valid span or where it holds no ink.
        if (h.pageMode != rasterout::kSplitColorMode && host.Pixels() != pixelsBefore) {
            Fail("the module wrote into the host's pixels");
        }
        if (h.pageMode == rasterout::kSplitColorMode) ExpectValidSpansKept(h, host, pixelsBefore);
    } else {
        if (list != &sentinel) Fail("a refused OutputProduceTwo changed the caller's list pointer", result);
        if (host.Pixels() != pixelsBefore) Fail("a refused OutputProduceTwo changed the host's pixels", result);
        if (result != OUTPUT_NO_MEMORY && failed) Fail("OutputProduceTwo swallowed a failed allocation", result);
        before.Expect(h.slot, "OutputProduceTwo");
        ExpectOutstandingUnchanged(h);
    }
}

// OutputComplete; a page (or continuous job) that ends is decoded.
void DoComplete(Harness& h, const CallFlags& flags)
{
    void* nullHolder = nullptr;
    void** slot = SlotFor(h, flags, &nullHolder);
    const Snapshot before = Snapshot::Take(h.slot);
    if (slot == &h.slot) ExpectOutstandingUnchanged(h);
    const int16_t result = OutputComplete(slot);
    if (slot != &h.slot || h.state == 0) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputComplete without a context");
        return;
    }
    const int next = NextState(h.variant, h.state, Op::kComplete);
    ExpectOneOf(result, {next != 0 ? int16_t{OUTPUT_OK} : int16_t{OUTPUT_REFUSED}}, "OutputComplete");
    if (result != OUTPUT_OK) {
        before.Expect(h.slot, "OutputComplete");
        return;
    }
    const int from = h.state;
    h.state = next;
    h.outstanding = false;
    // A page of a normal job, or a whole continuous job, has ended.
    if ((h.variant == 0 && from == 7) || (h.variant == 1 && from == 16)) {
        DecodeCollected(h);
        if (h.variant == 0) h.inputPlanes = 0;
    }
    if (h.variant == 1 && from == 15) h.lastLine = -1;
}

// A page length: mostly near the lines submitted, sometimes any value.
int32_t ReadPageLines(Harness& h, ByteReader& in)
{
    const uint8_t how = in.Byte();
    if (how < 0x80) {
        const int64_t near = h.lastLine + 1 + how - 0x40;
        return static_cast<int32_t>(near > INT32_MAX ? INT32_MAX : near);
    }
    if (how < 0xF0) return static_cast<uint16_t>(in.Int16());
    return in.Int32();
}

// OutputFlush, or OutputFormFeed with a page length from the input.
void DoPageEnd(Harness& h, ByteReader& in, const CallFlags& flags, bool formFeed)
{
    const int32_t pageLines = formFeed ? ReadPageLines(h, in) : 0;
    void* nullHolder = nullptr;
    void** slot = SlotFor(h, flags, &nullHolder);
    OutputList sentinel{};
    OutputList* list = &sentinel;
    OutputList** out = flags.nullSecond || flags.nullFirst ? nullptr : &list;
    const Snapshot before = Snapshot::Take(h.slot);
    h.failAt = flags.failAt;
    const int64_t failures = rasterout::HeapTestingCounters().failures;
    ArmFailure(h);
    const int16_t result = formFeed ? OutputFormFeed(slot, out, pageLines) : OutputFlush(slot, out);
    const bool failed = DisarmFailure(h, failures);
    const char* name = formFeed ? "OutputFormFeed" : "OutputFlush";
    const Op op = formFeed ? Op::kFormFeed : Op::kFlush;
    if (slot != &h.slot || h.state == 0 || out == nullptr) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, name);
    } else if (formFeed && h.variant == 0) {
        ExpectOneOf(result, {OUTPUT_WRONG_STATE}, "OutputFormFeed in a normal job");
    } else if (NextState(h.variant, h.state, op) == 0) {
        ExpectOneOf(result, {OUTPUT_REFUSED}, name);
    } else if (formFeed && pageLines < 1) {
        ExpectOneOf(result, {OUTPUT_BAD_ARGUMENT}, "OutputFormFeed with no page length");
    } else {
        ExpectOneOf(result, {failed ? int16_t{OUTPUT_NO_MEMORY} : int16_t{OUTPUT_OK}}, name);
    }
    if (result == OUTPUT_OK) {
        if (list == &sentinel) Fail("page end returned no list");
        TakeList(h, list, nullptr);
        h.state = NextState(h.variant, h.state, op);
    } else {
        if (list != &sentinel) Fail("a refused page end changed the caller's list pointer", result);
        if (result != OUTPUT_NO_MEMORY && failed) Fail("page end swallowed a failed allocation", result);
        before.Expect(h.slot, name);
        ExpectOutstandingUnchanged(h);
    }
}

}  // namespace

int FuzzExports(const uint8_t* data, std::size_t size)
{
    rasterout::HeapTestingReset();
    ByteReader in(data, size);
    Harness h;
    for (int call = 0; call < kMaxCalls && !in.AtEnd(); ++call) {
        const uint8_t op = in.Byte();
        const CallFlags flags = ReadFlags(in);
        switch (op % 16) {
        case 0: DoOpen(h, flags); break;
        case 1:
            if (OutputInit() != OUTPUT_BAD_ARGUMENT) Fail("OutputInit is not inert");
            break;
        case 2:
            if (flags.nullSlot) {
                OutputClose(nullptr);
            } else if (flags.nullContext) {
                void* none = nullptr;
                OutputClose(&none);
            } else {
                CloseContext(h);
            }
            break;
        case 3: DoInitTwo(h, in, flags); break;
        case 4:
        case 5: DoInitPart(h, in, flags); break;
        case 6: DoProduce(h, flags); break;
        case 7:
        case 8:
        case 9:
        case 10: DoProduceTwo(h, in, flags); break;
        case 11:
        case 12: DoComplete(h, flags); break;
        case 13: DoPageEnd(h, in, flags, false); break;
        case 14: DoPageEnd(h, in, flags, true); break;
        default:
            // Close in the middle and open again.
            CloseContext(h);
            DoOpen(h, CallFlags{});
            break;
        }
        ExpectState(h);
    }
    CloseContext(h);
    return 0;
}

}  // namespace rasterout_fuzz

#ifndef RASTEROUT_FUZZ_REPLAY
// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return rasterout_fuzz::FuzzExports(data, size);
}
#endif
