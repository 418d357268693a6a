// The run-length coder.  It walks the source once as maximal runs of equal
// bytes; only one literal is open at a time, and it grows in place.
#include <cstring>

#include "raster/run_length.h"

namespace rasterout {
namespace {

constexpr int kMaxLiteral = 128;
constexpr int kMaxRepeat = 128;

// Length of the run of bytes equal to source[from], from `from` up to `end`.
inline int32_t RunLength(const uint8_t* source, int32_t from, int32_t end)
{
    const uint8_t value = source[from];
    int32_t to = from + 1;
    if (to < end && source[to] == value) {
        // Long runs are compared eight bytes at a time.
        const uint64_t pattern = 0x0101010101010101ull * value;
        while (to + 8 <= end) {
            uint64_t word;
            std::memcpy(&word, source + to, sizeof word);
            if (word != pattern) break;
            to += 8;
        }
    }
    while (to < end && source[to] == value) ++to;
    return to - from;
}

}  // namespace

int16_t PackRuns(uint8_t* destination, const uint8_t* source, int16_t count)
{
    uint8_t* out = destination;
    uint8_t* literal = nullptr;  // header of the open literal, if any
    const int32_t end = count;
    int32_t at = 0;
    while (at < end) {
        const uint8_t value = source[at];
        int32_t run = RunLength(source, at, end);
        at += run;
        if (literal != nullptr) {
            const int held = *literal + 1;
            if (run == 1) {
                *literal = static_cast<uint8_t>(held);
                *out++ = value;
                if (held + 1 == kMaxLiteral) literal = nullptr;
                continue;
            }
            if (run == 2) {
                if (held <= 125) {
                    *literal = static_cast<uint8_t>(held + 1);
                    *out++ = value;
                    *out++ = value;
                } else {
                    literal = out;
                    *out++ = 0x01;
                    *out++ = value;
                    *out++ = value;
                }
                continue;
            }
            literal = nullptr;
        }
        while (run > kMaxRepeat) {
            *out++ = 0x81;
            *out++ = value;
            run -= kMaxRepeat;
        }
        if (run == 1) {
            literal = out;
            *out++ = 0x00;
            *out++ = value;
        } else {
            *out++ = static_cast<uint8_t>(1 - run);
            *out++ = value;
        }
    }
    return static_cast<int16_t>(out - destination);
}

}  // namespace rasterout
