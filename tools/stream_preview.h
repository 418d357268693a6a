// Reading a printer stream back: the decoder's raster lines turned into
// plane pictures of levels, a composite color preview, and a summary.
#ifndef RASTEROUT_TOOLS_STREAM_PREVIEW_H
#define RASTEROUT_TOOLS_STREAM_PREVIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "decode/stream_decoder.h"
#include "print_modes.h"

namespace rasterout::host {

// One plane of a decoded page, one level a pixel.
struct PlaneLevels {
    std::string name;
    int bits = 0;  // bit depth of its picture
    std::vector<uint8_t> levels;
};

// A decoded page: the planes as the stream carries them and as the host
// supplied them (the same planes except in color mode 7, whose input levels
// are recovered from the two planes each input plane is sent as).
struct PreviewPage {
    int32_t height = 0;
    std::vector<PlaneLevels> streamPlanes;
    std::vector<PlaneLevels> inputPlanes;
};

// A decoded job.
struct DecodedJob {
    decode::DecodedStream stream;
    size_t streamBytes = 0;
    int32_t width = 0;
    std::vector<PreviewPage> pages;
};

// Decodes a stream printed with `settings` (a width of 0 takes the widest
// decoded line).  Throws HostError: kExitMalformed with "offset N: expected
// ..." for a stream that is not valid, or whose bytes no level of these
// settings produces.
DecodedJob DecodeJob(const std::vector<uint8_t>& bytes, const JobSettings& settings);

// The composite preview, ink subtracted from white; pages one under the
// other with a gray gap.  Returns RGB bytes and the picture's size.
std::vector<uint8_t> CompositePreview(const DecodedJob& job, const ModeFormat& format, int32_t* height);

// Writes a picture per plane and page into `folder` (created when missing).
void WritePlanePictures(const DecodedJob& job, const ModeFormat& format, const std::string& folder);

// Pages, blocks, raster skips, plane selections, bytes per plane and the
// compression ratio, as text.
std::string StreamSummary(const DecodedJob& job, const ModeFormat& format);

}  // namespace rasterout::host

#endif
