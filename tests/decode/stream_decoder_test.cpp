// Unit tests of the stream decoder (tools/decode): hand-built streams,
// malformed streams with the offset of
// the offending byte, and a sweep of truncated and mutated streams.
#include "decode/stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace rasterout::decode {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in the order given into one new vector; an empty list yields an empty stream.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Concatenates `times` copies of `part`; with `times` of zero the result is empty.
Bytes Repeat(const Bytes& part, size_t times) {
  Bytes all;
  for (size_t i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Builds the 12-byte page header: a command with letter byte 49 whose one parameter byte must be
// 01, directly followed by one with letter byte 4A whose one parameter is the lines per block. The
// malformed cases check each of these rules.
Bytes Header(uint8_t linesPerBlock) {
  return {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, linesPerBlock};
}
// Builds a 7-byte skip command with a two-byte parameter, high byte first. For example,
// Skip(32767) ends in 7F FF. Only the low 16 bits of `count` reach the stream, so Skip(0x8000)
// puts 80 00 on the wire.
Bytes Skip(int count) {
  return {0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)};
}
// Builds a plane selection: the five-byte head carries the letter count in its fourth byte with a
// zero after it, followed by the letters themselves.
Bytes Select(const Bytes& letters) {
  // Sized first and copied into: GCC 12 at -O3 warns wrongly
  // (-Warray-bounds) when a five-byte vector grows by insert.
  const uint8_t head[] = {0x1B, 0x28, 0x4C, static_cast<uint8_t>(letters.size()), 0x00};
  // The vector is allocated at its final size, so both copies write into bytes that already exist.
  Bytes command(sizeof head + letters.size());
  std::copy(std::begin(head), std::end(head), command.begin());
  std::copy(letters.begin(), letters.end(), command.begin() + sizeof head);
  return command;
}
// Builds a block command whose two length bytes are little-endian, low byte first, the reverse of
// Skip's order. For example, a 300-byte payload gives 2C 01.
Bytes Block(const Bytes& payload) {
  const uint8_t head[] = {0x1B, 0x28, 0x46, static_cast<uint8_t>(payload.size() & 0xFF),
                          static_cast<uint8_t>(payload.size() >> 8)};
  Bytes command(sizeof head + payload.size());
  std::copy(std::begin(head), std::end(head), command.begin());
  std::copy(payload.begin(), payload.end(), command.begin() + sizeof head);
  return command;
}
// Each 80 byte ends a line with no data, so `n` of them make `n` blank lines.
Bytes Blanks(size_t n) { return Bytes(n, 0x80); }
// A block command with a zero-length payload. The tests accept it as a plane's block without
// counting any lines for it, even when lines per block is 8.
const Bytes kEmptyBlock = {0x1B, 0x28, 0x46, 0x00, 0x00};

// Wraps DecodeStream for a byte vector. `continuous` chooses whether a later page header opens a
// new page or continues the same one. The suite runs -1 alongside explicit modes and expects the
// same result for valid streams.
bool Decode(const Bytes& stream, DecodedStream* out, DecodeError* error, int colorMode = -1,
            bool continuous = false) {
  DecodeOptions options;
  options.colorMode = colorMode;
  options.continuous = continuous;
  return DecodeStream(stream.data(), stream.size(), options, out, error);
}

// Returns the first plane with this letter in selection order, or nullptr when the page has none.
const DecodedPlane* FindPlane(const DecodedPage& page, uint8_t letter) {
  for (const DecodedPlane& plane : page.planes) {
    if (plane.letter == letter) return &plane;
  }
  return nullptr;
}

// A whole page (color mode 3, 8 lines per block): lines 19 (C),
// 21 (C and K), 50 (K) and 52 (K), then the flush.
//   C line 19: 00 05          -> 00 00 00 05 80 (leading zero, literal 05)
//   C line 21: 07 07 07       -> FE 07 80
//   K line 21: 00 00 00 04 04 -> FE 00 FF 04 80
//   K line 50: 05 05 05 01 02 -> FE 05 01 01 02 80
//   K line 52: 128 zeros, 06  -> 81 00 00 06 80
Bytes WholePageStream() {
  const Bytes cBlock2 = Cat({Blanks(3), {0x00, 0x00, 0x00, 0x05, 0x80}, Blanks(1), {0xFE, 0x07, 0x80}, Blanks(2)});
  const Bytes kBlock2 = Cat({Blanks(5), {0xFE, 0x00, 0xFF, 0x04, 0x80}, Blanks(2)});
  const Bytes kBlock6 = Cat({Blanks(2), {0xFE, 0x05, 0x01, 0x01, 0x02, 0x80}, Blanks(1), {0x81, 0x00, 0x00, 0x06, 0x80},
                             Blanks(3)});
  // Skip(2) passes blocks 0 and 1. One CMYK set fills block 2, with M and Y empty. Skip(3) then
  // passes blocks 3–5, and the K-only set fills block 6. That makes 7 blocks of 8 lines.
  return Cat({Header(8),
              // call for line 50
              Skip(2), Select({'C', 'M', 'Y', 'K'}), Block(cBlock2), kEmptyBlock, kEmptyBlock, Block(kBlock2), Skip(3),
              // flush
              Select({'K'}), Block(kBlock6)});
}

TEST(StreamDecoder, WholePageWithSkipsSelectionsAndBlocks) {
  // The same stream must decode identically with mode 3 and with no mode at all.
  for (int colorMode : {3, -1}) {
    SCOPED_TRACE(colorMode);
    DecodedStream out;
    DecodeError error;
    ASSERT_TRUE(Decode(WholePageStream(), &out, &error, colorMode)) << error.offset << ": " << error.expected;
    EXPECT_EQ(out.pageHeaders, 1);
    EXPECT_EQ(out.formFeeds, 0);
    EXPECT_FALSE(out.endedByFormFeed);
    ASSERT_EQ(out.pages.size(), 1u);
    const DecodedPage& page = out.pages[0];
    EXPECT_EQ(page.linesPerBlock, 8);
    // One set per selection: the CMYK set for block 2 and the K set for block 6.
    EXPECT_EQ(page.blockSets, 2);
    EXPECT_EQ(page.skipCommands, 2);
    // 2 + 3 skipped blocks, while `skipCommands` counts the two commands.
    EXPECT_EQ(page.skippedBlocks, 5);
    EXPECT_EQ(page.planeSelections, 2);
    // The extent ends after block 6: 7 × 8 = 56 lines.
    EXPECT_EQ(page.extentLines, 56);
    ASSERT_EQ(page.planes.size(), 4u);
    EXPECT_EQ(page.planes[0].letter, 'C');
    EXPECT_EQ(page.planes[1].letter, 'M');
    EXPECT_EQ(page.planes[2].letter, 'Y');
    EXPECT_EQ(page.planes[3].letter, 'K');

    const DecodedPlane& c = page.planes[0];
    EXPECT_EQ(c.blocks, 1);
    // Payload bytes count the raw codes, 14 here, while decoded bytes count only line data: 2 + 3
    // = 5.
    EXPECT_EQ(c.payloadBytes, 14);
    EXPECT_EQ(c.decodedBytes, 5);
    EXPECT_EQ(c.lines, (std::map<int64_t, Bytes>{{19, {0x00, 0x05}}, {21, {0x07, 0x07, 0x07}}}));
    for (int p : {1, 2}) {
      EXPECT_EQ(page.planes[p].blocks, 1);
      EXPECT_EQ(page.planes[p].payloadBytes, 0);
      EXPECT_TRUE(page.planes[p].lines.empty());
    }
    const DecodedPlane& k = page.planes[3];
    EXPECT_EQ(k.blocks, 2);
    // 12 bytes from block 2 plus 17 from block 6.
    EXPECT_EQ(k.payloadBytes, 12 + 17);
    EXPECT_EQ(k.decodedBytes, 5 + 5 + 129);
    Bytes line52(128, 0x00);
    line52.push_back(0x06);
    EXPECT_EQ(k.lines, (std::map<int64_t, Bytes>{{21, {0x00, 0x00, 0x00, 0x04, 0x04}},
                                                 {50, {0x05, 0x05, 0x05, 0x01, 0x02}},
                                                 {52, line52}}));
  }
}

TEST(StreamDecoder, SkipsOf32767PlusOne) {
  // 1 line per block; 32,768 blank blocks sent as 7FFF and 0001.
  const Bytes stream = Cat({Header(1), Skip(32767), Skip(1), Select({'K'}), Block({0x00, 0x42, 0x80})});
  DecodedStream out;
  DecodeError error;
  ASSERT_TRUE(Decode(stream, &out, &error, 1)) << error.offset << ": " << error.expected;
  ASSERT_EQ(out.pages.size(), 1u);
  const DecodedPage& page = out.pages[0];
  EXPECT_EQ(page.skipCommands, 2);
  EXPECT_EQ(page.skippedBlocks, 32768);
  // 32768 skipped blocks plus the one sent, at one line each.
  EXPECT_EQ(page.extentLines, 32769);
  ASSERT_EQ(page.planes.size(), 1u);
  EXPECT_EQ(page.planes[0].lines, (std::map<int64_t, Bytes>{{32768, {0x42}}}));
}

TEST(StreamDecoder, EmptyBlocksUnderFullSelection) {
  // Color mode 2: every set lists C M Y, empty planes as 1B 28 46 00 00.
  const Bytes stream = Cat({Header(8), Select({'C', 'M', 'Y'}), kEmptyBlock, Block(Cat({{0x00, 0x11, 0x80}, Blanks(7)})),
                            kEmptyBlock, kEmptyBlock, kEmptyBlock, Block(Cat({Blanks(7), {0xFD, 0x22, 0x80}}))});
  DecodedStream out;
  DecodeError error;
  ASSERT_TRUE(Decode(stream, &out, &error, 2)) << error.offset << ": " << error.expected;
  const DecodedPage& page = out.pages.at(0);
  EXPECT_EQ(page.blockSets, 2);
  EXPECT_EQ(page.planeSelections, 1);
  // Two sets of 8 lines, although the selection was sent only once.
  EXPECT_EQ(page.extentLines, 16);
  const DecodedPlane* c = FindPlane(page, 'C');
  const DecodedPlane* m = FindPlane(page, 'M');
  const DecodedPlane* y = FindPlane(page, 'Y');
  ASSERT_TRUE(c && m && y);
  EXPECT_EQ(c->blocks, 2);
  EXPECT_EQ(c->payloadBytes, 0);
  EXPECT_TRUE(c->lines.empty());
  EXPECT_EQ(m->lines, (std::map<int64_t, Bytes>{{0, {0x11}}}));
  EXPECT_EQ(y->lines, (std::map<int64_t, Bytes>{{15, {0x22, 0x22, 0x22, 0x22}}}));
  EXPECT_EQ(y->decodedBytes, 4);
}

TEST(StreamDecoder, LinesPerBlock) {
  for (uint8_t lpb : {uint8_t{1}, uint8_t{8}, uint8_t{16}}) {
    SCOPED_TRACE(static_cast<int>(lpb));
    // Block 3 with ink on its last line; block 5 all blank (payload of lpb bytes).
    const Bytes stream = Cat({Header(lpb), Skip(3), Select({'K'}), Block(Cat({Blanks(lpb - 1u), {0x00, 0x09, 0x80}})),
                              Skip(1), Block(Blanks(lpb))});
    DecodedStream out;
    DecodeError error;
    ASSERT_TRUE(Decode(stream, &out, &error, 3)) << error.offset << ": " << error.expected;
    const DecodedPage& page = out.pages.at(0);
    EXPECT_EQ(page.linesPerBlock, lpb);
    EXPECT_EQ(page.blockSets, 2);
    // Blocks 0–2 and 4 are skipped and blocks 3 and 5 are sent, so the extent ends at 6 blocks.
    EXPECT_EQ(page.extentLines, 6 * lpb);
    ASSERT_EQ(page.planes.size(), 1u);
    EXPECT_EQ(page.planes[0].blocks, 2);
    // lpb−1 blanks plus the 3-byte line in block 3, then lpb blanks in block 5. For lpb 8 that is
    // 7 + 3 + 8 = 18.
    EXPECT_EQ(page.planes[0].payloadBytes, lpb + 2 + lpb);
    EXPECT_EQ(page.planes[0].lines, (std::map<int64_t, Bytes>{{4 * lpb - 1, {0x09}}}));
  }
}

// The same bytes hold two header-select-block runs and one form feed. Only the `continuous` option
// changes how they are split into pages.
TEST(StreamDecoder, ContinuousJobVersusPagePerHeader) {
  const Bytes block = Block(Cat({{0x00, 0x01, 0x80}, Blanks(7)}));
  const Bytes stream = Cat({Header(8), Select({'K'}), block, Header(8), Select({'K'}), block, {0x0C}});
  DecodedStream pages;
  DecodedStream continuous;
  DecodeError error;
  ASSERT_TRUE(Decode(stream, &pages, &error, 1, false)) << error.offset << ": " << error.expected;
  ASSERT_TRUE(Decode(stream, &continuous, &error, 1, true)) << error.offset << ": " << error.expected;
  for (const DecodedStream* out : {&pages, &continuous}) {
    EXPECT_EQ(out->pageHeaders, 2);
    EXPECT_EQ(out->formFeeds, 1);
    EXPECT_TRUE(out->endedByFormFeed);
  }
  ASSERT_EQ(pages.pages.size(), 2u);
  for (const DecodedPage& page : pages.pages) {
    EXPECT_EQ(page.extentLines, 8);
    EXPECT_EQ(page.planes.at(0).lines, (std::map<int64_t, Bytes>{{0, {0x01}}}));
  }
  ASSERT_EQ(continuous.pages.size(), 1u);
  EXPECT_EQ(continuous.pages[0].extentLines, 16);
  EXPECT_EQ(continuous.pages[0].planeSelections, 2);
  EXPECT_EQ(continuous.pages[0].planes.at(0).lines, (std::map<int64_t, Bytes>{{0, {0x01}}, {8, {0x01}}}));

  // In a continuous job the selection survives a header; on a new page it does not.
  const Bytes noReselect = Cat({Header(8), Select({'K'}), block, Header(8), block});
  EXPECT_TRUE(Decode(noReselect, &continuous, &error, 1, true)) << error.offset << ": " << error.expected;
  EXPECT_FALSE(Decode(noReselect, &pages, &error, 1, false));
  // The offset is 12 header + 6 selection + 15 block + 12 header + 2, which lands on the command
  // letter of the block that has no selection on the new page.
  EXPECT_EQ(error.offset, 12u + 6 + 15 + 12 + 2);
}

// An empty stream and a stream of only form feeds are both valid and produce no page.
TEST(StreamDecoder, EmptyStreamAndFormFeedsAlone) {
  DecodedStream out;
  DecodeError error;
  EXPECT_TRUE(Decode({}, &out, &error));
  EXPECT_TRUE(out.pages.empty());
  EXPECT_TRUE(Decode({0x0C, 0x0C}, &out, &error));
  EXPECT_EQ(out.formFeeds, 2);
  EXPECT_TRUE(out.endedByFormFeed);
  // Both output pointers may be null.
  EXPECT_TRUE(DecodeStream(nullptr, 0, DecodeOptions(), nullptr, nullptr));
}

// One stream that must be refused, with the option values it is decoded under.
struct MalformedCase {
  const char* name;
  Bytes stream;
  int colorMode;
  bool continuous;
  // The offset of the byte the decoder must blame.
  size_t offset;
  const char* expected;  // a phrase the error must contain
};

std::vector<MalformedCase> MalformedCases() {
  const Bytes selK = Select({'K'});                  // 6 bytes
  const Bytes selCMY = Select({'C', 'M', 'Y'});      // 8 bytes
  // Each 81 00 repeats zero 128 times, so 513 pairs would make 65664 bytes. Pair 513 starts at 23
  // + 512·2 and is the one that crosses 65536, which is why its offset is the one expected.
  Bytes longLine = Repeat({0x81, 0x00}, 513);        // 513 x 128 zero bytes
  longLine.push_back(0x80);
  return {
      {"byte that starts no command", {0x00}, -1, false, 0, "command introducer 1B 28 or form feed 0C"},
      {"escape without parenthesis", {0x1B, 0x29}, -1, false, 1, "28"},
      {"truncated after 1B 28", {0x1B, 0x28}, -1, false, 2, "command letter"},
      {"truncated length", {0x1B, 0x28, 0x49, 0x01}, -1, false, 4, "parameter length"},
      {"truncated parameters", Cat({Header(8), {0x1B, 0x28, 0x65, 0x02, 0x00, 0x00}}), -1, false, 18, "parameter bytes"},
      {"truncated block payload", Cat({Header(8), selK, {0x1B, 0x28, 0x46, 0x08, 0x00, 0x80}}), -1, false, 24,
       "parameter bytes"},
      {"unknown command letter", Cat({Header(8), {0x1B, 0x28, 0x58, 0x00, 0x00}}), -1, false, 14, "command letter"},
      {"skip with length 3", Cat({Header(8), {0x1B, 0x28, 0x65, 0x03, 0x00, 0x00, 0x01, 0x00}}), -1, false, 15,
       "parameter length 2"},
      {"header with length 256+1", {0x1B, 0x28, 0x49, 0x01, 0x01}, -1, false, 4, "parameter length 1"},
      {"selection of no letters", Cat({Header(8), {0x1B, 0x28, 0x4C, 0x00, 0x00}}), -1, false, 15, "plane selection"},
      {"page header value 2", {0x1B, 0x28, 0x49, 0x01, 0x00, 0x02}, -1, false, 5, "page header value 01"},
      {"I not followed by J", Cat({{0x1B, 0x28, 0x49, 0x01, 0x00, 0x01}, Skip(1)}), -1, false, 8, "letter J"},
      {"I at the end", {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01}, -1, false, 6, "page header second part"},
      {"J without I", {0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08}, -1, false, 2, "letter I"},
      {"lines per block 4", Header(4), -1, false, 11, "lines per block 1, 8 or 16"},
      {"continuous job changes lines per block", Cat({Header(8), Header(16)}), -1, true, 23, "lines per block 8"},
      {"skip before header", Skip(1), -1, false, 2, "page header"},
      {"selection before header", selK, -1, false, 2, "page header"},
      {"block before header", kEmptyBlock, -1, false, 2, "page header"},
      {"F before L", Cat({Header(8), kEmptyBlock}), -1, false, 14, "plane selection"},
      {"skip count 0", Cat({Header(8), Skip(0)}), -1, false, 18, "raster skip count 1 to 32767"},
      {"skip count 8000", Cat({Header(8), Skip(0x8000)}), -1, false, 17, "raster skip count 1 to 32767"},
      {"block with 7 lines where 8 are expected", Cat({Header(8), selK, Block(Blanks(7))}), -1, false, 30,
       "8 lines in the block payload"},
      {"block with 9 lines where 8 are expected", Cat({Header(8), selK, Block(Blanks(9))}), -1, false, 31,
       "end of the block payload after 8 lines"},
      {"literal running past the payload", Cat({Header(1), selK, Block({0x02, 0x01, 0x02}), Skip(1)}), -1, false, 23,
       "literal of 3 bytes"},
      {"repeat byte past the payload", Cat({Header(1), selK, Block({0xFE}), Skip(1)}), -1, false, 23, "repeat code"},
      {"line without line end", Cat({Header(1), selK, Block({0x00, 0x05}), Skip(1)}), -1, false, 25,
       "line end 80 before the end of the block payload"},
      {"decoded line over 65536 bytes", Cat({Header(1), selK, Block(longLine)}), -1, false, 23 + 512 * 2,
       "at most 65536"},
      {"unknown plane letter", Cat({Header(8), Select({'X'})}), -1, false, 17, "plane letter"},
      {"plane letter twice", Cat({Header(8), Select({'K', 'K'})}), -1, false, 18, "not yet in the selection"},
      {"letter unknown to mode 3", Cat({Header(8), Select({'C', 'M', 'Y', 'k'})}), 3, false, 20,
       "plane letter of color mode 3"},
      {"K in mode 2", Cat({Header(8), Select({'K'})}), 2, false, 17, "plane letter of color mode 2"},
      {"CMYK selection in mode 2", WholePageStream(), 2, false, 22, "plane selection of 1 to 3 letters"},
      {"partial full list in mode 3", Cat({Header(8), selCMY}), 3, false, 15, "plane selection of color mode 3"},
      {"k then K in mode 5", Cat({Header(8), Select({'k', 'K'})}), 5, false, 18, "plane selection of color mode 5"},
      {"selection longer than the mode's", Cat({Header(8), Select({'C', 'M', 'Y', 'K', 'k'})}), 3, false, 15,
       "1 to 4 letters"},
      {"selection in the middle of a set", Cat({Header(8), selCMY, kEmptyBlock, selK}), -1, false, 27,
       "plane 'M'"},
      {"skip in the middle of a set", Cat({Header(8), selCMY, kEmptyBlock, Skip(1)}), -1, false, 27, "plane 'M'"},
      {"header in the middle of a set", Cat({Header(8), selCMY, kEmptyBlock, Header(8)}), -1, false, 27, "plane 'M'"},
      {"form feed in the middle of a set", Cat({Header(8), selCMY, kEmptyBlock, {0x0C}}), -1, false, 25,
       "plane 'M'"},
      {"stream ends in the middle of a set", Cat({Header(8), selCMY, kEmptyBlock}), -1, false, 25, "plane 'M'"},
      {"second set of a selection cut short by the end",
       Cat({Header(8), selCMY, Repeat(kEmptyBlock, 4)}), -1, false, 40, "plane 'M'"},
      {"second set of a selection cut short by a skip",
       Cat({Header(8), selCMY, Repeat(kEmptyBlock, 4), Skip(1)}), -1, false, 42, "plane 'M'"},
      {"selection without blocks", Cat({Header(8), selCMY, selK}), -1, false, 22, "plane 'C'"},
      {"unknown color mode in options", Header(8), 9, false, 0, "color mode"},
  };
}

// For each case the decode must fail, report exactly the expected offset, and include the given
// phrase in its text. The offsets show where blame falls: a bad length points at the offending
// length byte, a bad skip count at the count byte that makes it bad, and a set left unfinished at
// the letter or byte that comes where the next plane's block was due.
TEST(StreamDecoder, MalformedStreams) {
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    DecodedStream out;
    DecodeError error;
    EXPECT_FALSE(Decode(c.stream, &out, &error, c.colorMode, c.continuous));
    EXPECT_EQ(error.offset, c.offset) << error.expected;
    EXPECT_NE(error.expected.find(c.expected), std::string::npos) << error.expected;
  }
}

