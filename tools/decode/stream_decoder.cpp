// stream_decoder.cpp - see stream_decoder.h.
//
// Error offsets follow one rule: the offset is that of the first byte at
// which the input can no longer be read as a valid stream (the input size
// when it ends early).  A command that is not allowed where it stands is
// reported at its letter (its 1B 28 would have been fine); a code that runs
// past its block payload is reported at the code's header byte.
#include "decode/stream_decoder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace rasterout::decode {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kParen = 0x28;
constexpr uint8_t kFormFeed = 0x0C;
// Ends one run-length coded line; as a header byte it is neither a literal count (00 to 7F) nor a
// repeat (81 to FF).
constexpr uint8_t kLineEnd = 0x80;
// Bounds the L command's length byte when no color mode is set; with a mode, the mode's own letter
// count replaces it.
constexpr int kMaxSelectionLetters = 14;  // the seven letters, with and without bit 7

// Plane letters of color modes 1 to 7 in the order ColorModeLetters returns them; a letter with
// bit 7 set, as in mode 7, names a plane distinct from the same letter without it.
constexpr uint8_t kMode1[] = {'K'};
constexpr uint8_t kMode2[] = {'C', 'M', 'Y'};
constexpr uint8_t kMode3[] = {'C', 'M', 'Y', 'K'};
constexpr uint8_t kMode4[] = {'C', 'M', 'Y', 'k'};
constexpr uint8_t kMode5[] = {'C', 'M', 'Y', 'K', 'k'};
constexpr uint8_t kMode6[] = {'C', 'M', 'Y', 'c', 'm', 'k'};
constexpr uint8_t kMode7[] = {'C', 'M', 'Y', 'k', 'C' | 0x80, 'M' | 0x80, 'Y' | 0x80, 'k' | 0x80};

// Bit 7 is masked off, so 'C' and 'C' | 0x80 both pass; used only when no color mode narrows the
// letters.
bool IsKnownLetter(uint8_t letter) {
  switch (letter & 0x7F) {
    case 'C': case 'M': case 'Y': case 'K': case 'c': case 'm': case 'k':
      return true;
    default:
      return false;
  }
}

// Names a byte for error text: a printable byte quoted, a byte A0 to FE as hex with the letter it
// carries under bit 7 (C3 gives "C3 ('C' | 80)"), anything else as bare hex.
std::string LetterName(uint8_t letter) {
  char text[32];
  if (letter >= 0x20 && letter < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", static_cast<char>(letter));
  } else if (letter >= 0xA0 && letter < 0xFF) {
    std::snprintf(text, sizeof text, "%02X ('%c' | 80)", letter, static_cast<char>(letter & 0x7F));
  } else {
    std::snprintf(text, sizeof text, "%02X", letter);
  }
  return text;
}

// Spells letters space-separated, printable ones as themselves and others as two hex digits, so
// mode 7's list reads C M Y k C3 CD D9 EB.
std::string LetterList(const std::vector<uint8_t>& letters) {
  std::string text;
  for (uint8_t letter : letters) {
    if (!text.empty()) text += ' ';
    char hex[8];
    if (letter >= 0x20 && letter < 0x7F) {
      text += static_cast<char>(letter);
    } else {
      std::snprintf(hex, sizeof hex, "%02X", letter);
      text += hex;
    }
  }
  return text;
}

// The plane selections the module sends in a color mode: K, k, K k (for the
// black planes the mode has) and the mode's full letter list.
std::vector<std::vector<uint8_t>> AllowedSelections(int colorMode) {
  // Example: mode 5 (C M Y K k) yields K, k, K k and C M Y K k; mode 1 yields only K, since its
  // full list equals the K already pushed; mode 2 has no black letter and yields only C M Y; an
  // unknown mode yields nothing.
  int count = 0;
  const uint8_t* letters = ColorModeLetters(colorMode, &count);
  std::vector<std::vector<uint8_t>> result;
  if (letters == nullptr) return result;
  std::vector<uint8_t> full(letters, letters + count);
  bool hasK = std::find(full.begin(), full.end(), uint8_t{'K'}) != full.end();
  bool hasSmallK = std::find(full.begin(), full.end(), uint8_t{'k'}) != full.end();
  if (hasK) result.push_back({'K'});
  if (hasSmallK) result.push_back({'k'});
  if (hasK && hasSmallK) result.push_back({'K', 'k'});
  if (std::find(result.begin(), result.end(), full) == result.end()) result.push_back(full);
  return result;
}

