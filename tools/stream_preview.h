// Reading a printer stream back: the decoder's raster lines turned into a
// composite color preview and plane pictures of levels, written a row at a
// time, and a summary that makes no pictures at all.
//
// Memory stays bounded by the stream, never by the page size it claims: the
// decoder keeps only the lines that carry ink (a map from line number to
// bytes), and the pictures are made from that map one row at a time and
// handed to the PNG writer as they are made.  A raster skip of seven bytes
// moves a page on by up to 524,272 lines, so a stream of a few dozen bytes
// can claim pages of millions of lines (and the decoder takes pages of up to
// 2^40 lines): the pictures are therefore refused, before anything is made
// or written, past a size limit that bounds the time and the disk a decode
// takes:
//
//   - the preview: at most PreviewPixelLimit pixels (width x rows, the gaps
//     between pages included): kMaxPreviewPixels, and a further
//     kPreviewPixelsPerStreamByte for every byte of the stream, so that real
//     jobs of any length preview while a few bytes cannot ask for more than
//     the base; and at most kMaxPreviewRows rows;
//   - the plane pictures: the same limits for the pictures of one plane (the
//     rows of every page); a page has up to twelve plane pictures (color
//     mode 7: four input planes and eight stream planes).
//
// One billion pixels is a 3 GB preview before compression and tens of
// seconds of writing: about thirty full pages at 600 dpi whatever the stream
// holds.  A real stream carries far more than a byte per thousand pixels (the
// built-in test page sends one for every 25), so a long job previews whole:
// a roll of 330 test pages is 2.4 billion pixels from 97 MB of stream.  The
// row limit keeps the count of parts (below) to fifty.
//
// A picture holds at most kMaxPngRows rows (libpng's readers refuse taller
// ones).  A taller preview is split into parts at page boundaries where the
// pages fit, and by rows where a page alone is taller; a taller page's plane
// pictures are split by rows.  Parts are named after the picture they make
// up: preview.png -> preview-part1.png, preview-part2.png, ...
#ifndef RASTEROUT_TOOLS_STREAM_PREVIEW_H
#define RASTEROUT_TOOLS_STREAM_PREVIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "decode/stream_decoder.h"
#include "print_modes.h"

namespace rasterout::host {

// Pixels a preview, and the pictures of one plane, may always have.
inline constexpr int64_t kMaxPreviewPixels = 1000000000;
// Further pixels allowed for every byte of the stream.
inline constexpr int64_t kPreviewPixelsPerStreamByte = 1000;
// Most rows of a preview, and of the pictures of one plane.
inline constexpr int64_t kMaxPreviewRows = 50000000;
// Most pixels of the preview (and of one plane's pictures) of a stream of
// `streamBytes` bytes.
int64_t PreviewPixelLimit(size_t streamBytes);

// Widest picture: no stream line is wider than the module prints.
inline constexpr int32_t kMaxPreviewWidth = 32767;

// A stream decoded for the planes of its settings: the decoder's pages, each
// plane a sparse map of the lines that carry ink.  No pictures.
struct DecodedLines {
    decode::DecodedStream stream;
    ModeFormat format;
    size_t streamBytes = 0;
    int32_t width = 0;  // of the pictures
};

// Decodes a stream printed with `settings` (a width of 0 takes the widest
// decoded line) and checks that every line holds levels these settings
// produce.  Throws HostError: kExitMalformed with "offset N: expected ..."
// for a stream that is not valid, or naming page, plane and line for bytes
// that no level produces; kExitSettings for a width past kMaxPreviewWidth.
DecodedLines DecodeLines(const std::vector<uint8_t>& bytes, const JobSettings& settings);

// Rows a page takes in the pictures: its extent; one white row for a page
// without any.
int64_t PictureRows(const decode::DecodedPage& page);

// Rows of the preview: the pages and the gaps between them.
int64_t PreviewRows(const DecodedLines& job);

// Checks, before anything is made, that the preview fits the limits and can
// be written to `path` (standard output takes a single picture).  Throws
// HostError (kExitMalformed, or kExitFile for standard output) with the size
// it would have had.
void RequirePreviewFits(const DecodedLines& job, const std::string& path);

// Checks, before anything is made, that the plane pictures fit the limits.
// Throws HostError (kExitMalformed) with the size they would have had.
void RequirePlanePicturesFit(const DecodedLines& job);

// Files a decode has written, removed together when the decode fails, so that
// no half set of parts and pictures is left behind.
class WrittenFiles {
public:
    WrittenFiles() = default;
    // Removes the files unless kept (regular files only: a device written in
    // place stays).
    ~WrittenFiles();
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;

    // Records a finished file (for a symbolic link, the file it leads to,
    // which is what the output replaced).
    void Add(const std::string& path);
    // Keeps every file: the decode succeeded.
    void Keep() { kept_ = true; }

private:
    std::vector<std::string> paths_;
    bool kept_ = false;
};

// Name of part `part` (from 1) of the picture `path`: "out/preview.png" ->
// "out/preview-part2.png"; a name without an extension gets "-part2".
std::string PartName(const std::string& path, int part);

// Writes the composite preview (ink subtracted from white, pages one under
// the other with a gray gap) to `path`, or in parts when it is taller than
// kMaxPngRows; records the files in `written` and returns their names.
// RequirePreviewFits must have passed.  Throws HostError (kExitFile).
std::vector<std::string> WriteCompositePreview(const DecodedLines& job, const std::string& path, WrittenFiles* written);

// Writes a picture per plane and page into `folder` (created when missing),
// named by PlaneFileName, in parts for pages taller than kMaxPngRows;
// records the files in `written` and returns their names.
// RequirePlanePicturesFit must have passed.  Throws HostError (kExitFile).
std::vector<std::string> WritePlanePictures(const DecodedLines& job, const std::string& folder, WrittenFiles* written);

// Pages, blocks, raster skips, plane selections, bytes per plane and the
// compression ratio, as text; the raster bytes are counted from the pages'
// extents.
std::string StreamSummary(const DecodedLines& job);

// --- The whole job in memory, for tests of small jobs --------------------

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
    int32_t height = 0;  // the page's extent
    std::vector<PlaneLevels> streamPlanes;
    std::vector<PlaneLevels> inputPlanes;
};

// A decoded job with every plane of every page as levels.
struct DecodedJob {
    decode::DecodedStream stream;
    size_t streamBytes = 0;
    int32_t width = 0;
    std::vector<PreviewPage> pages;
};

// DecodeLines, then every plane of every page unpacked.  Throws HostError as
// DecodeLines does, and kExitMalformed when the planes of a page would pass
// the plane picture limits.
DecodedJob DecodeJob(const std::vector<uint8_t>& bytes, const JobSettings& settings);

}  // namespace rasterout::host

#endif
