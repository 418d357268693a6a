// Known byte strings and whole-page streams, checked against the model alone,
// so that the model is trusted before it judges the module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "stream_model.h"

namespace rasterout_model {
namespace {

// Parses "1B 28 46" into bytes.
Bytes Hex(const std::string& text) {
    // Each pass either steps over a space or reads the two characters at i as one base-16 byte and
    // moves on by two, so "1B 28 46" gives the three bytes 0x1B, 0x28 and 0x46.
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Joins byte strings in order.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    // Parts are appended in list order, so Cat({Hex("01 02"), Repeat(2, 0x07)}) gives 01 02 07 07.
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// n copies of one byte.
Bytes Repeat(int n, uint8_t b) { return Bytes(static_cast<size_t>(n), b); }

// n distinct nonzero bytes, no two neighbours equal.
Bytes Distinct(int n) {
    Bytes out;
    // Values run 1, 2, ..., 200 and then start again at 1, so no byte is zero and neighbours
    // always differ; the tests use at most 130 of them, and those are all distinct.
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(1 + i % 200));
    return out;
}

// A plane whose pixels cover the span start..end - 1.
PlaneData Plane(Bytes pixels, int16_t start, int16_t end, int16_t endBlank = 0) {
    PlaneData plane;
    // The last kept pixel is end - endBlank - 1, so endBlank drops that many pixels from the end
    // of the span as well.
    plane.hasPixels = true;
    plane.pixels = std::move(pixels);
    plane.start = start;
    plane.end = end;
    plane.endBlank = endBlank;
    return plane;
}

// A plane with no data on the line.
PlaneData NoData() { return PlaneData{}; }

// A line of the given number with its planes.
LineData Line(int32_t number, std::vector<PlaneData> planes) {
    LineData line;
    line.line = number;
    line.planes = std::move(planes);
    return line;
}

// Opens a model context and takes the settings and the first page setup.
StreamModel StartJob(const JobSettings& settings) {
    StreamModel model;
    // Open resets the whole model to state 1 before the settings are taken.
    model.Open(false);
    const Bytes record = SettingsRecord(settings);
    // The same record serves both calls: InitTwo keeps its quality, media and width, and InitPart
    // reads monochrome, alternate black, black mix, resolution and continuous from it to choose
    // the planes and the block height. EXPECT_EQ reports a failure without stopping, so the caller
    // still gets the model back.
    EXPECT_EQ(model.InitTwo(record.data(), kSettingsSize), kOk);
    EXPECT_EQ(model.InitPart(record.data()), kOk);
    return model;
}

// Settings of color mode 3 with four 1-bit planes.
JobSettings FourPlanesOneBit(int16_t width, int16_t resolution = 300) {
    // Quality 15 on media 0 is table row 1, column 0, color mode 3, whose attribute row gives 1
    // bit per pixel (shift 3) on all four planes; resolution 300 gives 8 lines per block.
    JobSettings s;
    s.qualityCode = 15;
    s.mediaCode = 0;
    s.resolution = resolution;
    s.width = width;
    return s;
}

// Literals, repeats and the limits where a literal stops growing.
TEST(ModelPackRuns, KnownCodes) {
    struct Case {
        Bytes input;
        Bytes codes;
    };
    // tail supplies the last two bytes of Distinct(130), which go into a second literal.
    const Bytes tail = Distinct(130);
    // A header 0x00 to 0x7F opens a literal of header + 1 bytes; a header from 0xFF down to 0x81
    // repeats the next byte 2 to 128 times. Ten 07 bytes give 1 - 10 = 0xF7 then 07; 200 bytes of
    // 09 give a repeat of 128 (81) and one of 72 (1 - 72 = 0xB9).
    const Case cases[] = {
        {{}, {}},
        {Hex("05"), Hex("00 05")},
        {Repeat(10, 0x07), Hex("F7 07")},
        {Hex("01 02 01 02 01 02 01 02"), Hex("07 01 02 01 02 01 02 01 02")},
        {Hex("01 01 02 02 03 03 04 04"), Hex("FF 01 FF 02 FF 03 FF 04")},
        {Hex("01 02 03 03 04"), Hex("04 01 02 03 03 04")},
        {Hex("05 05 01 02 03"), Hex("FF 05 02 01 02 03")},
        {Hex("01 02 02 02"), Hex("00 01 FE 02")},
        {Repeat(200, 0x09), Hex("81 09 B9 09")},
        {Repeat(129, 0x03), Hex("81 03 00 03")},
        {Repeat(256, 0x03), Hex("81 03 81 03")},
        {Repeat(257, 0x03), Hex("81 03 81 03 00 03")},
        {Cat({Hex("01 02"), Repeat(129, 0x07), Hex("08")}), Hex("01 01 02 81 07 01 07 08")},
        {Distinct(130), Cat({Hex("7F"), Distinct(128), Hex("01"), Bytes(tail.begin() + 128, tail.end())})},
        {Cat({Distinct(125), Hex("AA AA")}), Cat({Hex("7E"), Distinct(125), Hex("AA AA")})},
        {Cat({Distinct(126), Hex("AA AA")}), Cat({Hex("7D"), Distinct(126), Hex("01 AA AA")})},
        {Cat({Distinct(128), Hex("AA AA")}), Cat({Hex("7F"), Distinct(128), Hex("FF AA")})},
    };
    // A pair joins an open literal (01 02 03 03 04 is one five-byte literal) but opens a repeat
    // when no literal is open (05 05 01 02 03). The last four cases pin the limits: a literal
    // closes at 128 bytes (7F), and a pair joins it only while it holds at most 125 bytes,
    // otherwise the pair starts a new literal 01 AA AA.
    for (const Case& c : cases) {
        EXPECT_EQ(PackRuns(c.input.data(), static_cast<int>(c.input.size())), c.codes)
            << "input of " << c.input.size() << " bytes";
    }
}

// Zero bytes before the ink are sent as counts, never scanned.
TEST(ModelEncodeLine, LeadingZerosRunsAndLineEnd) {
    struct Case {
        Bytes bytes;
        int first;
        int last;
        Bytes coded;
    };
    // first and last give the ink range. Zeros before first become repeats of 00 in chunks of 128,
    // and a single leftover zero goes out as the one-byte literal 00 00. For example, 300 zeros
    // give 81 00, 81 00 and 1 - 44 = 0xD5 then 00. The range is then packed, and 80 ends the line.
    const Case cases[] = {
        {Hex("05 05 05 01 02"), 0, 4, Hex("FE 05 01 01 02 80")},
        {Hex("00 09 09 09"), 1, 3, Hex("00 00 FE 09 80")},
        {Hex("00 00 00 04 04"), 3, 4, Hex("FE 00 FF 04 80")},
        {Cat({Repeat(128, 0), Hex("06")}), 128, 128, Hex("81 00 00 06 80")},
        {Cat({Repeat(129, 0), Hex("06")}), 129, 129, Hex("81 00 00 00 00 06 80")},
        {Cat({Repeat(256, 0), Hex("06")}), 256, 256, Hex("81 00 81 00 00 06 80")},
        {Cat({Repeat(300, 0), Hex("06 07")}), 300, 301, Hex("81 00 81 00 D5 00 01 06 07 80")},
    };
    for (const Case& c : cases) {
        CodedInput line{c.bytes, true, c.first, c.last};
        EXPECT_EQ(EncodeLine(line), c.coded) << "first byte " << c.first;
    }
    // The test expects a default CodedInput to code as the lone line end.
    EXPECT_EQ(EncodeLine(CodedInput{}), Hex("80"));
}

// A plane's line as coded: span cleaned, three levels packed, ink range found.
TEST(ModelIntake, InkRangeCleaningAndThreeLevelPacking) {
    struct Case {
        PlaneData plane;
        int shift;
        bool ternary;
        Bytes bytes;
        bool ink;
        int first;
        int last;
    };
    // At shift 3 each byte holds 8 pixels, so span 3..12 of FF FF keeps 1F F8. At shift 2 with
    // three levels, 60 00 00 00 00 has pixel 0 at level 1 and pixel 1 at level 2, which pack to
    // 1*81 + 2*27 = 135 = 0x87. The case with end 5 and start 5 has an empty span and counts as no
    // data.
    const Case cases[] = {
        {Plane(Hex("00 10 00 40"), 0, 32), 3, false, Hex("00 10 00 40"), true, 1, 3},
        {NoData(), 3, false, {}, false, 0, 0},
        {Plane(Hex("FF FF"), 5, 5), 3, false, {}, false, 0, 0},
        {Plane(Hex("00 00"), 0, 16), 3, false, Hex("00 00"), false, 0, 0},
        // Pixels outside the span never reach the line, in any mode.
        {Plane(Hex("FF FF"), 3, 13), 3, false, Hex("1F F8"), true, 0, 1},
        {Plane(Hex("F0 0F"), 4, 12), 3, false, Hex("00 00"), false, 0, 0},
        {Plane(Hex("12 30 00 45"), 1, 7), 1, false, Hex("02 30 00 40"), true, 0, 3},
        {Plane(Hex("60 00 00 00 00"), 0, 20), 2, true, Hex("87 00 00 00"), true, 0, 0},
        {Plane(Hex("FF FF A6 40 55"), 8, 20, 4), 2, true, Hex("00 08 90 00"), true, 1, 2},
        {Plane(Hex("5D 40"), 0, 8), 2, true, Hex("00 00"), false, 0, 0},
        // A 3 outside the span is cleared before packing, so its group survives.
        {Plane(Hex("43"), 0, 3), 2, true, Hex("51"), true, 0, 0},
    };
    for (const Case& c : cases) {
        const CodedInput line = TakePlane(c.plane, c.shift, c.ternary);
        // Cases with neither ink nor expected bytes leave the produced bytes unchecked, since a
        // plane without data yields a default line.
        if (c.ink || !c.bytes.empty()) {
            EXPECT_EQ(line.bytes, c.bytes);
        }
        EXPECT_EQ(line.ink, c.ink);
        EXPECT_EQ(line.firstByte, c.first);
        EXPECT_EQ(line.lastByte, c.last);
    }
}

// Color mode 7: four deep planes become eight, and the host's bytes are rewritten.
TEST(ModelSplit, LevelTablesAndHostRewriting) {
    // Each input plane i feeds output planes i and i + 4 through their own level tables. Plane 0's
    // byte 29 holds levels 2 and 9, which output plane 0's table maps to 1 and 9 (19) and output
    // plane 4's table maps to 1 and 11 (1B). Plane 3's 4A has level 10, at or past that plane's
    // count of 5, so it gives 0 and both outputs are 80.
    std::vector<PlaneData> planes = {Plane(Hex("29"), 0, 2), Plane(Hex("29"), 0, 2), Plane(Hex("57"), 0, 2),
                                     Plane(Hex("4A"), 0, 2)};
    const auto out = SplitEightPlanes(planes);
    const Bytes expected[8] = {Hex("19"), Hex("1B"), Hex("F0"), Hex("80"), Hex("1B"), Hex("19"), Hex("70"), Hex("80")};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(out[j].bytes, expected[j]) << "output plane " << j;
        EXPECT_TRUE(out[j].ink);
    }