// 2,097,216 × 32,767 = 2^36 − 64 blocks. The whole stream is about 14.7 million bytes.
TEST(StreamDecoder, CursorBoundOf2To40Lines) {
  // 16 lines per block: 2^36 blocks are 2^40 lines.  2,097,216 skips of
  // 32,767 reach 2^36 - 64 blocks; 64 more reach the bound exactly.
  const Bytes atBound = Cat({Header(16), Repeat(Skip(32767), 2097216), Skip(64)});
  DecodedStream out;
  DecodeError error;
  ASSERT_TRUE(Decode(atBound, &out, &error)) << error.offset << ": " << error.expected;
  EXPECT_EQ(out.pages.at(0).extentLines, int64_t{1} << 40);

  EXPECT_FALSE(Decode(Cat({atBound, Skip(1)}), &out, &error));
  // A further skip is refused at its high count byte, five bytes into the command, because the
  // cursor would pass 2^40 lines.
  EXPECT_EQ(error.offset, atBound.size() + 5);
  EXPECT_FALSE(Decode(Cat({atBound, Select({'K'}), kEmptyBlock}), &out, &error));
  // A selection is still accepted at the bound, but the block that would start past it is refused
  // at its command letter.
  EXPECT_EQ(error.offset, atBound.size() + 6 + 2);
}

