// The model of the output module's observable behaviour.  Everything here is
// the plainest form that gives the right bytes: pixels are read one at a time,
// lines are cleaned into fresh vectors and blocks are vectors of payload.
#include "stream_model.h"

#include <algorithm>
#include <iterator>

namespace rasterout_model {

namespace {

// Byte offsets of the settings fields the module reads.
constexpr int kOffMedia = 2;
constexpr int kOffReserved = 14;
constexpr int kOffMonochrome = 16;
constexpr int kOffResolution = 18;
constexpr int kOffContinuous = 26;
constexpr int kOffQuality = 94;
constexpr int kOffAltBlack = 106;
constexpr int kOffBlackMix = 108;
constexpr int kOffWidth = 128;

// Reads a little-endian int16 field of a settings record.
int16_t Field(const uint8_t* record, int offset) {
    // The low byte comes first. When bit 15 is set the value comes out negative, so a width stored
    // as FF FF fails the width < 1 check.
    return static_cast<int16_t>(record[offset] | (record[offset + 1] << 8));
}

// Writes a little-endian int16 field of a settings record.
void PutField(Bytes& record, int offset, int16_t value) {
    // This is the same layout Field reads, so Field(record, offset) gives back the value put at
    // offset.
    record[offset] = static_cast<uint8_t>(value & 0xFF);
    record[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Media class 0 to 14 of a media code.
int MediaClass(int16_t code) {
    // Codes not in the switch are class 0, the first column of kModeTable.
    switch (code) {
    case 7: case 8: return 1;
    case 27: return 2;
    case 18: return 3;
    case 15: case 22: case 24: return 4;
    case 16: return 5;
    case 28: return 6;
    case 42: return 7;
    case 31: case 32: return 8;
    case 36: return 9;
    case 51: return 10;
    case 50: return 11;
    case 53: return 12;
    case 54: return 13;
    case 56: return 14;
    default: return 0;
    }
}

// Quality class 0 to 4 of a quality code.
int QualityClass(int16_t code) {
    // Any other code is class 0, whose table row holds only zeros. The alternate-black and mix
    // rules need class 2 or 3, so only the monochrome rule can give it a mode.
    switch (code) {
    case 0: return 4;
    case 5: return 3;
    case 10: return 2;
    case 15: return 1;
    default: return 0;
    }
}

// Color mode by quality class (rows) and media class (columns).
constexpr int kModeTable[5][15] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {3, 5, 4, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5},
    {3, 5, 4, 4, 4, 4, 4, 4, 4, 0, 4, 4, 4, 4, 5},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0},
};

// Plane attribute byte: low nibble bits per pixel, 0x20 five-to-a-byte.
uint8_t PlaneAttribute(int q, int m, int plane) {
    static constexpr uint8_t kCmyk1[7] = {0x01, 0x01, 0x01, 0x01, 0, 0, 0};
    static constexpr uint8_t kTernaryCm[7] = {0x22, 0x22, 0x01, 0x01, 0, 0, 0};
    static constexpr uint8_t kTernaryFive[7] = {0x22, 0x22, 0x01, 0x01, 0x22, 0, 0};
    static constexpr uint8_t kDeepCm[7] = {0x04, 0x04, 0x02, 0x02, 0, 0, 0};
    static constexpr uint8_t kDeepCmOneK[7] = {0x04, 0x04, 0x02, 0x01, 0, 0, 0};
    static constexpr uint8_t kAllDeep[7] = {0x04, 0x04, 0x04, 0x04, 0, 0, 0};
    // No two of the conditions below overlap, so at most one row is chosen. A pair with no row, or
    // a plane outside 0 to 6, gives 0.
    const uint8_t* row = nullptr;
    if (q == 1 && m == 0) row = kCmyk1;
    if (q == 2 && m == 0) row = kTernaryCm;
    if ((q == 2 || q == 3) && (m == 1 || m == 14)) row = kTernaryFive;
    if (q == 2 && m >= 2 && m <= 13 && m != 3) row = kDeepCm;
    if (q == 3 && m == 0) row = kDeepCmOneK;
    if (q == 3 && m >= 2 && m <= 13 && m != 9) row = kDeepCm;
    if (q == 4 && m == 10) row = kAllDeep;
    if (row == nullptr || plane < 0 || plane > 6) return 0;
    return row[plane];
}

// Pixel shift of a depth in bits: 1 bit is 8 pixels a byte, and so on.
int ShiftOfDepth(int bits) {
    // Other depths, including 0 from an empty attribute, give -1; SelectMode keeps the shift only
    // for input planes.
    return bits == 1 ? 3 : bits == 2 ? 2 : bits == 4 ? 1 : -1;
}

// Reads pixel p of a line packed first pixel in the high bits.
int GetPixel(const Bytes& bytes, int p, int shift) {
    // Pixel p sits in byte p >> shift, in slot p % (1 << shift) counted from the top. For shift 2,
    // pixel 5 is in byte 1 with a right shift of 8 - 2 * 2 = 4, so it occupies bits 5 and 4.
    const int bits = 8 >> shift;
    const int perByte = 1 << shift;
    const int rightShift = 8 - bits * (p % perByte + 1);
    return (bytes[p >> shift] >> rightShift) & ((1 << bits) - 1);
}

// Ors a pixel value into a zeroed line.
void PutPixel(Bytes& bytes, int p, int shift, int value) {
    // PutPixel only ors, so the slot must be zero beforehand; every caller builds a fresh zeroed
    // line.
    const int bits = 8 >> shift;
    const int perByte = 1 << shift;
    const int leftShift = 8 - bits * (p % perByte + 1);
    bytes[p >> shift] = static_cast<uint8_t>(bytes[p >> shift] | (value << leftShift));
}

// Finds the first and last nonzero byte; the line has ink when there is one.
CodedInput WithInkRange(Bytes bytes) {
    // When every byte is zero, firstByte and lastByte keep their defaults, which the tests expect
    // to be 0.
    CodedInput line;
    line.bytes = std::move(bytes);
    for (int i = 0; i < static_cast<int>(line.bytes.size()); ++i) {
        if (line.bytes[i] != 0) {
            if (!line.ink) line.firstByte = i;
            line.ink = true;
            line.lastByte = i;
        }
    }
    return line;
}

// The level tables that turn one 4-bit input level into an output pixel.
constexpr uint8_t kLevelsCyanFirst[10] = {0, 0, 1, 3, 3, 6, 6, 4, 9, 9};
constexpr uint8_t kLevelsMagentaFirst[10] = {0, 1, 1, 1, 3, 3, 6, 9, 8, 11};
constexpr uint8_t kLevelsLightFirst[8] = {0, 1, 2, 2, 2, 3, 3, 3};
constexpr uint8_t kLevelsLightSecond[8] = {0, 0, 0, 1, 2, 1, 2, 3};
constexpr const uint8_t* kSplitLevels[8] = {kLevelsCyanFirst,   kLevelsMagentaFirst, kLevelsLightFirst,
                                            kLevelsLightFirst,  kLevelsMagentaFirst, kLevelsCyanFirst,
                                            kLevelsLightSecond, kLevelsLightSecond};
// Output plane j uses kSplitLevels[j], and a level at or above kSplitLevelCount[j] gives 0, so
// output planes 3 and 7 use only the first five entries of their tables.
constexpr int kSplitLevelCount[8] = {10, 10, 8, 5, 10, 10, 8, 5};
// Output planes 0, 1, 4 and 5 have 4-bit pixels (shift 1); planes 2, 3, 6 and 7 have 2-bit pixels
// (shift 2).
constexpr int kSplitShift[8] = {1, 1, 2, 2, 1, 1, 2, 2};

// Number of commands needed for n blocks, 32,767 blocks per command.
int64_t SkipCommandCount(int64_t blocks) {
    // The count rounds up: 32767 blocks need one command and 32768 need two, while zero or
    // negative counts need none.
    return blocks <= 0 ? 0 : (blocks + kSkipPerCommand - 1) / kSkipPerCommand;
}

// Appends one blank line (the lone line end) to a block's payload.
void AppendBlankLine(Bytes& payload) { payload.push_back(0x80); }

// Appends a coded line to a block's payload.
void AppendLine(Bytes& payload, const CodedInput& line) {
    const Bytes coded = EncodeLine(line);
    payload.insert(payload.end(), coded.begin(), coded.end());
}

}  // namespace

Bytes SettingsRecord(const JobSettings& s, uint8_t filler) {
    // Bytes outside the nine fields keep the filler value.
    Bytes record(kSettingsSize, filler);
    PutField(record, kOffMedia, s.mediaCode);
    PutField(record, kOffReserved, s.reservedCode);
    PutField(record, kOffMonochrome, s.monochrome);
    PutField(record, kOffResolution, s.resolution);
    PutField(record, kOffContinuous, s.continuous);
    PutField(record, kOffQuality, s.qualityCode);
    PutField(record, kOffAltBlack, s.altBlack);
    PutField(record, kOffBlackMix, s.blackMix);
    PutField(record, kOffWidth, s.width);
    return record;
}

ModeInfo SelectMode(int16_t qualityCode, int16_t mediaCode, int16_t monochrome, int16_t altBlack,
                    int16_t blackMix) {
    const int q = QualityClass(qualityCode);
    const int m = MediaClass(mediaCode);
    const bool alt = altBlack == 1;
    const bool mono = monochrome == 1;
    // mix accepts 1 or 2, but the monochrome rule needs blackMix exactly 0, so other nonzero
    // values block that rule without choosing mode 5.
    const bool mix = blackMix == 1 || blackMix == 2;
    ModeInfo info;
    std::array<int, 8> depth{};
    // The three fixed rules come first. Monochrome without alternate black or a mix, on media
    // class 0, 1 or 14, gives mode 1 at any quality. Alternate black gives mode 4 with quality
    // class 2 on media class 0, or with class 2 or 3 on media class 1 or 14.
    if ((m == 0 || m == 1 || m == 14) && mono && !alt && blackMix == 0) {
        info.colorMode = 1;
        depth.fill(1);
    } else if (alt && ((m == 0 && q == 2) || ((m == 1 || m == 14) && (q == 2 || q == 3)))) {
        info.colorMode = 4;
        for (int p = 0; p < 8; ++p) {
            const uint8_t attribute = PlaneAttribute(q, m, p);
            depth[p] = attribute & 0x0F;
            info.ternary[p] = (attribute & 0x20) != 0;
        }
        // The second black replaces only plane 3's depth; the others keep theirs.
        depth[3] = 2;
        info.ternary[3] = true;
    } else if (m == 0 && (q == 2 || q == 3) && !alt && mix) {
        info.colorMode = 5;
        for (int p = 0; p < 8; ++p) {
            // In mode 5, planes 0, 1 and 4 are 2-bit three-level planes and the rest are 1-bit.
            const bool packed = p == 0 || p == 1 || p == 4;
            depth[p] = packed ? 2 : 1;
            info.ternary[p] = packed;
        }
    } else {
        // A 0 in the table means no mode, and InitTwo and InitPart refuse such settings.
        info.colorMode = kModeTable[q][m];
        for (int p = 0; p < 8; ++p) {
            const uint8_t attribute = PlaneAttribute(q, m, p);
            depth[p] = attribute & 0x0F;
            info.ternary[p] = (attribute & 0x20) != 0;
        }
    }
    // These tables are indexed by color mode. Mode 7 reads 4 input planes and writes 8, and -1
    // marks a mode without a kPlane or a smallKPlane.
    static constexpr int kInput[8] = {0, 1, 3, 4, 4, 5, 6, 4};
    static constexpr int kOutput[8] = {0, 1, 3, 4, 4, 5, 6, 8};
    static constexpr int kK[8] = {-1, 0, -1, 3, -1, 3, -1, -1};
    static constexpr int kSmallK[8] = {-1, -1, -1, -1, 3, 4, 5, 3};
    info.inputPlanes = kInput[info.colorMode];
    info.outputPlanes = kOutput[info.colorMode];
    info.kPlane = kK[info.colorMode];
    info.smallKPlane = kSmallK[info.colorMode];
    for (int p = 0; p < 8; ++p) {
        // Planes from inputPlanes on get shift 0 and lose any ternary flag, so only real input
        // planes carry a depth.
        info.shift[p] = p < info.inputPlanes ? ShiftOfDepth(depth[p]) : 0;
        if (p >= info.inputPlanes) info.ternary[p] = false;
    }
    return info;
}

int OutputShift(const ModeInfo& mode, int plane) {
    // In mode 7 the output planes come from the split, whose depths are fixed by kSplitShift
    // rather than by the 4-bit input planes.
    return mode.colorMode == 7 ? kSplitShift[plane] : mode.shift[plane];
}

int MaxBytesPerLine(const ModeInfo& mode, int width) {
    int largest = 0;
    for (int p = 0; p < mode.outputPlanes; ++p) {
        // This is width times bits per pixel, rounded up to whole bytes; width 100 at 4 bits gives
        // (400 + 7) / 8 = 50.
        largest = std::max(largest, (width * (8 >> OutputShift(mode, p)) + 7) / 8);
    }
    return largest;
}

bool BlockRoomFits(const ModeInfo& mode, int width, int linesPerBlock) {
    const int64_t b = MaxBytesPerLine(mode, width);
    // The product is taken in 64 bits. With 16 lines and b = 3870 (width 7740 at 4 bits) it is 16
    // * (3870 + 30 + 3) = 62448.
    return static_cast<int64_t>(linesPerBlock) * (b + b / 126 + 3) <= kMaxBlockPayload;
}

Bytes PackRuns(const uint8_t* source, int count) {
    Bytes out;
    // The literal header counts its bytes minus one, up to 0x7F. A repeat header is 1 - run, from
    // 0xFF for 2 down to 0x81 for 128, followed by the byte to repeat.
    int openHeader = -1;  // position of the literal that may still grow
    int i = 0;
    while (i < count) {
        const uint8_t b = source[i];
        int run = 1;
        while (i + run < count && source[i + run] == b) ++run;
        i += run;
        if (openHeader >= 0) {
            // held is the number of bytes already in the open literal.
            const int held = out[openHeader] + 1;
            if (run == 1) {
                out.push_back(b);
                ++out[openHeader];
                // At 0x7F the literal holds 128 bytes and is closed, so the next single byte opens
                // a new one.
                if (out[openHeader] == 0x7F) openHeader = -1;
                continue;
            }
            if (run == 2) {
                // A pair joins the literal only while the literal stays within 127 bytes;
                // otherwise it starts a new two-byte literal with header 01.
                if (held <= 125) {
                    out.push_back(b);
                    out.push_back(b);
                    out[openHeader] = static_cast<uint8_t>(out[openHeader] + 2);
                } else {
                    openHeader = static_cast<int>(out.size());
                    out.insert(out.end(), {0x01, b, b});
                }
                continue;
            }
            // A run of three or more closes any open literal and is coded as a repeat.
            openHeader = -1;
        }
        // Runs over 128 go out as repeats of 128; 257 equal bytes give 81 b, 81 b and one leftover
        // byte.
        while (run > 128) {
            out.insert(out.end(), {0x81, b});
            run -= 128;
        }
        // A leftover single byte opens a literal that later bytes may extend; a run of 2 to 128
        // becomes one repeat.
        if (run == 1) {
            openHeader = static_cast<int>(out.size());
            out.insert(out.end(), {0x00, b});
        } else {
            out.insert(out.end(), {static_cast<uint8_t>(1 - run), b});
        }
    }
    return out;
}

Bytes EncodeLine(const CodedInput& line) {
    Bytes out;
    if (!line.ink) {
        out.push_back(0x80);
        return out;
    }
    // Zero bytes before the ink are sent by count alone, never scanned.
    int remaining = line.firstByte;
    // 129 leading zeros give 81 00, and then 00 00 for the leftover zero, since 1 - 1 is 0, the
    // header of a one-byte literal.
    if (remaining > 0) {
        while (remaining > 128) {
            out.insert(out.end(), {0x81, 0x00});
            remaining -= 128;
        }
        out.insert(out.end(), {static_cast<uint8_t>(1 - remaining), 0x00});
    }
    // Only bytes firstByte to lastByte are packed, with zeros inside the range included; the bytes
    // after lastByte are all zero and are not sent.
    const Bytes runs = PackRuns(line.bytes.data() + line.firstByte, line.lastByte - line.firstByte + 1);
    out.insert(out.end(), runs.begin(), runs.end());
    out.push_back(0x80);
    return out;
}

// hasPixels with start == end counts as no data, so ProduceTwo does not check such a descriptor
// either.
bool HasData(const PlaneData& plane) { return plane.hasPixels && plane.start != plane.end; }

CodedInput TakePlane(const PlaneData& plane, int shift, bool ternary) {
    if (!HasData(plane)) return CodedInput{};
    // Pixels from start to lastValid are copied into a zeroed line that ends at lastValid's byte,
    // so pixels before start and after lastValid become 0. Span 3..12 of FF FF at shift 3 gives 1F
    // F8. When endBlank swallows the whole span, lastValid is negative and the line is empty.
    const int lastValid = plane.end - plane.endBlank - 1;
    const int byteCount = lastValid >= 0 ? (lastValid >> shift) + 1 : 0;
    Bytes clean(byteCount, 0);
    for (int p = plane.start; p <= lastValid; ++p) PutPixel(clean, p, shift, GetPixel(plane.pixels, p, shift));
    if (!ternary) return WithInkRange(std::move(clean));
    // Five three-level pixels to a byte, as a base-3 number; a pixel of 3
    // cannot be sent, and its whole group goes out as 0.
    const int pixelCount = 4 * byteCount;
    // Each cleaned 2-bit byte holds 4 pixels, and groups of five round up, with missing digits
    // counted as 0. Two cleaned bytes give 8 pixels and 2 packed bytes. In 60 00 00 00 00, the
    // digits 1, 2, 0, 0, 0 give 81 + 54 = 135, 0x87.
    Bytes packed((pixelCount + 4) / 5, 0);
    for (int m = 0; m < static_cast<int>(packed.size()); ++m) {
        int value = 0;
        bool invalid = false;
        for (int k = 0; k < 5; ++k) {
            const int p = 5 * m + k;
            const int digit = p < pixelCount ? GetPixel(clean, p, 2) : 0;
            invalid = invalid || digit == 3;
            value = value * 3 + digit;
        }
        packed[m] = static_cast<uint8_t>(invalid ? 0 : value);
    }
    return WithInkRange(std::move(packed));
}

std::array<CodedInput, 8> SplitEightPlanes(std::vector<PlaneData>& planes) {
    std::array<CodedInput, 8> out{};
    // planes is taken by reference because the host's pixel bytes are rewritten, and it needs at
    // least four entries. Each input plane i with data fills output planes i and i + 4; planes
    // without data leave both outputs default.
    for (int i = 0; i < 4; ++i) {
        PlaneData& d = planes[i];
        if (!HasData(d)) continue;
        const int lastValid = d.end - d.endBlank - 1;
        // Levels of the valid span; everything outside it counts as level 0.
        const int inputBytes = lastValid >= 0 ? (lastValid >> 1) + 1 : 0;
        // levels holds both pixels of every byte up to lastValid's byte. Pixels before start and
        // after lastValid stay 0, so bytes outside the span never reach the outputs.
        std::vector<int> levels(2 * inputBytes, 0);
        int firstInk = -1;
        int lastInk = -1;
        for (int p = d.start; p <= lastValid; ++p) {
            levels[p] = GetPixel(d.pixels, p, 1);
            if (levels[p] != 0) {
                if (firstInk < 0) firstInk = p;
                lastInk = p;
            }
        }
        // The host sees its bytes rewritten: the inked span's edge bytes lose
        // the pixels beside the ink, and bytes before the span are zeroed.
        if (firstInk >= 0) {
            // An odd first ink pixel is a low nibble, so the high nibble before it is cleared; an
            // even last ink pixel is a high nibble, so the low nibble after it is cleared. Span
            // 1..4 of 99 99 99 becomes 09 99 90, and a span without ink leaves these edge bytes as
            // they are.
            if (firstInk % 2 == 1) d.pixels[firstInk >> 1] &= 0x0F;
            if (lastInk % 2 == 0) d.pixels[lastInk >> 1] &= 0xF0;
        }
        // Whole bytes before start's byte are zeroed whether or not the span has ink; for start 4
        // these are bytes 0 and 1.
        for (int b = 0; b < (d.start >> 1); ++b) d.pixels[b] = 0;
        for (const int j : {i, i + 4}) {
            const int shift = kSplitShift[j];
            const int bits = 8 >> shift;
            // A 4-bit output keeps the input byte count, and a 2-bit output needs half of it
            // rounded up, so 4 input bytes give 2.
            const int outputBytes = bits == 4 ? inputBytes : (inputBytes + 1) / 2;
            Bytes line(outputBytes, 0);
            for (int p = 0; p < 2 * inputBytes; ++p) {
                const int level = levels[p];
                // For output plane 3, levels 5 and 10 are at or past its count and give 0, while
                // level 4 gives 2.
                const int value = level < kSplitLevelCount[j] ? kSplitLevels[j][level] : 0;
                PutPixel(line, p, shift, value & ((1 << bits) - 1));
            }
            out[j] = WithInkRange(std::move(line));
        }
    }
    return out;
}

Bytes HeaderBytes(int linesPerBlock) {
    // The last byte carries linesPerBlock, which is 1, 8 or 16 as InitPart chooses it.
    return {0x1B, 0x28, 0x49, 0x01, 0x00, 0x01, 0x1B, 0x28, 0x4A, 0x01, 0x00, static_cast<uint8_t>(linesPerBlock)};
}

Bytes SkipBytes(int count) {
    // The count goes high byte first, unlike the block length, so 7233 gives 1C 41.
    return {0x1B, 0x28, 0x65, 0x02, 0x00, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)};
}