// Walks the stream once as a state machine: Run separates form feeds from commands, Command frames
// each 1B 28 command and hands it to one handler, and the handlers update expectJ_, inSet_,
// selection_ and cursor_, which CheckLetterContext reads to decide which letter may come next. The
// first failure stops decoding and is recorded through Fail.
class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size, const DecodeOptions& options, DecodedStream* out, DecodeError* error)
      : data_(data), size_(size), options_(options), out_(out), error_(error) {}

  bool Run();

 private:
  // Records the offset and phrase only when error_ was given and returns false, so every caller
  // can return its result directly.
  bool Fail(size_t offset, std::string expected) {
    if (error_ != nullptr) {
      error_->offset = offset;
      error_->expected = std::move(expected);
    }
    return false;
  }
  // What the next command must be, in words.
  std::string NextExpected() const;
  bool Command(size_t pos, size_t* next);
  bool CheckLetterContext(size_t pos, uint8_t letter);
  bool CheckLength(size_t pos, uint8_t letter, size_t length);
  bool PageHeaderFirst(size_t pos);
  bool PageHeaderSecond(size_t pos);
  bool RasterSkip(size_t pos);
  bool PlaneSelection(size_t pos, size_t length);
  bool RasterBlock(size_t pos, size_t length);
  void Advance(int64_t blocks);
  // Valid only once a page header has created a page; CheckLetterContext keeps e, L and F from
  // running before linesPerBlock_ is set.
  DecodedPage& Page() { return out_->pages.back(); }

  const uint8_t* data_;
  size_t size_;
  DecodeOptions options_;
  DecodedStream* out_;
  DecodeError* error_;

  bool expectJ_ = false;             // an I was read; its J must follow
  int linesPerBlock_ = 0;            // of the current page, 0 before the first header
  int64_t cursor_ = 0;               // block position of the next block set
  std::vector<uint8_t> selection_;   // current plane letters, empty before a selection
  size_t setIndex_ = 0;              // next letter of the set in progress
  bool inSet_ = false;               // a selection or set is waiting for its blocks
  std::vector<uint8_t> line_;        // scratch line
};

// Checked in the same order as CheckLetterContext: a pending J outranks an open block set.
std::string Decoder::NextExpected() const {
  if (expectJ_) return "page header second part 1B 28 4A";
  if (inSet_) return "raster block 1B 28 46 for plane " + LetterName(selection_[setIndex_]);
  return "command introducer 1B 28 or form feed 0C";
}

bool Decoder::Run() {
  // Bad options are rejected before any byte is read, at offset 0.
  if (options_.colorMode != -1 && (options_.colorMode < 1 || options_.colorMode > 7)) {
    return Fail(0, "decode options with color mode 1 to 7 or -1");
  }
  // A null buffer is accepted only with size 0, which decodes as an empty stream.
  if (data_ == nullptr && size_ > 0) return Fail(0, "input bytes");
  size_t pos = 0;
  bool lastWasFormFeed = false;
  while (pos < size_) {
    if (data_[pos] == kFormFeed) {
      if (expectJ_ || inSet_) return Fail(pos, NextExpected());
      ++out_->formFeeds;
      lastWasFormFeed = true;
      ++pos;
      continue;
    }
    size_t next = 0;
    if (!Command(pos, &next)) return false;
    lastWasFormFeed = false;
    pos = next;
  }
  // Input that ends mid-header or mid-set fails at the input size.
  if (expectJ_ || inSet_) return Fail(size_, NextExpected());
  // Only the last item counts: any command after a form feed clears the flag.
  out_->endedByFormFeed = lastWasFormFeed;
  return true;
}

