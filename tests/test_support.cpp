// Helpers shared by the unit tests.
#include "test_support.h"

#include <cstdio>
#include <sstream>

namespace rotest {

// Starts from a record of `filler` bytes and stores each field as two little-endian bytes at its
// offset. For example, a width of 64 becomes 40 00 and -1 becomes FF FF.
std::array<uint8_t, OUTPUT_SETTINGS_SIZE> MakeSettingsRecord(const Settings& settings, uint8_t filler)
{
    std::array<uint8_t, OUTPUT_SETTINGS_SIZE> record;
    record.fill(filler);
    // The value is cast to uint16_t before the shift so that a negative value gives its
    // two's-complement high byte. For example, -2 gives FE FF.
    auto put = [&record](int offset, int16_t value) {
        record[static_cast<std::size_t>(offset)] = static_cast<uint8_t>(value & 0xFF);
        record[static_cast<std::size_t>(offset) + 1] = static_cast<uint8_t>((static_cast<uint16_t>(value) >> 8) & 0xFF);
    };
    put(OUTPUT_SETTINGS_MEDIA_CODE, settings.mediaCode);
    put(OUTPUT_SETTINGS_RESERVED_CODE, settings.reservedCode);
    put(OUTPUT_SETTINGS_MONOCHROME, settings.monochrome);
    put(OUTPUT_SETTINGS_RESOLUTION, settings.resolution);
    put(OUTPUT_SETTINGS_CONTINUOUS, settings.continuous);
    put(OUTPUT_SETTINGS_QUALITY_CODE, settings.qualityCode);
    put(OUTPUT_SETTINGS_ALT_BLACK, settings.altBlack);
    put(OUTPUT_SETTINGS_BLACK_MIX, settings.blackMix);
    put(OUTPUT_SETTINGS_WIDTH, settings.width);
    return record;
}

Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    return bytes;
}

std::string ToHex(const Bytes& bytes)
{
    std::string text;
    // Two hex digits and the terminator fit in four chars.
    char buffer[4];
    for (uint8_t byte : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", byte);
        // The space goes only between bytes, so the text has no leading or trailing space.
        if (!text.empty()) text += ' ';
        text += buffer;
    }
    return text;
}

std::vector<Bytes> EntriesOf(const OutputList* list)
{
    std::vector<Bytes> entries;
    // `list` must not be null; each of its `count` entries is copied by its own length.
    for (int i = 0; i < list->count; ++i) {
        const OutputEntry& entry = list->entryArray[i];
        entries.emplace_back(entry.data, entry.data + entry.length);
    }
    return entries;
}

Bytes StreamOf(const OutputList* list)
{
    Bytes stream;
    for (const Bytes& entry : EntriesOf(list)) stream.insert(stream.end(), entry.begin(), entry.end());
    return stream;
}

bool Job::Start(const Settings& settings)
{
    const auto record = MakeSettingsRecord(settings);
    // Because && short-circuits, InitPage runs only once OutputInitTwo has returned OUTPUT_OK. It
    // builds the same record again from the same settings.
    return OutputInitTwo(&slot, record.data(), OUTPUT_SETTINGS_SIZE) == OUTPUT_OK && InitPage(settings) == OUTPUT_OK;
}

int16_t Job::InitPage(const Settings& settings)
{
    const auto record = MakeSettingsRecord(settings);
    return OutputInitPart(&slot, record.data());
}

// Appends a list's bytes to a stream and completes the call.
static int16_t SendAndComplete(void** slot, int16_t result, OutputList* list, Bytes* stream)
{
    // On a failed call the list is not read and OutputComplete is not called. With a null `stream`
    // the bytes are dropped, but the call is still completed.
    if (result != OUTPUT_OK) return result;
    if (stream != nullptr) {
        const Bytes bytes = StreamOf(list);
        stream->insert(stream->end(), bytes.begin(), bytes.end());
    }
    return OutputComplete(slot);
}

int16_t Job::Produce(RasterLine* line, Bytes* stream)
{
    // `lastList` holds only the list of the latest call; each call overwrites it.
    const int16_t result = OutputProduceTwo(&slot, line, &lastList);
    return SendAndComplete(&slot, result, lastList, stream);
}

int16_t Job::Flush(Bytes* stream)
{
    const int16_t result = OutputFlush(&slot, &lastList);
    return SendAndComplete(&slot, result, lastList, stream);
}

int16_t Job::FormFeed(int32_t pageLines, Bytes* stream)
{
    const int16_t result = OutputFormFeed(&slot, &lastList, pageLines);
    return SendAndComplete(&slot, result, lastList, stream);
}

HostPlane RandomPlane(std::mt19937& random, int width, int shift, bool clean)
{
    HostPlane plane;
    // Both ends are drawn from 0 to `width` inclusive and swapped into order. `endBlank` then lies
    // in 0 to end - start, and is 0 for an empty span.
    std::uniform_int_distribution<int> pick(0, width);
    int start = pick(random);
    int end = pick(random);
    if (start > end) std::swap(start, end);
    const int endBlank = end > start ? static_cast<int>(random() % static_cast<unsigned>(end - start + 1)) : 0;
    plane.start = static_cast<int16_t>(start);
    plane.end = static_cast<int16_t>(end);
    plane.endBlank = static_cast<int16_t>(endBlank);
    // Bits per pixel are 4, 2 or 1 for shift 1, 2 or 3. The byte count rounds up: 10 pixels at 2
    // bits take 20 bits, which is 3 bytes.
    const int bits = 8 >> shift;
    plane.pixels.resize(static_cast<std::size_t>((width * bits + 7) / 8));
    // About a third of the bytes are zero; the rest are random.
    for (uint8_t& byte : plane.pixels) byte = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());
    if (clean) {
        for (int p = 0; p < width; ++p) {
            // The kept span is start up to, but not including, end - endBlank.
            if (p >= start && p < end - endBlank) continue;
            // Pixels are packed from the high bits down. At 2 bits, pixel 5 sits in byte 1 at
            // shift 8 - 2*2 = 4, so mask 0x30 is cleared.
            const int shiftInByte = 8 - bits * (p % (8 / bits) + 1);
            plane.pixels[static_cast<std::size_t>(p * bits / 8)] &=
                static_cast<uint8_t>(~(((1 << bits) - 1) << shiftInByte));
        }
    }
    return plane;
}

RasterLine MakeLine(int32_t number, std::vector<HostPlane>& planes)
{
    RasterLine line{};
    line.line = number;
    // Planes past OUTPUT_MAX_INPUT_PLANES are left out, and unused slots stay zeroed. The pointers
    // lead into `planes`, which must outlive the line and not be resized.
    for (std::size_t i = 0; i < planes.size() && i < OUTPUT_MAX_INPUT_PLANES; ++i) {
        HostPlane& plane = planes[i];
        line.planes[i].pixels = plane.null ? nullptr : plane.pixels.data();
        line.planes[i].start = plane.start;
        line.planes[i].end = plane.end;
        line.planes[i].endBlank = plane.endBlank;
    }
    return line;
}

}  // namespace rotest