std::vector<Bytes> SkipCommands(int64_t blocks) {
    std::vector<Bytes> commands;
    // Full commands of kSkipPerCommand come first and the remainder last, so 40000 gives 32767 and
    // 7233.
    while (blocks > kSkipPerCommand) {
        commands.push_back(SkipBytes(kSkipPerCommand));
        blocks -= kSkipPerCommand;
    }
    if (blocks > 0) commands.push_back(SkipBytes(static_cast<int>(blocks)));
    return commands;
}

Bytes PlaneSelectBytes(int code, int colorMode) {
    Bytes letters;
    // Codes 1, 2 and 3 choose one or two fixed letters whatever the mode. Code 4 chooses the
    // mode's full set, and a mode without a set gives no letters.
    switch (code) {
    case 1: letters = {0x4B}; break;
    case 2: letters = {0x6B}; break;
    case 3: letters = {0x4B, 0x6B}; break;
    default:
        switch (colorMode) {
        case 2: letters = {0x43, 0x4D, 0x59}; break;
        case 3: letters = {0x43, 0x4D, 0x59, 0x4B}; break;
        case 4: letters = {0x43, 0x4D, 0x59, 0x6B}; break;
        case 5: letters = {0x43, 0x4D, 0x59, 0x4B, 0x6B}; break;
        case 6: letters = {0x43, 0x4D, 0x59, 0x63, 0x6D, 0x6B}; break;
        case 7: letters = {0x43, 0x4D, 0x59, 0x6B, 0xC3, 0xCD, 0xD9, 0xEB}; break;
        default: break;
        }
    }
    // A count of letters and a zero byte come before the letters.
    Bytes out = {0x1B, 0x28, 0x4C, static_cast<uint8_t>(letters.size()), 0x00};
    for (const uint8_t letter : letters) out.push_back(letter);
    return out;
}