bool Decoder::Command(size_t pos, size_t* next) {
  // Each missing byte below is reported at the input size, each wrong byte at its own offset.
  if (data_[pos] != kEscape) return Fail(pos, NextExpected());
  if (pos + 1 >= size_) return Fail(size_, "left parenthesis 28 after escape 1B");
  if (data_[pos + 1] != kParen) return Fail(pos + 1, "left parenthesis 28 after escape 1B");
  if (pos + 2 >= size_) return Fail(size_, "command letter after 1B 28");
  const uint8_t letter = data_[pos + 2];
  // The letter is checked against the state before the length bytes are needed, so a wrong letter
  // is reported at the letter even when the input ends right after it.
  if (!CheckLetterContext(pos, letter)) return false;
  if (pos + 4 >= size_) return Fail(size_, "two parameter length bytes of command " + LetterName(letter));
  // The length is little-endian: bytes 03 01 give 3 + 256 = 259 parameter bytes.
  const size_t length = data_[pos + 3] + 256u * data_[pos + 4];
  if (!CheckLength(pos, letter, length)) return false;
  // pos + 4 lies within the input here, so pos + 5 is at most size_ and the subtraction cannot
  // wrap.
  if (size_ - (pos + 5) < length) {
    return Fail(size_, std::to_string(length) + " parameter bytes of command " + LetterName(letter));
  }
  bool ok = false;
  switch (letter) {
    case 'I': ok = PageHeaderFirst(pos); break;
    case 'J': ok = PageHeaderSecond(pos); break;
    case 'e': ok = RasterSkip(pos); break;
    case 'L': ok = PlaneSelection(pos, length); break;
    // Only F reaches the default, since CheckLetterContext refuses every letter but I, J, e, L and
    // F.
    default: ok = RasterBlock(pos, length); break;  // 'F'
  }
  *next = pos + 5 + length;
  return ok;
}

// While a J is pending only J passes, and while a set is open only F passes; otherwise e, L and F
// need a page header, and F also needs a selection, which may be left over from the previous set.
bool Decoder::CheckLetterContext(size_t pos, uint8_t letter) {
  const size_t at = pos + 2;
  if (expectJ_) {
    if (letter != 'J') return Fail(at, "command letter J completing the page header");
    return true;
  }
  if (inSet_) {
    if (letter != 'F') return Fail(at, "raster block (letter F) for plane " + LetterName(selection_[setIndex_]));
    return true;
  }
  switch (letter) {
    case 'I':
      return true;
    case 'J':
      return Fail(at, "page header first part (letter I) before J");
    case 'e':
    case 'L':
    case 'F':
      if (linesPerBlock_ == 0) return Fail(at, "page header (letter I) before raster data");
      if (letter == 'F' && selection_.empty()) return Fail(at, "plane selection (letter L) before a raster block");
      return true;
    default:
      return Fail(at, "command letter I, J, e, L or F");
  }
}

// Fixed lengths are checked byte by byte so the offset points at the wrong byte; F's payload
// length is free, bounded only by the input.
bool Decoder::CheckLength(size_t pos, uint8_t letter, size_t length) {
  const uint8_t lo = data_[pos + 3];
  const uint8_t hi = data_[pos + 4];
  switch (letter) {
    case 'I':
    case 'J':
      if (lo != 1) return Fail(pos + 3, "parameter length 1 of command " + LetterName(letter));
      if (hi != 0) return Fail(pos + 4, "parameter length 1 of command " + LetterName(letter));
      return true;
    case 'e':
      if (lo != 2) return Fail(pos + 3, "parameter length 2 of the raster skip");
      if (hi != 0) return Fail(pos + 4, "parameter length 2 of the raster skip");
      return true;
    case 'L': {
      int most = kMaxSelectionLetters;
      // With a color mode the limit becomes that mode's letter count, 5 for mode 5; only the count
      // is used.
      if (options_.colorMode != -1) ColorModeLetters(options_.colorMode, &most);
      const std::string phrase = "plane selection of 1 to " + std::to_string(most) + " letters";
      if (lo == 0 || lo > most) return Fail(pos + 3, phrase);
      if (hi != 0) return Fail(pos + 4, phrase);
      return true;
    }
    default:
      (void)length;
      return true;
  }
}

