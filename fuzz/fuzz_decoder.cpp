// Fuzzing harness of the stream decoder: arbitrary bytes must be accepted
// or rejected with an offset inside the input, the same way with and
// without an output record, and within the decoder's memory bound.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "decode/stream_decoder.h"
#include "harnesses.h"

namespace rasterout_fuzz {
namespace {

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what, int64_t a = 0, int64_t b = 0)
{
    std::fprintf(stderr, "fuzz_decoder: %s (%" PRId64 ", %" PRId64 ")\n", what, a, b);
    std::abort();
}

}  // namespace

int FuzzDecoder(const uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the options: a color mode (-1, 1 to 7, or an
    // unknown one) and whether the job is continuous.
    const uint8_t choice = data[0];
    rasterout::decode::DecodeOptions options;
    const int mode = choice & 0x0F;
    options.colorMode = mode == 0 ? -1 : mode <= 7 ? mode : mode - 8;
    options.continuous = (choice & 0x10) != 0;
    const uint8_t* stream = data + 1;
    const std::size_t length = size - 1;

    rasterout::decode::DecodedStream decoded;
    rasterout::decode::DecodeError error;
    const bool valid = rasterout::decode::DecodeStream(stream, length, options, &decoded, &error);
    if (rasterout::decode::DecodeStream(stream, length, options, nullptr, nullptr) != valid) {
        Fail("validation alone disagrees with decoding");
    }
    if (!valid && error.offset > length) Fail("error offset past the input", static_cast<int64_t>(error.offset));
    if (!valid && error.expected.empty()) Fail("error without a description");
    if (options.colorMode == 0 && valid && length > 0) Fail("an unknown color mode was accepted");

    // A two-byte repeat code expands to at most 128 bytes.  On an error the
    // output holds what was decoded up to there, possibly a block set that
    // never completed.
    int64_t decodedBytes = 0;
    for (const rasterout::decode::DecodedPage& page : decoded.pages) {
        if (page.linesPerBlock != 1 && page.linesPerBlock != 8 && page.linesPerBlock != 16) {
            Fail("page with odd lines per block", page.linesPerBlock);
        }
        for (const rasterout::decode::DecodedPlane& plane : page.planes) {
            decodedBytes += plane.decodedBytes;
            for (const auto& [line, bytes] : plane.lines) {
                if (valid && (line < 0 || line >= page.extentLines)) Fail("line outside the page's extent", line, page.extentLines);
                if (bytes.size() > rasterout::decode::kMaxLineBytes) Fail("line too long");
            }
        }
    }
    if (decodedBytes > 64 * static_cast<int64_t>(length)) Fail("decoded more than the bound", decodedBytes);
    return 0;
}

}  // namespace rasterout_fuzz

#ifndef RASTEROUT_FUZZ_REPLAY
// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return rasterout_fuzz::FuzzDecoder(data, size);
}
#endif