Bytes BlockBytes(const Bytes& payload) {
    // Sized first and copied into: GCC 12 at -O3 warns wrongly
    // (-Warray-bounds) when a five-byte vector grows by insert.
    const uint8_t head[] = {0x1B, 0x28, 0x46, static_cast<uint8_t>(payload.size() & 0xFF),
                            static_cast<uint8_t>((payload.size() >> 8) & 0xFF)};
    // The payload length goes low byte first, so 14 bytes give 0E 00 and an empty payload 00 00.
    Bytes out(sizeof head + payload.size());
    std::copy(std::begin(head), std::end(head), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + sizeof head);
    return out;
}

namespace {
// One call-order row: an operation admitted in state `from` moves to `to`.
struct Row {
    int from;
    int to;
};

// The rows that admit an operation; an empty list refuses it everywhere.
std::vector<Row> Rows(int variant, int operation) {
    // Variant 0 is an ordinary job. InitTwo (1) moves 1 to 2 and InitPart (3) moves 2 to 3.
    // Producing (4) moves 3 to 4, and its completion (5) returns to 3. Flush (6) moves 3 to 7, and
    // its completion goes to 2.
    if (variant == 0) {
        switch (operation) {
        case 1: return {{1, 2}};
        case 3: return {{2, 3}};
        case 4: return {{3, 4}};
        case 5: return {{4, 3}, {7, 2}};
        case 6: return {{3, 7}};
        default: return {};
        }
    }
    // A continuous job runs InitTwo, InitPart, producing and completion through states 9 to 12.
    // FormFeed (8) goes from 11 to 15 and completes back to 10, and Flush goes from 10 to 16 and
    // completes to 19.
    switch (operation) {
    case 1: return {{9, 10}};
    case 3: return {{10, 11}};
    case 4: return {{11, 12}};
    case 5: return {{12, 11}, {15, 10}, {16, 19}};
    case 6: return {{10, 16}};
    case 8: return {{11, 15}};
    default: return {};
    }
}
}  // namespace

