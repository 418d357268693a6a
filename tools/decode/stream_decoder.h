// stream_decoder.h - decoder of the printer command stream that rasterout
// produces: page headers, raster skips, plane selections and raster blocks of run-length coded lines.
//
// The decoder is a test and tooling aid kept apart from the module: it reads
// a byte stream (the concatenation of the entries of the output lists),
// checks it against the command set, the raster block format and the order
// in which the module sends skips, plane selections and blocks, and returns
// the raster lines it carries, per page and plane.  It never reads outside
// its input, runs in one pass, and its memory is bounded by a fixed multiple
// of the input size (a repeat code of two bytes expands to at most 128).
#ifndef RASTEROUT_DECODE_STREAM_DECODER_H
#define RASTEROUT_DECODE_STREAM_DECODER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rasterout::decode {

// Most lines a page (or a continuous job) may reach; a stream whose block
// cursor would pass it is rejected as malformed.
inline constexpr int64_t kMaxPageLines = int64_t{1} << 40;
// Most bytes one decoded raster line may hold.
inline constexpr size_t kMaxLineBytes = 65536;

struct DecodeOptions {
  int colorMode = -1;       // 1..7: plane letters must belong to this mode; -1: any known letter
  bool continuous = false;  // continuous job: only the first page header starts a page
};

struct DecodedPlane {
  uint8_t letter = 0;  // 'C','M','Y','K','c','m','k', or one of those | 0x80
  // Raster line number within the page -> decoded bytes (byte 0 .. last coded
  // byte); blank lines (a lone 80) are absent.
  std::map<int64_t, std::vector<uint8_t>> lines;
  int64_t blocks = 0;        // raster blocks received for the plane (empty 5-byte blocks included)
  int64_t payloadBytes = 0;  // coded payload bytes received for the plane
  int64_t decodedBytes = 0;  // bytes the codes expanded to (leading zero codes included)
};

struct DecodedPage {
  int linesPerBlock = 0;
  std::vector<DecodedPlane> planes;  // in order of first appearance
  int64_t blockSets = 0;             // block positions sent with data
  int64_t skipCommands = 0;
  int64_t skippedBlocks = 0;
  int64_t planeSelections = 0;
  int64_t extentLines = 0;  // lines up to the end of the last block position reached (by data or skip)
};

struct DecodedStream {
  std::vector<DecodedPage> pages;
  int64_t pageHeaders = 0;  // I+J pairs
  int64_t formFeeds = 0;    // 0C bytes
  bool endedByFormFeed = false;
};

struct DecodeError {
  size_t offset = 0;     // offset of the offending byte (the input size when the input ended early)
  std::string expected;  // what was expected there, in words
};

// Decodes size bytes at data.  Returns true when the whole input is a valid
// stream; on false *error (when not null) says where and why, and *out holds
// what was decoded up to there.  out may be null (validation only).
bool DecodeStream(const uint8_t* data, size_t size, const DecodeOptions& options, DecodedStream* out,
                  DecodeError* error);

// The letters of plane-selection code 4 for a color mode (C M Y, C M Y K, ...)
// and their number in *count (may be null); null (and 0) for mode 0 or an
// unknown mode.
const uint8_t* ColorModeLetters(int colorMode, int* count);

// Decodes one run-length coded line: the codes starting at codes[0], up to
// and including its line end 80, which must lie within size bytes.  On
// success *line holds the decoded bytes (empty for a blank line), *consumed
// the number of code bytes read (line end included) and the result is true.
// On false, *error (when not null) has an offset relative to codes.
bool UnpackRunLengthLine(const uint8_t* codes, size_t size, std::vector<uint8_t>* line, size_t* consumed,
                         DecodeError* error);

}  // namespace rasterout::decode

#endif  // RASTEROUT_DECODE_STREAM_DECODER_H
