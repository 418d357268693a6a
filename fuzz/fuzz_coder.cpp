// Fuzzing harness of the run-length coder.  PackRuns, on every code path
// the processor runs, must code exactly as the byte-at-a-time reference
// coder, stay within its size bound (its destination is allocated to the
// bound, so a write past it is caught) and decode back to the source;
// EncodeLine must append a line that decodes to the plane's bytes up to its
// last inked byte, code its inked bytes as the reference coder does, and
// raise the block length.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/stream_decoder.h"
#include "harnesses.h"
#include "raster/run_length.h"
#include "reference_coder.h"

namespace rasterout_fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kMaxLine = 32767;

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what, int64_t a = 0, int64_t b = 0)
{
    std::fprintf(stderr, "fuzz_coder: %s (%" PRId64 ", %" PRId64 ")\n", what, a, b);
    std::abort();
}

// The line to code: the input bytes as they are, or read as pairs of a byte
// and a run length so that long runs and run boundaries are common.
Bytes MakeLine(const uint8_t* data, std::size_t size, bool runs)
{
    Bytes line;
    if (!runs) {
        line.assign(data, data + std::min<std::size_t>(size, kMaxLine));
        return line;
    }
    for (std::size_t i = 0; i + 1 < size && line.size() < kMaxLine; i += 2) {
        const std::size_t count = std::min<std::size_t>(data[i + 1] % 160 + 1, kMaxLine - line.size());
        line.insert(line.end(), count, data[i]);
    }
    return line;
}

// PackRuns against the reference coder and the plain decoder.
void CheckPackRuns(const Bytes& line)
{
    const int count = static_cast<int>(line.size());
    // Exactly as long as the data, so that reading past it is caught.
    std::unique_ptr<uint8_t[]> source(new uint8_t[line.size()]);
    if (!line.empty()) std::memcpy(source.get(), line.data(), line.size());
    const std::size_t bound = static_cast<std::size_t>(count + count / 126 + 1);
    std::unique_ptr<uint8_t[]> codes(new uint8_t[bound]);
    const std::size_t size = rasterout::PackRuns(codes.get(), source.get(), line.size());
    if (size > bound) Fail("codes past the bound", static_cast<int64_t>(size), count);
    const Bytes packed(codes.get(), codes.get() + size);
    if (packed != rotest::ReferencePackRuns(line.data(), count)) Fail("codes differ from the reference coder", count);
    Bytes unpacked;
    if (!rotest::UnpackRuns(packed.data(), packed.size(), &unpacked) || unpacked != line) {
        Fail("codes do not decode to the source", count);
    }
    // Every other code path this processor runs codes the same bytes, within
    // a destination of exactly the bound.
    for (int16_t path = rasterout::kSimdBaseline + 1; path <= rasterout::DetectSimdPath(); ++path) {
        std::unique_ptr<uint8_t[]> pathCodes(new uint8_t[bound]);
        const std::size_t pathSize = rasterout::PackRunsOn(path, pathCodes.get(), source.get(), line.size());
        const bool same =
            pathSize == size && (packed.empty() || std::memcmp(pathCodes.get(), packed.data(), packed.size()) == 0);
        if (!same) {
            Fail("another code path codes differently", path, count);
        }
    }
}

// EncodeLine into a block with room for exactly one worst-case line.
void CheckEncodeLine(const Bytes& line, int32_t lengthBefore)
{
    const int32_t count = static_cast<int32_t>(line.size());
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[line.size() + 1]);
    if (!line.empty()) std::memcpy(pixels.get(), line.data(), line.size());
    pixels[line.size()] = 0;
    rasterout::LineState state{0, 0, 0, 0, 0, rasterout::kBlankLine};
    const auto first = std::find_if(line.begin(), line.end(), [](uint8_t b) { return b != 0; });
    if (first != line.end()) {
        const auto last = std::find_if(line.rbegin(), line.rend(), [](uint8_t b) { return b != 0; });
        state.firstByte = static_cast<int32_t>(first - line.begin());
        state.lastByte = static_cast<int32_t>(line.rend() - last) - 1;
        state.inkFlag = rasterout::kInkedLine;
    }
    const int32_t worst = count + count / 126 + 3;
    const std::size_t capacity = static_cast<std::size_t>(rasterout::kBlockHeaderBytes + worst);
    std::unique_ptr<uint8_t[]> storage(new uint8_t[capacity]);
    storage[0] = 0x1B;
    storage[1] = 0x28;
    storage[2] = 0x46;
    storage[3] = static_cast<uint8_t>(lengthBefore & 0xFF);
    storage[4] = static_cast<uint8_t>(lengthBefore >> 8);
    rasterout::BufferChunk block{};
    block.storage = block.start = storage.get();
    block.cursor = block.start + rasterout::kBlockHeaderBytes;
    block.capacity = static_cast<int32_t>(capacity);
    rasterout::EncodeLine(state, &block, pixels.get());

    const int64_t written = block.cursor - (block.start + rasterout::kBlockHeaderBytes);
    if (written < 1 || written > worst) Fail("coded line outside its bound", written, worst);
    if (rasterout::BlockPayloadLength(&block) != ((lengthBefore + written) & 0xFFFF)) {
        Fail("block length not raised by the coded line", rasterout::BlockPayloadLength(&block), lengthBefore);
    }
    Bytes decoded;
    std::size_t consumed = 0;
    if (!rasterout::decode::UnpackRunLengthLine(block.start + rasterout::kBlockHeaderBytes,
                                                static_cast<std::size_t>(written), &decoded, &consumed, nullptr) ||
        static_cast<int64_t>(consumed) != written) {
        Fail("coded line does not decode", written);
    }
    const Bytes expected = state.inkFlag == rasterout::kBlankLine
                               ? Bytes()
                               : Bytes(line.begin(), line.begin() + state.lastByte + 1);
    if (decoded != expected) Fail("coded line decodes to other bytes", static_cast<int64_t>(decoded.size()));
    if (state.inkFlag == rasterout::kBlankLine) return;
    // After the repeat codes of the leading zeros (two bytes per 128 or
    // part of it) come the inked bytes, coded as the reference coder does.
    const int64_t zeroCodes = 2 * ((state.firstByte + 127) / 128);
    const uint8_t* inked = block.start + rasterout::kBlockHeaderBytes + zeroCodes;
    const Bytes reference = rotest::ReferencePackRuns(line.data() + state.firstByte, state.lastByte - state.firstByte + 1);
    if (written != zeroCodes + static_cast<int64_t>(reference.size()) + 1 ||
        !std::equal(reference.begin(), reference.end(), inked)) {
        Fail("coded line differs from the reference coder", written, zeroCodes);
    }
}

}  // namespace

int FuzzCoder(const uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const bool runs = (data[0] & 1) != 0;
    const int32_t lengthBefore = data[1] | (data[2] << 8);
    const Bytes line = MakeLine(data + 3, size - 3, runs);
    CheckPackRuns(line);
    CheckEncodeLine(line, lengthBefore);
    return 0;
}

}  // namespace rasterout_fuzz

#ifndef RASTEROUT_FUZZ_REPLAY
// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return rasterout_fuzz::FuzzCoder(data, size);
}
#endif