int StreamModel::Check(int operation) const {
    // Callers treat any nonzero result as the refusal status, so a matching row returns kOk.
    for (const Row& row : Rows(variant, operation)) {
        if (row.from == state) return kOk;
    }
    // FormFeed outside a continuous job gives kWrongState, and every other mismatch gives
    // kRefused.
    return (variant == 0 && operation == 8) ? kWrongState : kRefused;
}

void StreamModel::Advance(int operation) {
    // With no matching row the state stays as it is; every caller runs Check first.
    for (const Row& row : Rows(variant, operation)) {
        if (row.from == state) {
            state = row.to;
            return;
        }
    }
}

int32_t StreamModel::Open(bool nullSlot) {
    // A failed open leaves every field as it was.
    if (nullSlot) return kOpenFailed;
    *this = StreamModel{};
    open = true;
    state = 1;
    return kOpenOk;
}

// After Close, open is unset, so every call answers kBadArgument until the next Open.
void StreamModel::Close() { *this = StreamModel{}; }

int StreamModel::InitTwo(const uint8_t* record, int16_t size) {
    if (!open) return kBadArgument;
    if (state != 1) return kWrongState;
    // The checks run in order: open, state 1, record and size, width, then the mode. Each refusal
    // returns before anything is stored, so a corrected record can be given again.
    if (record == nullptr || size != kSettingsSize) return kBadArgument;
    if (Field(record, kOffWidth) < 1) return kBadArgument;
    const ModeInfo selected = SelectMode(Field(record, kOffQuality), Field(record, kOffMedia),
                                         Field(record, kOffMonochrome), Field(record, kOffAltBlack),
                                         Field(record, kOffBlackMix));
    if (selected.colorMode == 0) return kBadArgument;
    const bool continuous = Field(record, kOffContinuous) == 1;
    // The continuous flag switches to variant 1 and state 9 before the check, so this same call is
    // admitted and ends in state 10.
    if (continuous) {
        variant = 1;
        state = 9;
    }
    if (const int refused = Check(1)) return refused;
    // Only quality, media and width are kept; monochrome, alternate black and black mix are read
    // again from each page's record.
    qualityCode = Field(record, kOffQuality);
    mediaCode = Field(record, kOffMedia);
    width = Field(record, kOffWidth);
    continuousMode = continuous ? 1 : 0;
    Advance(1);
    return kOk;
}