// Every failure must blame a byte inside the input, for each prefix and for each single-byte
// mutation.
TEST(StreamDecoder, TruncatedAndMutatedStreamsAreSafe) {
  const Bytes whole = WholePageStream();
  DecodedStream out;
  DecodeError error;
  // A prefix may also decode without error; only failures are checked.
  for (size_t size = 0; size < whole.size(); ++size) {
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    if (!Decode(prefix, &out, &error, 3)) {
      EXPECT_LE(error.offset, size);
    }
  }
  // Each position is replaced by each of ten values and decoded under two modes, giving about 20
  // decodes per byte.
  for (size_t at = 0; at < whole.size(); ++at) {
    for (uint8_t value : {0x00, 0x01, 0x0C, 0x1B, 0x28, 0x46, 0x7F, 0x80, 0x81, 0xFF}) {
      Bytes mutated = whole;
      mutated[at] = value;
      for (int colorMode : {-1, 3}) {
        if (!Decode(mutated, &out, &error, colorMode)) {
          EXPECT_LE(error.offset, mutated.size());
        }
      }
    }
  }
}

// Codes 00–7F copy the next n+1 bytes. Codes 81–FF repeat the next byte 257−n times: F7 gives 10,
// FE gives 3, D5 gives 44. Code 80 ends the line.
TEST(UnpackRunLengthLine, LiteralAndRepeatCodes) {
  struct Case {
    Bytes codes;
    Bytes line;
  };
  Bytes zeros300(300, 0x00);
  zeros300.push_back(0x06);
  zeros300.push_back(0x07);
  Bytes long07 = {0x01, 0x02};
  long07.insert(long07.end(), 129, 0x07);
  long07.push_back(0x08);
  // One case traces as 01 (copy 01 02), then 81 07 (128 sevens), then 01 07 08, giving 129 sevens
  // in total. Another traces as 81 00 twice plus D5 00, which is 128 + 128 + 44 = 300 zeros,
  // followed by 06 07.
  const std::vector<Case> cases = {
      {{0x80}, {}},
      {{0xF7, 0x07, 0x80}, Bytes(10, 0x07)},
      {{0x04, 0x01, 0x02, 0x03, 0x03, 0x04, 0x80}, {0x01, 0x02, 0x03, 0x03, 0x04}},
      {{0x01, 0x01, 0x02, 0x81, 0x07, 0x01, 0x07, 0x08, 0x80}, long07},
      {{0x81, 0x00, 0x81, 0x00, 0xD5, 0x00, 0x01, 0x06, 0x07, 0x80}, zeros300},
      {{0x00, 0x80, 0x80}, {0x80}},  // 80 as literal data
  };
  for (const Case& c : cases) {
    Bytes codes = c.codes;
    codes.push_back(0x55);  // not read: the line ends before it
    Bytes line;
    size_t consumed = 0;
    DecodeError error;
    ASSERT_TRUE(UnpackRunLengthLine(codes.data(), codes.size(), &line, &consumed, &error)) << error.expected;
    // `consumed` must stop right after the 80 that ends the line, leaving the trailing 55 unread.
    EXPECT_EQ(consumed, c.codes.size());
    EXPECT_EQ(line, c.line);
  }
}

// Modes 1 to 7 have letter lists, and modes 0 and 8 have none.
TEST(ColorModeLetters, Table) {
  int count = -1;
  // For an unknown mode, `count` is set to 0 and nullptr is returned.
  EXPECT_EQ(ColorModeLetters(0, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ColorModeLetters(8, &count), nullptr);
  const uint8_t* letters = ColorModeLetters(7, &count);
  ASSERT_NE(letters, nullptr);
  // The list is compared as raw bytes, since some of its entries lie outside ASCII.
  EXPECT_EQ(Bytes(letters, letters + count), (Bytes{'C', 'M', 'Y', 'k', 0xC3, 0xCD, 0xD9, 0xEB}));
  letters = ColorModeLetters(6, &count);
  EXPECT_EQ(Bytes(letters, letters + count), (Bytes{'C', 'M', 'Y', 'c', 'm', 'k'}));
  letters = ColorModeLetters(1, &count);
  EXPECT_EQ(Bytes(letters, letters + count), (Bytes{'K'}));
}

}  // namespace
}  // namespace rasterout::decode