// Only the value 01 is accepted; it opens the header, and J must follow before anything else.
bool Decoder::PageHeaderFirst(size_t pos) {
  if (data_[pos + 5] != 1) return Fail(pos + 5, "page header value 01");
  expectJ_ = true;
  return true;
}

bool Decoder::PageHeaderSecond(size_t pos) {
  const uint8_t n = data_[pos + 5];
  if (n != 1 && n != 8 && n != 16) return Fail(pos + 5, "lines per block 1, 8 or 16");
  expectJ_ = false;
  ++out_->pageHeaders;
  // In a continuous job every header after the first must repeat the first one's lines per block
  // and adds no page, so block positions keep counting on the same page.
  if (options_.continuous && !out_->pages.empty()) {
    if (n != linesPerBlock_) {
      return Fail(pos + 5, "lines per block " + std::to_string(linesPerBlock_) +
                               " as in the first page header of the continuous job");
    }
    return true;  // the continuous job goes on: cursor and selection stay
  }
  // A new page starts at block 0 with no selection, so its first F needs a fresh L.
  out_->pages.emplace_back();
  Page().linesPerBlock = n;
  linesPerBlock_ = n;
  cursor_ = 0;
  selection_.clear();
  return true;
}

// extentLines is in lines: after 3 blocks at 16 lines per block it is 48.
void Decoder::Advance(int64_t blocks) {
  cursor_ += blocks;
  Page().extentLines = std::max(Page().extentLines, cursor_ * linesPerBlock_);
}

bool Decoder::RasterSkip(size_t pos) {
  const uint8_t hi = data_[pos + 5];
  const uint8_t lo = data_[pos + 6];
  // The count is big-endian, unlike command lengths: 01 00 skips 256 blocks; a high byte above 7F
  // is refused, capping the count at 32767.
  if (hi > 0x7F) return Fail(pos + 5, "raster skip count 1 to 32767 (high byte first)");
  const int64_t count = hi * 256 + lo;
  // A zero count is reported at its low byte, the byte that makes it invalid.
  if (count == 0) return Fail(pos + 6, "raster skip count 1 to 32767 (high byte first)");
  // The page limit is checked in lines against kMaxPageLines before the cursor moves.
  if ((cursor_ + count) * linesPerBlock_ > kMaxPageLines) {
    return Fail(pos + 5, "raster skip that keeps the page within 2^40 lines");
  }
  ++Page().skipCommands;
  Page().skippedBlocks += count;
  Advance(count);
  return true;
}