void StreamModel::ResetLineStates() {
    // Planes go back to their defaults; the tests rely on the next line then counting as a first
    // line of the page.
    for (PlaneModel& plane : planes) plane = PlaneModel{};
    lastLine = -1;
}

int StreamModel::InitPart(const uint8_t* record) {
    if (!open || record == nullptr) return kBadArgument;
    // The call order is checked before the record is read, so out-of-order calls are refused
    // whatever the record holds.
    if (const int refused = Check(3)) return refused;
    const ModeInfo selected = SelectMode(qualityCode, mediaCode, Field(record, kOffMonochrome),
                                         Field(record, kOffAltBlack), Field(record, kOffBlackMix));
    if (selected.colorMode == 0) return kBadArgument;
    // Once the first page setup has set ringSize to 1, every later page of a continuous job takes
    // this branch. headerState is kept, so the next page's first line lists no header.
    if (variant == 1 && ringSize == 1) {
        // Later pages of a continuous job reuse the first page's buffers,
        // which were sized for its planes.
        if (selected.colorMode != mode.colorMode) return kBadArgument;
        ResetLineStates();
        pendingSkip = 0;
        planeSet = 0;
        Advance(3);
        return kOk;
    }
    const int16_t resolution = Field(record, kOffResolution);
    int lines = 1;
    // A continuous job, or a page whose own record says continuous, uses 8 lines whatever the
    // resolution.
    if (variant == 1 || resolution == 300 || Field(record, kOffContinuous) == 1) {
        lines = 8;
    } else if (resolution == 600) {
        lines = 16;
    }
    // Width comes from InitTwo. A refusal here stores nothing and leaves state 2, so the page can
    // be retried with other settings.
    if (!BlockRoomFits(selected, width, lines)) return kBadArgument;
    mode = selected;
    linesPerBlock = lines;
    ringSize = 1;
    ResetLineStates();
    lastAction = 0;
    lastWasBareProduce = false;
    headerState = 0;
    planeSet = 0;
    pendingSkip = 0;
    formFeedEmitted = false;
    Advance(3);
    return kOk;
}

