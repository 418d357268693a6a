// Ink searches over whole bytes and single pixels.
#include "raster/ink_range.h"

#include <cstring>

namespace rasterout {
namespace {

// Reads eight bytes, whatever their alignment.
inline uint64_t LoadWord(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Value of pixel `pixel` at `bits` bits per pixel, first pixel in the high bits.
inline int PixelAt(const uint8_t* bytes, int bits, int32_t pixel)
{
    const int perByte = 8 / bits;
    const int shift = 8 - bits * (pixel % perByte + 1);
    return (bytes[pixel / perByte] >> shift) & ((1 << bits) - 1);
}

}  // namespace

int16_t FindInkBytes(const uint8_t* bytes, int32_t from, int32_t to, int32_t* firstByte, int32_t* lastByte)
{
    *firstByte = 0;
    *lastByte = 0;
    int32_t first = from;
    while (first + 8 <= to + 1 && LoadWord(bytes + first) == 0) first += 8;
    while (first <= to && bytes[first] == 0) ++first;
    if (first > to) return 1;
    int32_t last = to;
    while (last - 7 > first && LoadWord(bytes + last - 7) == 0) last -= 8;
    while (bytes[last] == 0) --last;
    *firstByte = first;
    *lastByte = last;
    return -2;
}

int16_t FindInkRange(const PlaneLine& view, int16_t shift, int32_t* firstByte, int32_t* lastByte)
{
    *firstByte = 0;
    *lastByte = 0;
    if (view.pixels == nullptr || view.start == view.end) return 1;
    const int32_t from = static_cast<int32_t>(view.start) >> shift;
    const int32_t to = (static_cast<int32_t>(view.end) - view.endBlank - 1) >> shift;
    if (from > to) return 1;
    return FindInkBytes(view.pixels, from, to, firstByte, lastByte);
}

int16_t ScanPixelRange(const uint8_t* bytes, int16_t bitsPerPixel, int16_t* start, int16_t* count)
{
    if (bytes == nullptr || start == nullptr || count == nullptr) return -1;
    if (bitsPerPixel <= 0 || bitsPerPixel > 8 || 8 % bitsPerPixel != 0) return -1;
    if (*start < 0 || *count < 0 || static_cast<int32_t>(*start) + *count > 32767) return -1;
    if (*count == 0) return 0;
    const int bits = bitsPerPixel;
    const int perByte = 8 / bits;
    const int32_t end = static_cast<int32_t>(*start) + *count;  // one past the span
    int32_t first = *start;
    while (first < end) {
        // Whole zero bytes inside the span are passed over a byte at a time.
        if (first % perByte == 0 && first + perByte <= end && bytes[first / perByte] == 0) {
            first += perByte;
            continue;
        }
        if (PixelAt(bytes, bits, first) != 0) break;
        ++first;
    }
    if (first >= end) {
        *count = 0;
        return 0;
    }
    int32_t last = end - 1;
    while (last > first) {
        if ((last + 1) % perByte == 0 && last + 1 - perByte >= first && bytes[last / perByte] == 0) {
            last -= perByte;
            continue;
        }
        if (PixelAt(bytes, bits, last) != 0) break;
        --last;
    }
    *start = static_cast<int16_t>(first);
    *count = static_cast<int16_t>(last - first + 1);
    return 0;
}

int16_t ClipEdges(const uint8_t* bytes, int16_t bitsPerPixel, int16_t* start, int16_t* count, uint8_t* edges)
{
    if (start == nullptr || count == nullptr || edges == nullptr) return -1;
    edges[0] = 0;
    edges[1] = 0;
    if (ScanPixelRange(bytes, bitsPerPixel, start, count) != 0) return -1;
    if (*count == 0) {
        *start = 0;
        return 0;
    }
    const int bits = bitsPerPixel;
    const int perByte = 8 / bits;
    const int32_t first = *start;
    const int32_t end = first + *count;
    int32_t wholeBytes = end / perByte - first / perByte - 1;
    edges[0] = bytes[first / perByte];
    if (first % perByte != 0) edges[0] = static_cast<uint8_t>(edges[0] & (0xFF >> (bits * (first % perByte))));
    if (end % perByte != 0) {
        edges[1] = static_cast<uint8_t>(bytes[end / perByte] & (0xFF << (8 - bits * (end % perByte))));
    }
    if (wholeBytes < 0) {
        edges[0] = static_cast<uint8_t>(edges[0] & edges[1]);
        edges[1] = 0;
        wholeBytes = 0;
    }
    *start = static_cast<int16_t>(first / perByte);
    *count = static_cast<int16_t>(wholeBytes);
    return 0;
}

void ZeroFill(uint8_t* bytes, int32_t count)
{
    if (bytes == nullptr || count < 1) return;
    std::memset(bytes, 0, static_cast<std::size_t>(count));
}

}  // namespace rasterout