bool Decoder::PlaneSelection(size_t pos, size_t length) {
  const uint8_t* letters = data_ + pos + 5;
  std::vector<uint8_t> modeLetters;
  if (options_.colorMode != -1) {
    int count = 0;
    const uint8_t* list = ColorModeLetters(options_.colorMode, &count);
    modeLetters.assign(list, list + count);
  }
  // Each letter known (to the mode), and none twice.
  for (size_t i = 0; i < length; ++i) {
    const uint8_t letter = letters[i];
    if (options_.colorMode == -1) {
      if (!IsKnownLetter(letter)) return Fail(pos + 5 + i, "plane letter C, M, Y, K, c, m or k (bit 7 optional)");
    } else if (std::find(modeLetters.begin(), modeLetters.end(), letter) == modeLetters.end()) {
      return Fail(pos + 5 + i, "plane letter of color mode " + std::to_string(options_.colorMode) + " (" +
                                   LetterList(modeLetters) + ")");
    }
    // Duplicates are found among the letters before this one, so the second copy is the one
    // reported.
    if (std::find(letters, letters + i, letter) != letters + i) {
      return Fail(pos + 5 + i, "plane letter not yet in the selection");
    }
  }
  // With a color mode, one of the selections the module sends for it.
  if (options_.colorMode != -1) {
    const std::vector<std::vector<uint8_t>> allowed = AllowedSelections(options_.colorMode);
    std::string phrase = "plane selection of color mode " + std::to_string(options_.colorMode) + ":";
    for (size_t k = 0; k < allowed.size(); ++k) {
      phrase += (k == 0 ? " " : k + 1 == allowed.size() ? " or " : ", ") + LetterList(allowed[k]);
    }
    // The prefix test finds the first letter at which no allowed selection still matches; in mode
    // 5, K C fails at C.
    for (size_t i = 0; i < length; ++i) {
      bool prefixMatches = false;
      for (const std::vector<uint8_t>& candidate : allowed) {
        if (candidate.size() > i && std::equal(letters, letters + i + 1, candidate.begin())) prefixMatches = true;
      }
      if (!prefixMatches) return Fail(pos + 5 + i, phrase);
    }
    bool exact = false;
    for (const std::vector<uint8_t>& candidate : allowed) {
      if (candidate.size() == length && std::equal(letters, letters + length, candidate.begin())) exact = true;
    }
    // A selection that is a proper prefix of an allowed one, such as C M Y in mode 5, has no wrong
    // letter, so it is reported at its length byte.
    if (!exact) return Fail(pos + 3, phrase);
  }
  // A new selection restarts the set at its first letter and leaves the cursor where it is.
  selection_.assign(letters, letters + length);
  setIndex_ = 0;
  inSet_ = true;
  ++Page().planeSelections;
  return true;
}

bool Decoder::RasterBlock(size_t pos, size_t length) {
  // selection_ is not empty here, as CheckLetterContext refuses F without a selection, and
  // setIndex_ stays below its size.
  const uint8_t letter = selection_[setIndex_];
  // Only the first block of a set checks the line limit, since the cursor moves once per whole
  // set.
  if (setIndex_ == 0 && (cursor_ + 1) * linesPerBlock_ > kMaxPageLines) {
    return Fail(pos + 2, "raster block within 2^40 lines of the page");
  }
  DecodedPage& page = Page();
  // Plane records are kept per letter in first-seen order, so a bit-7 letter gets a record of its
  // own.
  auto found = std::find_if(page.planes.begin(), page.planes.end(),
                            [letter](const DecodedPlane& plane) { return plane.letter == letter; });
  if (found == page.planes.end()) {
    page.planes.emplace_back();
    page.planes.back().letter = letter;
    found = page.planes.end() - 1;
  }
  DecodedPlane& plane = *found;
  ++plane.blocks;
  plane.payloadBytes += static_cast<int64_t>(length);

  // An empty payload counts as a block but holds no lines; a non-empty one must hold exactly
  // linesPerBlock_ coded lines and nothing after them.
  if (length > 0) {
    const size_t begin = pos + 5;
    const size_t end = begin + length;
    size_t at = begin;
    for (int k = 0; k < linesPerBlock_; ++k) {
      if (at >= end) {
        return Fail(end, std::to_string(linesPerBlock_) + " lines in the block payload (" + std::to_string(k) +
                             " found)");
      }
      size_t consumed = 0;
      DecodeError lineError;
      if (!UnpackRunLengthLine(data_ + at, end - at, &line_, &consumed, &lineError)) {
        // The line's error offset is relative to the line's start, so it is shifted by at to
        // become an offset in the whole input.
        return Fail(at + lineError.offset, lineError.expected);
      }
      at += consumed;
      plane.decodedBytes += static_cast<int64_t>(line_.size());
      if (consumed > 1) plane.lines[cursor_ * linesPerBlock_ + k] = line_;
    }
    if (at != end) {
      return Fail(at, "end of the block payload after " + std::to_string(linesPerBlock_) + " lines");
    }
  }

  // A set begun without a fresh selection (the same planes as the last one)
  // must also be completed before any other command.
  if (++setIndex_ == selection_.size()) {
    setIndex_ = 0;
    inSet_ = false;
    ++page.blockSets;
    Advance(1);
  } else {
    // Reached for sets of two or more planes, including a set begun by an F that reuses the last
    // selection while inSet_ was false.
    inSet_ = true;
  }
  return true;
}

}  // namespace