Bytes StreamModel::PageHeader() const { return HeaderBytes(linesPerBlock); }

int StreamModel::FinishedBlockCode() const {
    // This predicts the code EmitBlock will give the open block, without padding it: 1 for kPlane
    // alone, 2 for smallKPlane alone, 3 for both, and 4 once any other plane has ink.
    int code = 0;
    for (int p = 0; p < mode.outputPlanes; ++p) {
        const PlaneModel& plane = planes[p];
        // Padding adds only blank lines, so the padded length tells emptiness.
        const int64_t padded =
            static_cast<int64_t>(plane.block.size()) + (linesPerBlock - 1 - plane.previousLineInBlock);
        if (padded == linesPerBlock || padded == 0) continue;
        if (p == mode.kPlane) {
            code = code == 0 ? 1 : code == 2 ? 3 : code;
        } else if (p == mode.smallKPlane) {
            code = code == 0 ? 2 : code == 1 ? 3 : code;
        } else {
            code = 4;
        }
    }
    return code;
}

namespace {
// Blocks listed for a plane-selection code.
int BlocksListed(int code, int outputPlanes) {
    // Code 3 lists two blocks and code 4 lists every output plane; codes 1 and 2 list one each.
    return code == 0 ? 0 : code == 3 ? 2 : code == 4 ? outputPlanes : 1;
}
}  // namespace

int StreamModel::ExactEntries(int64_t block) const {
    const int code = FinishedBlockCode();
    // This counts what the next ProduceTwo into block would list: the header if not yet sent and,
    // when the finished block has ink, its pending skips, a selection if the code changes and its
    // blocks. The gap skips are always counted. A blank finished block adds nothing because it
    // stays pending.
    int64_t n = headerState != 2 ? 1 : 0;
    if (code != 0) {
        n += SkipCommandCount(pendingSkip) + (code != planeSet ? 1 : 0) + BlocksListed(code, mode.outputPlanes);
    }
    n += SkipCommandCount(block - planes[0].previousBlock - 1);
    // The count is capped at 1 << 20 so that it fits an int however many skips are due.
    return static_cast<int>(std::min<int64_t>(n, 1 << 20));
}

int StreamModel::WorstEntries(int64_t block) const {
    // This assumes the finished block needs a selection and lists every plane, so it is never
    // below ExactEntries.
    int64_t n = (headerState != 2 ? 1 : 0) + SkipCommandCount(pendingSkip) + 1 + mode.outputPlanes;
    n += SkipCommandCount(block - planes[0].previousBlock - 1);
    return static_cast<int>(std::min<int64_t>(n, 1 << 20));
}

bool StreamModel::EntryLimitAmbiguous(int32_t line) const {
    // This is true only for a line that would start a new block (action 3) and whose entries fit
    // the limit exactly but not in the worst case, so the answer turns on which planes of the open
    // block have ink.
    if (!open || Check(4) != kOk || line < 0 || line <= lastLine) return false;
    const int64_t block = line / linesPerBlock;
    if (block == planes[0].previousBlock || planes[0].previousLineInBlock == -1) return false;
    return ExactEntries(block) <= kMaxEntries && WorstEntries(block) > kMaxEntries;
}

