// Shared helpers of the unit tests: settings records, byte strings and a
// small job driver over the exports.
#ifndef RASTEROUT_TESTS_TEST_SUPPORT_H
#define RASTEROUT_TESTS_TEST_SUPPORT_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "context/output_context.h"
#include "rasterout/rasterout.h"

namespace rotest {

using Bytes = std::vector<uint8_t>;

// The settings fields the module reads, with printable defaults (color mode 3,
// 1 bit per pixel, 8 lines per block).
struct Settings {
    int16_t mediaCode = 0;
    int16_t qualityCode = 15;
    int16_t monochrome = 0;
    int16_t resolution = 300;
    int16_t continuous = 0;
    int16_t altBlack = 0;
    int16_t blackMix = 0;
    int16_t width = 64;
    int16_t reservedCode = 0;
};

// Builds the host's 389-byte settings record; every byte the module does not
// read holds `filler`.
std::array<uint8_t, OUTPUT_SETTINGS_SIZE> MakeSettingsRecord(const Settings& settings, uint8_t filler = 0);

// Parses "1B 28 46 00 00" into bytes.
Bytes Hex(const std::string& text);

// Formats bytes as "1B 28 46" for failure messages.
std::string ToHex(const Bytes& bytes);

// The bytes of each entry of a list.
std::vector<Bytes> EntriesOf(const OutputList* list);

// The concatenated bytes of a list.
Bytes StreamOf(const OutputList* list);

// The context behind a slot, for looking at its state.
inline rasterout::OutputContext* ContextOf(void* slot)
{
    return static_cast<rasterout::OutputContext*>(slot);
}

// A job opened on construction and closed on destruction.
struct Job {
    void* slot = nullptr;
    Job() { OutputOpen(&slot); }
    ~Job() { OutputClose(&slot); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    rasterout::OutputContext* context() const { return ContextOf(slot); }
    // OutputInitTwo then OutputInitPart with the same settings; true when both succeed.
    bool Start(const Settings& settings);
    int16_t InitPage(const Settings& settings);
    // Submits a line and completes it, appending the listed bytes to `stream`.
    int16_t Produce(RasterLine* line, Bytes* stream);
    int16_t Flush(Bytes* stream);
    int16_t FormFeed(int32_t pageLines, Bytes* stream);
    OutputList* lastList = nullptr;
};

// One plane's line as a host builds it: the bytes and the descriptor.
struct HostPlane {
    Bytes pixels;
    int16_t start = 0;
    int16_t end = 0;
    int16_t endBlank = 0;
    bool null = false;
};

// A random plane line of `width` pixels at pixel shift `shift` (1 to 3) with
// a random valid span; pixels outside the span are random garbage unless
// `clean` clears them.
HostPlane RandomPlane(std::mt19937& random, int width, int shift, bool clean);

// Builds a RasterLine pointing into the host planes.
RasterLine MakeLine(int32_t number, std::vector<HostPlane>& planes);

}  // namespace rotest

#endif