// Returns a pointer into the static tables, or null with count 0 for any mode outside 1 to 7;
// count may be null.
const uint8_t* ColorModeLetters(int colorMode, int* count) {
  const uint8_t* letters = nullptr;
  int n = 0;
  switch (colorMode) {
    case 1: letters = kMode1; n = sizeof kMode1; break;
    case 2: letters = kMode2; n = sizeof kMode2; break;
    case 3: letters = kMode3; n = sizeof kMode3; break;
    case 4: letters = kMode4; n = sizeof kMode4; break;
    case 5: letters = kMode5; n = sizeof kMode5; break;
    case 6: letters = kMode6; n = sizeof kMode6; break;
    case 7: letters = kMode7; n = sizeof kMode7; break;
    default: break;
  }
  if (count != nullptr) *count = n;
  return letters;
}

// Decodes one line coded as byte runs up to its 80 end byte; consumed then covers the end byte and
// is left untouched on failure. Example: 02 41 42 43 FE 00 80 gives 41 42 43 00 00 00 with
// consumed 7.
bool UnpackRunLengthLine(const uint8_t* codes, size_t size, std::vector<uint8_t>* line, size_t* consumed,
                         DecodeError* error) {
  auto fail = [error](size_t offset, std::string expected) {
    if (error != nullptr) {
      error->offset = offset;
      error->expected = std::move(expected);
    }
    return false;
  };
  // line is cleared first, so after a failure it holds only the bytes decoded before the fault.
  line->clear();
  if (codes == nullptr && size > 0) return fail(0, "code bytes");
  size_t at = 0;
  while (at < size) {
    const uint8_t header = codes[at];
    if (header == kLineEnd) {
      if (consumed != nullptr) *consumed = at + 1;
      return true;
    }
    if (header < kLineEnd) {
      const size_t count = size_t{header} + 1;
      // at is below size, so size - at - 1 cannot wrap; all of the literal's bytes must lie before
      // the payload end.
      if (size - at - 1 < count) {
        return fail(at, "literal of " + std::to_string(count) + " bytes that ends within the block payload");
      }
      // The decoded length is checked against kMaxLineBytes before inserting, so line never grows
      // past it.
      if (line->size() + count > kMaxLineBytes) return fail(at, "decoded line of at most 65536 bytes");
      line->insert(line->end(), codes + at + 1, codes + at + 1 + count);
      at += 1 + count;
    } else {
      const size_t count = size_t{257} - header;  // 1 - h as a signed byte: FF is 2, 81 is 128
      if (size - at - 1 < 1) return fail(at, "repeat code whose byte lies within the block payload");
      if (line->size() + count > kMaxLineBytes) return fail(at, "decoded line of at most 65536 bytes");
      line->insert(line->end(), count, codes[at + 1]);
      at += 2;
    }
  }
  // Codes that run out without an end byte fail at size, the end of the given payload.
  return fail(size, "line end 80 before the end of the block payload");
}

bool DecodeStream(const uint8_t* data, size_t size, const DecodeOptions& options, DecodedStream* out,
                  DecodeError* error) {
  // With no out, a local scratch result takes the output, so a caller can validate without keeping
  // the result; the target is reset first, so nothing from an earlier decode survives.
  DecodedStream scratch;
  DecodedStream* target = out != nullptr ? out : &scratch;
  *target = DecodedStream();
  Decoder decoder(data, size, options, target, error);
  return decoder.Run();
}

}  // namespace rasterout::decode