void StreamModel::PadOpenBlocks() {
    for (int p = 0; p < mode.outputPlanes; ++p) {
        PlaneModel& plane = planes[p];
        // Padding runs to the block's last line; a plane with no line yet (previousLineInBlock -1)
        // gets linesPerBlock blank lines.
        while (plane.previousLineInBlock < linesPerBlock - 1) {
            AppendBlankLine(plane.block);
            ++plane.previousLineInBlock;
        }
    }
}

void StreamModel::EmitBlock(std::vector<Bytes>& entries) {
    std::array<bool, 8> inked{};
    for (int p = 0; p < mode.outputPlanes; ++p) {
        Bytes& block = planes[p].block;
        // A block of only blank lines is cleared, so under code 4 it is listed as an empty
        // payload.
        if (static_cast<int>(block.size()) == linesPerBlock || block.empty()) {
            block.clear();
        } else {
            inked[p] = true;
        }
    }
    // The code follows the same rule as FinishedBlockCode.
    const int code = [&] {
        int c = 0;
        for (int p = 0; p < mode.outputPlanes; ++p) {
            if (!inked[p]) continue;
            if (p == mode.kPlane) {
                c = c == 0 ? 1 : c == 2 ? 3 : c;
            } else if (p == mode.smallKPlane) {
                c = c == 0 ? 2 : c == 1 ? 3 : c;
            } else {
                c = 4;
            }
        }
        return c;
    }();
    // A block without ink is not listed but is counted into pendingSkip, to be skipped before the
    // next block with ink.
    if (code == 0) {
        ++pendingSkip;
        return;
    }
    // Pending skips go before the selection and blocks, so the skipped blocks keep their place
    // ahead of this one.
    if (pendingSkip > 0) {
        for (Bytes& command : SkipCommands(pendingSkip)) entries.push_back(std::move(command));
        pendingSkip = 0;
    }
    // The selection is listed only when the code differs from the last one listed; planeSet
    // carries it across blocks until a page setup clears it.
    if (code != planeSet) entries.push_back(PlaneSelectBytes(code, mode.colorMode));
    planeSet = code;
    if (code == 4) {
        // Code 4 lists every output plane in order, empty payloads included.
        for (int p = 0; p < mode.outputPlanes; ++p) entries.push_back(BlockBytes(planes[p].block));
        return;
    }
    // With code 3 the kPlane block comes before the smallKPlane block.
    if (code == 1 || code == 3) entries.push_back(BlockBytes(planes[mode.kPlane].block));
    if (code == 2 || code == 3) entries.push_back(BlockBytes(planes[mode.smallKPlane].block));
}

CallResult StreamModel::ProduceTwo(LineData* line, bool nullOut) {
    CallResult result;
    // Refusals come in a fixed order: null arguments, call order, plane descriptors, line number,
    // then skip and entry limits. Each one returns before any state changes.
    if (!open || line == nullptr || nullOut) {
        result.status = kBadArgument;
        return result;
    }
    if (const int refused = Check(4)) {
        result.status = refused;
        return result;
    }
    for (int i = 0; i < mode.inputPlanes; ++i) {
        const PlaneData& p = line->planes[i];
        // Only input planes with data are checked. The span must start at 0 or later, keep start
        // <= end - endBlank, and end within the width; start 4 and end 17 on width 16 is refused.
        if (HasData(p) && (p.start < 0 || p.endBlank < 0 || p.start > p.end - p.endBlank || p.end > width)) {
            result.status = kBadArgument;
            return result;
        }
    }
    // Line numbers must rise strictly within a page; lastLine -1 after a page setup admits 0.
    if (line->line < 0 || (lastLine >= 0 && line->line <= lastLine)) {
        result.status = kBadArgument;
        return result;
    }
    const int64_t block = line->line / linesPerBlock;
    const int position = line->line % linesPerBlock;
    // Action 1 adds to the open block, action 2 is the first line of the page (no line in a block
    // yet), and action 3 starts a new block and finishes the open one.
    const int action = block == planes[0].previousBlock ? 1 : planes[0].previousLineInBlock == -1 ? 2 : 3;
    // Every block before the first line becomes a pending skip, so their count is held to
    // kPendingSkipCap.
    if (action == 2 && block > kPendingSkipCap) {
        result.status = kBadArgument;
        return result;
    }
    if (action == 3) {
        // A blank finished block would add one more pending skip. The entries are counted before
        // anything is listed, so an overlong list is refused as a whole.
        if (FinishedBlockCode() == 0 && pendingSkip + 1 > kPendingSkipCap) {
            result.status = kBadArgument;
            return result;
        }
        if (ExactEntries(block) > kMaxEntries) {
            result.status = kBadArgument;
            return result;
        }
    }

    // The header goes out with the first line after the job's setup; later pages of a continuous
    // job keep headerState 2 and list none.
    if (headerState != 2) {
        result.entries.push_back(PageHeader());
        headerState = 2;
    }
    std::array<CodedInput, 8> lines{};
    if (mode.colorMode == 7) {
        lines = SplitEightPlanes(line->planes);
    } else {
        for (int p = 0; p < mode.inputPlanes; ++p) lines[p] = TakePlane(line->planes[p], mode.shift[p], mode.ternary[p]);
    }
    for (int p = 0; p < mode.outputPlanes; ++p) {
        // The current position is held until Complete commits it as the previous one.
        planes[p].currentLineInBlock = position;
        planes[p].currentBlock = block;
    }
    lastAction = action;
    lastWasBareProduce = false;
    if (action == 2) {
        pendingSkip = block;
        for (int p = 0; p < mode.outputPlanes; ++p) {
            planes[p].previousBlock = block;
            planes[p].previousLineInBlock = -1;
        }
    }
    if (action == 1 || action == 2) {
        for (int p = 0; p < mode.outputPlanes; ++p) {
            PlaneModel& plane = planes[p];
            while (plane.previousLineInBlock < position - 1) {
                AppendBlankLine(plane.block);
                ++plane.previousLineInBlock;
            }
            AppendLine(plane.block, lines[p]);
        }
    } else {
        // The finished block stays listed until the completion, so the new
        // block's first lines go to the carry.
        PadOpenBlocks();
        // The carry starts with blanks for positions 0 to position - 1, followed by this line;
        // Complete makes it the plane's block.
        for (int p = 0; p < mode.outputPlanes; ++p) {
            PlaneModel& plane = planes[p];
            plane.carry.clear();
            for (int k = 0; k < position; ++k) AppendBlankLine(plane.carry);
            AppendLine(plane.carry, lines[p]);
        }
        // gap counts the blocks strictly between the finished block and the new one, so block 2 to
        // block 6 gives 3. They are listed right after the finished block's entries, while a blank
        // finished block itself stays pending.
        const int64_t gap = block - planes[0].previousBlock - 1;
        EmitBlock(result.entries);
        for (Bytes& command : SkipCommands(gap)) result.entries.push_back(std::move(command));
    }
    // lastLine is set only for an accepted line.
    lastLine = line->line;
    Advance(4);
    return result;
}