    struct Case {
        int input;  // the one input plane that has data
        PlaneData plane;
        Bytes host;   // the host's bytes after the split
        Bytes first;  // output plane input
        Bytes second; // output plane input + 4
    };
    // The host bytes show the rewriting. With span 1..4 of 99 99 99, the first ink at odd pixel 1
    // clears byte 0's high nibble, and the last ink at even pixel 4 clears byte 2's low nibble,
    // giving 09 99 90. With span 4..8, the two bytes before pixel 4 are zeroed. For 54, level 5 is
    // past plane 3's count, so only pixel 1 (level 4, giving 2) is set.
    const Case cases[] = {
        {3, Plane(Hex("12 34"), 0, 4), Hex("12 34"), Hex("6A"), Hex("06")},
        {2, Plane(Hex("12 34 56 70"), 0, 7), Hex("12 34 56 70"), Hex("6A FC"), Hex("06 6C")},
        {0, Plane(Hex("A9"), 0, 2), Hex("A9"), Hex("09"), Hex("0B")},
        {2, Plane(Hex("87"), 0, 2), Hex("87"), Hex("30"), Hex("30")},
        {3, Plane(Hex("54"), 0, 2), Hex("54"), Hex("20"), Hex("20")},
        {0, Plane(Hex("AF"), 0, 2), Hex("AF"), Hex("00"), Hex("00")},
        {0, Plane(Hex("11"), 0, 2), Hex("11"), Hex("00"), Hex("11")},
        {3, Plane(Hex("11 00 11"), 0, 6), Hex("11 00 11"), Hex("50 50"), Hex("00 00")},
        {0, Plane(Hex("99 99 99"), 1, 5), Hex("09 99 90"), Hex("09 99 90"), Hex("0B BB B0")},
        {0, Plane(Hex("99 99 99 99"), 4, 8), Hex("00 00 99 99"), Hex("00 00 99 99"), Hex("00 00 BB BB")},
        {3, Plane(Hex("11 11 11 00"), 0, 8, 2), Hex("11 11 11 00"), Hex("55 50"), Hex("00 00")},
        // A garbage pixel next to the span is never printed, even when the
        // span holds no ink and nothing is stored back.
        {0, Plane(Hex("90 90"), 1, 4), Hex("90 90"), Hex("00 90"), Hex("00 B0")},
        {0, Plane(Hex("90 00"), 1, 4), Hex("90 00"), Hex("00 00"), Hex("00 00")},
    };
    for (const Case& c : cases) {
        // Only the chosen input plane has data, and the other three must leave their output planes
        // without ink.
        std::vector<PlaneData> in(4);
        in[c.input] = c.plane;
        const auto split = SplitEightPlanes(in);
        EXPECT_EQ(in[c.input].pixels, c.host) << "input plane " << c.input;
        EXPECT_EQ(split[c.input].bytes, c.first) << "input plane " << c.input;
        EXPECT_EQ(split[c.input + 4].bytes, c.second) << "input plane " << c.input;
        for (int j = 0; j < 8; ++j) {
            if (j != c.input && j != c.input + 4) {
                EXPECT_FALSE(split[j].ink);
            }
        }
    }
    // Zero bytes before the span count in the byte positions, so the first inked output byte is
    // byte 2.
    std::vector<PlaneData> leading = {Plane(Hex("99 99 99 99"), 4, 8), NoData(), NoData(), NoData()};
    const auto split = SplitEightPlanes(leading);
    EXPECT_EQ(split[0].firstByte, 2);
    EXPECT_EQ(split[0].lastByte, 3);
}

// The three fixed rules come before the tables.
TEST(ModelModes, SettingsChooseModesAndDepths) {
    struct Case {
        int16_t quality, media, mono, alt, mix;
        int mode;
        std::vector<int> shifts;
        std::vector<bool> ternary;
    };
    // The rules are tried in order. Monochrome on media class 0, 1 or 14 gives mode 1 at any
    // quality, even quality 20 of class 0. Alternate black with quality class 2 on media 0 gives
    // mode 4 with plane 3 at three levels. A black mix on media 0 gives mode 5. Otherwise the
    // table decides, and a 0 there means no mode. Quality 5 with alternate black on media 0 meets
    // no rule and keeps table mode 3.
    const Case cases[] = {
        {15, 0, 0, 0, 0, 3, {3, 3, 3, 3}, {false, false, false, false}},
        {0, 51, 0, 0, 0, 7, {1, 1, 1, 1}, {false, false, false, false}},
        {10, 7, 1, 0, 0, 1, {3}, {false}},
        {10, 7, 0, 0, 1, 5, {2, 2, 3, 3, 2}, {true, true, false, false, true}},
        {10, 0, 0, 0, 2, 5, {2, 2, 3, 3, 2}, {true, true, false, false, true}},
        {5, 0, 0, 1, 0, 3, {1, 1, 2, 3}, {false, false, false, false}},
        {10, 0, 0, 1, 0, 4, {2, 2, 3, 2}, {true, true, false, true}},
        {5, 27, 0, 0, 0, 4, {1, 1, 2, 2}, {false, false, false, false}},
        {20, 0, 1, 0, 0, 1, {3}, {false}},
        {20, 0, 0, 0, 0, 0, {}, {}},
        {5, 36, 0, 0, 0, 0, {}, {}},
        {10, 18, 0, 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const ModeInfo info = SelectMode(c.quality, c.media, c.mono, c.alt, c.mix);
        EXPECT_EQ(info.colorMode, c.mode) << "quality " << c.quality << " media " << c.media;
        ASSERT_EQ(info.inputPlanes, static_cast<int>(c.shifts.size()));
        for (int p = 0; p < info.inputPlanes; ++p) {
            EXPECT_EQ(info.shift[p], c.shifts[p]) << "plane " << p;
            EXPECT_EQ(info.ternary[p], c.ternary[p]) << "plane " << p;
        }
    }
}

// A page is refused when its worst-case block could overflow a buffer.
TEST(ModelSetup, RoomCheckAndLinesPerBlock) {
    // The widest plane of 4 bits needs (4w + 7) / 8 bytes a line, and the check multiplies b + b /
    // 126 + 3 by the block height. At width 7740, b = 3870 gives 3903 a line, 62448 for 16 lines;
    // at width 7741, b = 3871 gives 3904 and fails. The 8-line pair pins the same limit from the
    // other side.
    const ModeInfo deep = SelectMode(5, 0, 0, 0, 0);  // planes of 4 bits
    EXPECT_TRUE(BlockRoomFits(deep, 7740, 16));
    EXPECT_FALSE(BlockRoomFits(deep, 7741, 16));
    EXPECT_TRUE(BlockRoomFits(deep, 15486, 8));
    EXPECT_FALSE(BlockRoomFits(deep, 15487, 8));
    EXPECT_TRUE(BlockRoomFits(deep, 32767, 1));

    // Resolution 300 gives 8 lines per block, 600 gives 16, and any other value such as 360 gives
    // one. A flush of a page without lines lists only the header, because its padded block is all
    // blank and only becomes a pending skip.
    for (const auto& [resolution, lines] : {std::pair{300, 8}, {600, 16}, {360, 1}}) {
        StreamModel model = StartJob(FourPlanesOneBit(100, static_cast<int16_t>(resolution)));
        EXPECT_EQ(model.linesPerBlock, lines);
        const CallResult flushed = model.Flush(false);
        EXPECT_EQ(flushed.entries, std::vector<Bytes>{HeaderBytes(lines)});
    }

    // Width 7741 at quality 5 and resolution 600 needs 16 lines and is refused. The refusal stores
    // nothing and leaves state 2, so the same job can retry at 300, which uses 8 lines and fits.
    JobSettings wide = FourPlanesOneBit(7741, 600);
    wide.qualityCode = 5;
    StreamModel model;
    model.Open(false);
    const Bytes record = SettingsRecord(wide);
    EXPECT_EQ(model.InitTwo(record.data(), kSettingsSize), kOk);
    EXPECT_EQ(model.InitPart(record.data()), kBadArgument);
    wide.resolution = 300;
    const Bytes narrower = SettingsRecord(wide);
    EXPECT_EQ(model.InitPart(narrower.data()), kOk);
}

// Calls out of order are refused; bad settings leave room for a retry.
TEST(ModelCallOrder, RefusalsAndSettingsRetry) {
    StreamModel model;
    // Open(true) fails without opening, so Complete, which checks open first, answers kBadArgument
    // rather than a call-order refusal.
    EXPECT_EQ(model.Open(true), kOpenFailed);
    EXPECT_EQ(model.Complete(), kBadArgument);
    model.Open(false);
    LineData line = Line(0, {});
    const Bytes record = SettingsRecord(FourPlanesOneBit(64));
    // In state 1 only InitTwo has a row. Other operations are refused, and FormFeed, which has
    // rows only in a continuous job, reports kWrongState in an ordinary one.
    EXPECT_EQ(model.InitPart(record.data()), kRefused);
    EXPECT_EQ(model.ProduceTwo(&line, false).status, kRefused);
    EXPECT_EQ(model.Complete(), kRefused);
    EXPECT_EQ(model.Flush(false).status, kRefused);
    EXPECT_EQ(model.FormFeed(false, 100).status, kWrongState);

    JobSettings continuous = FourPlanesOneBit(64);
    continuous.continuous = 1;
    const Bytes bad = SettingsRecord(continuous);
    // A wrong size is refused before the continuous flag moves the model into the continuous
    // states, so the state stays 1. The right size passes through state 9 to 10, after which
    // InitTwo answers kWrongState.
    EXPECT_EQ(model.InitTwo(bad.data(), 388), kBadArgument);
    EXPECT_EQ(model.state, 1);
    EXPECT_EQ(model.InitTwo(bad.data(), kSettingsSize), kOk);
    EXPECT_EQ(model.state, 10);
    EXPECT_EQ(model.InitTwo(bad.data(), kSettingsSize), kWrongState);
}

// The host's four lines of a page in color mode 3 and the stream they give.
TEST(ModelStream, WholePageInFourPlanes) {
    StreamModel model = StartJob(FourPlanesOneBit(16));
    LineData line19 = Line(19, {Plane(Hex("00 10"), 0, 16), NoData(), NoData(), NoData()});
    CallResult r = model.ProduceTwo(&line19, false);
    EXPECT_EQ(r.status, kOk);
    EXPECT_EQ(r.entries, std::vector<Bytes>{Hex("1B 28 49 01 00 01 1B 28 4A 01 00 08")});
    EXPECT_EQ(model.lastAction, 2);
    EXPECT_EQ(model.pendingSkip, 2);
    EXPECT_EQ(model.Complete(), kOk);

    LineData line21 = Line(21, {Plane(Hex("01 00"), 0, 16), NoData(), NoData(), Plane(Hex("FF FF"), 0, 16)});
    r = model.ProduceTwo(&line21, false);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(model.lastAction, 1);
    EXPECT_EQ(model.Complete(), kOk);

    LineData line50 = Line(50, {NoData(), NoData(), NoData(), Plane(Hex("80 00"), 0, 16)});
    r = model.ProduceTwo(&line50, false);
    EXPECT_EQ(model.lastAction, 3);
    const std::vector<Bytes> third = {
        Hex("1B 28 65 02 00 00 02"),
        Hex("1B 28 4C 04 00 43 4D 59 4B"),
        Hex("1B 28 46 0E 00 80 80 80 00 00 00 10 80 80 00 01 80 80 80"),
        Hex("1B 28 46 00 00"),
        Hex("1B 28 46 00 00"),
        Hex("1B 28 46 0A 00 80 80 80 80 80 FF FF 80 80 80"),
        Hex("1B 28 65 02 00 00 03"),
    };
    EXPECT_EQ(r.entries, third);
    EXPECT_EQ(model.planeSet, 4);
    EXPECT_EQ(model.pendingSkip, 0);
    EXPECT_EQ(model.Complete(), kOk);

    LineData line52 = Line(52, {NoData(), NoData(), NoData(), Plane(Hex("00 02"), 0, 16)});
    EXPECT_TRUE(model.ProduceTwo(&line52, false).entries.empty());
    EXPECT_EQ(model.Complete(), kOk);

    // The flush pads block 6. Only plane 3, mode 3's kPlane, has ink, so the selection changes to
    // code 1 and only that block follows.
    r = model.Flush(false);
    const std::vector<Bytes> flushed = {
        Hex("1B 28 4C 01 00 4B"),
        Hex("1B 28 46 0E 00 80 80 00 80 80 80 00 00 00 02 80 80 80 80"),
    };
    EXPECT_EQ(r.entries, flushed);
    EXPECT_EQ(model.Complete(), kOk);
    // Completing the flush returns to state 2, where only a new page setup is admitted.
    EXPECT_EQ(model.state, 2);
    EXPECT_EQ(model.ProduceTwo(&line52, false).status, kRefused);
}

// A blank finished block is held back and skipped before the next inked one.
TEST(ModelStream, BlankBlocksAreSkippedLater) {
    StreamModel model = StartJob(FourPlanesOneBit(16));
    for (int32_t n = 16; n <= 23; ++n) {
        LineData blank = Line(n, {Plane(Hex("00 00"), 0, 16), NoData(), NoData(), NoData()});
        // Eight blank lines fill block 2, whose first line leaves pendingSkip at 2.
        ASSERT_EQ(model.ProduceTwo(&blank, false).status, kOk);
        ASSERT_EQ(model.Complete(), kOk);
    }
    EXPECT_EQ(model.pendingSkip, 2);
    LineData inked = Line(48, {Plane(Hex("00 01"), 0, 16), NoData(), NoData(), NoData()});
    // Block 2 has no ink, so it joins the pending skips instead of being listed, while the gap of
    // blocks 3 to 5 is listed at once as a skip of 3.
    const CallResult r = model.ProduceTwo(&inked, false);
    EXPECT_EQ(r.entries, std::vector<Bytes>{Hex("1B 28 65 02 00 00 03")});
    EXPECT_EQ(model.pendingSkip, 3);
    EXPECT_EQ(model.Complete(), kOk);
    const CallResult flushed = model.Flush(false);
    ASSERT_EQ(flushed.entries.size(), 6u);
    EXPECT_EQ(flushed.entries[0], Hex("1B 28 65 02 00 00 03"));
    EXPECT_EQ(flushed.entries[1], Hex("1B 28 4C 04 00 43 4D 59 4B"));
    EXPECT_EQ(flushed.entries[2], Hex("1B 28 46 0C 00 00 00 00 01 80 80 80 80 80 80 80 80"));
}

// Skips over 32,767 blocks take several commands, pending ones first.
TEST(ModelStream, LongSkipsAreSplit) {
    StreamModel model = StartJob(FourPlanesOneBit(16, 360));
    LineData first = Line(40000, {NoData(), NoData(), NoData(), Plane(Hex("01 00"), 0, 16)});
    EXPECT_EQ(model.ProduceTwo(&first, false).entries, std::vector<Bytes>{HeaderBytes(1)});
    EXPECT_EQ(model.pendingSkip, 40000);
    EXPECT_EQ(model.Complete(), kOk);
    LineData next = Line(40000 + 32769, {NoData(), NoData(), NoData(), Plane(Hex("01 00"), 0, 16)});
    const std::vector<Bytes> expected = {
        Hex("1B 28 65 02 00 7F FF"), Hex("1B 28 65 02 00 1C 41"), Hex("1B 28 4C 01 00 4B"),
        Hex("1B 28 46 03 00 00 01 80"), Hex("1B 28 65 02 00 7F FF"), Hex("1B 28 65 02 00 00 01"),
    };
    EXPECT_EQ(model.ProduceTwo(&next, false).entries, expected);
}

// The plane selection follows the inked planes and is sent only on change.
TEST(ModelStream, OneLinePerBlockAndBlackPlaneCodes) {
    // Color mode 5: C M Y K k, K plane 3 and k plane 4 (three-level).
    JobSettings s;
    s.qualityCode = 10;
    s.mediaCode = 0;
    s.blackMix = 1;
    s.resolution = 360;
    s.width = 8;
    // Quality 10 (class 2) with black mix 1 on media 0 meets the mix rule. Resolution 360 gives
    // one line per block, so each new line lists the block of the line before it.
    StreamModel model = StartJob(s);
    ASSERT_EQ(model.mode.colorMode, 5);
    const PlaneData oneBit = Plane(Hex("80"), 0, 8);
    const PlaneData threeLevel = Plane(Hex("40 00"), 0, 8);  // pixel 0 level 1: packed 51
    const std::vector<std::vector<PlaneData>> lines = {
        {threeLevel, NoData(), NoData(), NoData(), NoData()},
        {NoData(), NoData(), NoData(), oneBit, threeLevel},
        {NoData(), NoData(), NoData(), NoData(), threeLevel},
        {NoData(), NoData(), NoData(), NoData(), threeLevel},
    };
    const std::vector<std::vector<Bytes>> listed = {
        {HeaderBytes(1)},
        {Hex("1B 28 4C 05 00 43 4D 59 4B 6B"), Hex("1B 28 46 03 00 00 51 80"), Hex("1B 28 46 00 00"),
         Hex("1B 28 46 00 00"), Hex("1B 28 46 00 00"), Hex("1B 28 46 00 00")},
        {Hex("1B 28 4C 02 00 4B 6B"), Hex("1B 28 46 03 00 00 80 80"), Hex("1B 28 46 03 00 00 51 80")},
        {Hex("1B 28 4C 01 00 6B"), Hex("1B 28 46 03 00 00 51 80")},
    };
    for (int n = 0; n < 4; ++n) {
        LineData line = Line(n, lines[n]);
        EXPECT_EQ(model.ProduceTwo(&line, false).entries, listed[n]) << "line " << n;
        EXPECT_EQ(model.Complete(), kOk);
    }
    EXPECT_EQ(model.Flush(false).entries, std::vector<Bytes>{Hex("1B 28 46 03 00 00 51 80")});
}

// A continuous job: form feeds keep blocks inside the page, the end lists a form feed.
TEST(ModelStream, ContinuousPagesFormFeedAndEnd) {
    // A continuous job always uses 8 lines per block.
    JobSettings s = FourPlanesOneBit(16, 600);
    s.continuous = 1;
    StreamModel model = StartJob(s);
    EXPECT_EQ(model.linesPerBlock, 8);
    const std::vector<PlaneData> ink = {NoData(), NoData(), NoData(), Plane(Hex("01 00"), 0, 16)};
    LineData inside = Line(795, ink);
    EXPECT_EQ(model.ProduceTwo(&inside, false).entries, std::vector<Bytes>{HeaderBytes(8)});
    EXPECT_EQ(model.Complete(), kOk);
    const Bytes block99 = Hex("1B 28 46 0A 00 80 80 80 00 01 80 80 80 80 80");
    const std::vector<Bytes> fed = {HeaderBytes(8), Hex("1B 28 65 02 00 00 63"), Hex("1B 28 4C 01 00 4B"), block99};
    // A length below 1 is refused with no state change. With 800 lines the page holds blocks 0 to
    // 99, so open block 99 is listed after a fresh header, a skip of 99 (00 63) and the selection.
    EXPECT_EQ(model.FormFeed(false, 0).status, kBadArgument);
    EXPECT_EQ(model.FormFeed(false, 800).entries, fed);
    EXPECT_EQ(model.Complete(), kOk);
    // Completion drops the listed block and returns the job to state 10, ready for the next page
    // setup.
    EXPECT_EQ(model.state, 10);

    // The next page reuses the buffers; its first line lists no header.
    const Bytes record = SettingsRecord(s);
    EXPECT_EQ(model.InitPart(record.data()), kOk);
    LineData beyond = Line(800, ink);
    EXPECT_TRUE(model.ProduceTwo(&beyond, false).entries.empty());
    EXPECT_EQ(model.Complete(), kOk);
    EXPECT_EQ(model.FormFeed(false, 800).entries, std::vector<Bytes>{HeaderBytes(8)});
    EXPECT_EQ(model.Complete(), kOk);

    // A page length that ends inside the open block keeps that block.
    EXPECT_EQ(model.InitPart(record.data()), kOk);
    EXPECT_EQ(model.ProduceTwo(&beyond, false).status, kOk);
    EXPECT_EQ(model.Complete(), kOk);
    const CallResult partial = model.FormFeed(false, 801);
    ASSERT_EQ(partial.entries.size(), 4u);
    EXPECT_EQ(partial.entries[3], Hex("1B 28 46 0A 00 00 01 80 80 80 80 80 80 80 80"));
    EXPECT_EQ(model.Complete(), kOk);

    // The end of a continuous job lists only a header of 8 lines and the byte 0C. Its completion
    // leads to state 19, where no page setup is admitted.
    const std::vector<Bytes> end = {HeaderBytes(8), Hex("0C")};
    EXPECT_EQ(model.Flush(false).entries, end);
    EXPECT_EQ(model.Complete(), kOk);
    EXPECT_EQ(model.state, 19);
    EXPECT_EQ(model.InitPart(record.data()), kRefused);
}

// Bad descriptors, repeated lines and calls past the list's limits are refused.
TEST(ModelStream, RefusedLinesAndLimits) {
    StreamModel model = StartJob(FourPlanesOneBit(16, 360));
    // end 17 exceeds width 16, so the descriptor is refused.
    LineData bad = Line(3, {Plane(Hex("00 00"), 4, 17), NoData(), NoData(), NoData()});
    EXPECT_EQ(model.ProduceTwo(&bad, false).status, kBadArgument);
    bad.planes[0].hasPixels = false;  // a plane without pixels is not checked
    EXPECT_EQ(model.ProduceTwo(&bad, false).status, kOk);
    EXPECT_EQ(model.Complete(), kOk);
    LineData same = Line(3, {NoData(), NoData(), NoData(), NoData()});
    // A line number not above the last accepted one is refused, as are a null output and a null
    // line.
    EXPECT_EQ(model.ProduceTwo(&same, false).status, kBadArgument);
    EXPECT_EQ(model.ProduceTwo(&same, true).status, kBadArgument);
    EXPECT_EQ(model.ProduceTwo(nullptr, false).status, kBadArgument);

    // 127 gap commands never fit one list.
    LineData far = Line(3 + 1 + 127 * kSkipPerCommand, {NoData(), NoData(), NoData(), NoData()});
    EXPECT_EQ(model.ProduceTwo(&far, false).status, kBadArgument);
    far.line -= kSkipPerCommand;
    EXPECT_EQ(model.ProduceTwo(&far, false).entries.size(), 126u);

    StreamModel capped = StartJob(FourPlanesOneBit(16, 360));
    // A first line whose block is past kPendingSkipCap is refused, since every block before it
    // would be pending. At the cap it is accepted, and the next line is refused because its blank
    // finished block would push the pending count over the cap.
    LineData over = Line(static_cast<int32_t>(kPendingSkipCap) + 1, {NoData(), NoData(), NoData(), NoData()});
    EXPECT_EQ(capped.ProduceTwo(&over, false).status, kBadArgument);
    over.line -= 1;
    EXPECT_EQ(capped.ProduceTwo(&over, false).status, kOk);
    EXPECT_EQ(capped.Complete(), kOk);
    LineData next = Line(over.line + 1, {NoData(), NoData(), NoData(), NoData()});
    EXPECT_EQ(capped.ProduceTwo(&next, false).status, kBadArgument);
}

}  // namespace
}  // namespace rasterout_model