int StreamModel::Produce() {
    if (!open) return kBadArgument;
    if (const int refused = Check(4)) return refused;
    // This is a produce without line data, so its Complete commits nothing.
    lastWasBareProduce = true;
    Advance(4);
    return kOk;
}

int StreamModel::Complete() {
    if (!open) return kBadArgument;
    if (const int refused = Check(5)) return refused;
    // Complete commits what the last call prepared. For a line in the same block or a first line,
    // the current position becomes the previous one. For a new block, the carry replaces the
    // listed block. After a form feed that listed its block, the block is dropped.
    if (!lastWasBareProduce) {
        switch (lastAction) {
        case 1:
        case 2:
            for (PlaneModel& plane : planes) {
                plane.previousLineInBlock = plane.currentLineInBlock;
                plane.previousBlock = plane.currentBlock;
            }
            break;
        case 3:
            for (PlaneModel& plane : planes) {
                plane.block = plane.carry;
                plane.carry.clear();
                plane.previousLineInBlock = plane.currentLineInBlock;
                plane.previousBlock = plane.currentBlock;
            }
            break;
        case 5:
            if (formFeedEmitted) {
                for (PlaneModel& plane : planes) {
                    plane.block.clear();
                    // previousLineInBlock stays at the block's last line from the padding, and
                    // previousBlock moves on to the next block.
                    ++plane.previousBlock;
                }
                formFeedEmitted = false;
            }
            break;
        default:
            break;
        }
    }
    Advance(5);
    return kOk;
}

CallResult StreamModel::Flush(bool nullOut) {
    CallResult result;
    if (!open || nullOut) {
        result.status = kBadArgument;
        return result;
    }
    if (const int refused = Check(6)) {
        result.status = refused;
        return result;
    }
    // lastAction 4 has no case in Complete, so completing a flush only changes the state.
    lastAction = 4;
    lastWasBareProduce = false;
    if (variant == 1) {
        // The end of a continuous job: every line was already listed or
        // dropped by the form feeds, so only the header and a form feed go.
        result.entries.push_back(HeaderBytes(8));
        result.entries.push_back({0x0C});
        Advance(6);
        return result;
    }
    // A page without lines still lists the header; its padded block is all blank and only adds a
    // pending skip, which is never listed.
    if (headerState != 2) result.entries.push_back(PageHeader());
    PadOpenBlocks();
    EmitBlock(result.entries);
    Advance(6);
    return result;
}

CallResult StreamModel::FormFeed(bool nullOut, int32_t pageLinesArgument) {
    CallResult result;
    if (!open || nullOut) {
        result.status = kBadArgument;
        return result;
    }
    if (const int refused = Check(8)) {
        result.status = refused;
        return result;
    }
    // A length below 1 is refused with no state change.
    if (pageLinesArgument < 1 || continuousMode != 1) {
        result.status = kBadArgument;
        return result;
    }
    // Every form feed lists a fresh header first, even when headerState is already 2.
    result.entries.push_back(PageHeader());
    lastAction = 5;
    lastWasBareProduce = false;
    pageLines = pageLinesArgument;
    PadOpenBlocks();
    // The page's last block is the one that holds line pageLines - 1.
    const int64_t lastBlockEnd = (static_cast<int64_t>(pageLines) + linesPerBlock - 1) / linesPerBlock;
    const int64_t openBlock = planes[0].previousBlock;
    // Since openBlock is always below openBlock + 1, this holds exactly when openBlock <
    // lastBlockEnd. Block 99 is listed for 800 lines, while block 100 is listed only from 801
    // lines on. A block past the page is padded but not listed.
    formFeedEmitted = openBlock < std::min(openBlock + 1, lastBlockEnd);
    // Complete drops the listed block only when formFeedEmitted is set.
    if (formFeedEmitted) EmitBlock(result.entries);
    Advance(8);
    return result;
}

}  // namespace rasterout_model
