// The line coder: worked byte strings, and random lines against the
// byte-at-a-time oracle and a plain decoder.
#include <gtest/gtest.h>

#include <random>

#include "raster/run_length.h"
#include "reference_coder.h"
#include "stream/commands.h"
#include "test_support.h"

namespace {

using rasterout::BufferChunk;
using rasterout::LineState;
using rotest::Bytes;
using rotest::Hex;
using rotest::ToHex;

// Source bytes: hex text, optionally followed by "xN" repeats of its last byte.
struct PackCase {
    // name tags a case in failure messages; source is what PackRuns codes, and expected is the
    // exact code stream it must return.
    const char* name;
    Bytes source;
    Bytes expected;
};

// count becomes a size_t, so it must not be negative; Repeat(7, 10) is ten bytes of 07.
Bytes Repeat(uint8_t value, int count) { return Bytes(static_cast<std::size_t>(count), value); }

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each byte is (first + i) % 251 + 1, so values lie in 1..251 and neighbours always differ:
// Distinct(3) is 02 03 04, and such bytes code only as literals.
Bytes Distinct(int count, int first = 1)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>((first + i) % 251 + 1));
    return bytes;
}

Bytes Packed(const Bytes& source)
{
    // Capacity is the source size plus one byte per 126 plus two, above the bound checked on
    // random lines below; for 130 distinct bytes it is 133, PackRuns returns 132 and out shrinks
    // to that.
    Bytes out(source.size() + source.size() / 126 + 2);
    out.resize(rasterout::PackRuns(out.data(), source.data(), source.size()));
    return out;
}

// Read from the expectations, a control byte 00..7F is followed by its value plus one literal
// bytes, and 81..FF by one byte repeated 257 minus the control times: F7 07 is ten 07s, 81 gives
// 128, and 200 equal bytes split as 128 (81) and 72 (B9). Two equal bytes alone become a repeat
// (FF), but a pair among distinct bytes stays in the literal; the 125, 126 and 128 cases fix where
// a trailing pair joins a long literal, starts a new one, or becomes a repeat.
TEST(PackRuns, CodesTheWorkedExamples)
{
    const Bytes d130 = Distinct(130);
    const Bytes d125 = Distinct(125);
    const Bytes d126 = Distinct(126);
    const Bytes d128 = Distinct(128);
    const PackCase cases[] = {
        {"nothing", {}, {}},
        {"one byte", Hex("05"), Hex("00 05")},
        {"ten equal", Repeat(7, 10), Hex("F7 07")},
        {"alternating", Hex("01 02 01 02 01 02 01 02"), Hex("07 01 02 01 02 01 02 01 02")},
        {"pairs are repeats", Hex("01 01 02 02 03 03 04 04"), Hex("FF 01 FF 02 FF 03 FF 04")},
        {"pair joins literal", Hex("01 02 03 03 04"), Hex("04 01 02 03 03 04")},
        {"repeat then literal", Hex("05 05 01 02 03"), Hex("FF 05 02 01 02 03")},
        {"triple ends literal", Hex("01 02 02 02"), Hex("00 01 FE 02")},
        {"200 equal", Repeat(9, 200), Hex("81 09 B9 09")},
        {"129 equal", Repeat(3, 129), Hex("81 03 00 03")},
        {"256 equal", Repeat(3, 256), Hex("81 03 81 03")},
        {"257 equal", Repeat(3, 257), Hex("81 03 81 03 00 03")},
        {"remainder opens literal", Concat({Hex("01 02"), Repeat(7, 129), Hex("08")}),
         Hex("01 01 02 81 07 01 07 08")},
        {"130 distinct", d130,
         Concat({Hex("7F"), Bytes(d130.begin(), d130.begin() + 128), Hex("01"), Bytes(d130.begin() + 128, d130.end())})},
        {"125 distinct and a pair", Concat({d125, Hex("AA AA")}), Concat({Hex("7E"), d125, Hex("AA AA")})},
        {"126 distinct and a pair", Concat({d126, Hex("AA AA")}), Concat({Hex("7D"), d126, Hex("01 AA AA")})},
        {"128 distinct and a pair", Concat({d128, Hex("AA AA")}), Concat({Hex("7F"), d128, Hex("FF AA")})},
    };
    // Comparing hex strings prints both byte lists readably when a case fails, tagged with its
    // name.
    for (const PackCase& c : cases) {
        EXPECT_EQ(ToHex(Packed(c.source)), ToHex(c.expected)) << c.name;
    }
}

// A block chunk holding an empty block with the given payload length.
struct TestBlock {
    // Zero-filled room far larger than any payload these cases append.
    Bytes storage = Bytes(4096);
    BufferChunk chunk{};
    explicit TestBlock(int payload = 0)
    {
        // The block begins with the 1B 28 46 header and a little-endian payload length, so 256 is
        // stored as 00 01; the cursor starts after these five bytes, where an empty block ends.
        chunk.storage = chunk.start = storage.data();
        storage[0] = 0x1B;
        storage[1] = 0x28;
        storage[2] = 0x46;
        storage[3] = static_cast<uint8_t>(payload & 0xFF);
        storage[4] = static_cast<uint8_t>(payload >> 8);
        chunk.cursor = chunk.start + 5;
    }
    Bytes Payload() const { return Bytes(chunk.start + 5, chunk.cursor); }
    // Reads the length back from the header as EncodeLine left it, low byte first.
    int Length() const { return storage[3] | (storage[4] << 8); }
};

TEST(EncodeLine, AppendsCodedLinesAndRaisesThePayloadLength)
{
    struct Case {
        const char* name;
        Bytes line;
        int32_t first, last;
        int16_t ink;
        int lengthBefore;
        Bytes payload;
        int lengthAfter;
    };
    Bytes far(302, 0);
    far[300] = 6;
    far[301] = 7;
    Bytes at128(129, 0), at129(130, 0), at256(257, 0);
    at128[128] = 6;
    at129[129] = 6;
    at256[256] = 6;
    // Each payload ends in 80 and the length grows by the payload's size (7 + 1 = 8, 256 + 10 =
    // 266). With ink 1 the line is that 80 alone; otherwise the bytes before first code as zero
    // runs apart from the span first..last, so 129 zeros give 81 00 and a separate literal 00 00,
    // and 300 give 128, 128 and 44 (D5).
    const Case cases[] = {
        {"blank into empty block", {}, 0, 0, 1, 0, Hex("80"), 1},
        {"blank raises 7 to 8", {}, 0, 0, 1, 7, Hex("80"), 8},
        {"run and literal", Hex("05 05 05 01 02"), 0, 4, -2, 0, Hex("FE 05 01 01 02 80"), 6},
        {"one leading zero", Hex("00 09 09 09"), 1, 3, -2, 0, Hex("00 00 FE 09 80"), 5},
        {"three leading zeros", Hex("00 00 00 04 04"), 3, 4, -2, 0, Hex("FE 00 FF 04 80"), 5},
        {"128 leading zeros", at128, 128, 128, -2, 0, Hex("81 00 00 06 80"), 5},
        {"129 leading zeros", at129, 129, 129, -2, 0, Hex("81 00 00 00 00 06 80"), 7},
        {"256 leading zeros", at256, 256, 256, -2, 0, Hex("81 00 81 00 00 06 80"), 7},
        {"300 leading zeros after 256", far, 300, 301, -2, 256, Hex("81 00 81 00 D5 00 01 06 07 80"), 266},
    };
    for (const Case& c : cases) {
        TestBlock block(c.lengthBefore);
        // The state's middle three fields stay zero; only first, last and ink vary between cases.
        LineState state{c.first, c.last, 0, 0, 0, c.ink};
        rasterout::EncodeLine(state, &block.chunk, c.line.data());
        EXPECT_EQ(ToHex(block.Payload()), ToHex(c.payload)) << c.name;
        EXPECT_EQ(block.Length(), c.lengthAfter) << c.name;
    }
}

// Random lines of the kinds a halftoner produces: runs of every length,
// literals, zeros, and bytes equal to the line end.
Bytes RandomLine(std::mt19937& random, int size)
{
    Bytes line;
    std::uniform_int_distribution<int> kind(0, 3);
    while (static_cast<int>(line.size()) < size) {
        const int left = size - static_cast<int>(line.size());
        // Kind 0 is a run of 1 to 300 bytes whose value is 0x80, the line-end code, one time in
        // four; kind 1 a single byte; kind 2 a pair; the rest up to 140 bytes from 0..2, short
        // runs mixed with literals.
        switch (kind(random)) {
        case 0: line.insert(line.end(), static_cast<std::size_t>(std::min(left, static_cast<int>(random() % 300 + 1))),
                            static_cast<uint8_t>(random() % 4 == 0 ? 0x80 : random()));
            break;
        case 1: line.push_back(static_cast<uint8_t>(random()));
            break;
        case 2: line.insert(line.end(), 2, static_cast<uint8_t>(random()));
            break;
        default:
            for (int i = 0; i < std::min(left, 140); ++i) line.push_back(static_cast<uint8_t>(random() % 3));
        }
    }
    // A pair added with one byte left overshoots by one; the resize trims the line to size.
    line.resize(static_cast<std::size_t>(size));
    return line;
}

TEST(PackRuns, SizesPastAnyInt16AtTheLargestLines)
{
    // Sizes around the largest plane line (16,384 bytes) and past the point
    // where a 16-bit size of the worst-case codes would wrap (about 32,500
    // input bytes); literal-only content gives the largest codes.
    for (int count : {16384, 32508, 32767, 40000}) {
        const Bytes source = Distinct(count);
        const Bytes codes = Packed(source);
        EXPECT_EQ(codes, rotest::ReferencePackRuns(source.data(), count)) << count;
        // Distinct bytes code as literals only, one control byte per 128, so the size is count
        // plus count/128 rounded up: 40,000 gives 40,313.
        EXPECT_EQ(codes.size(), static_cast<std::size_t>(count + (count + 127) / 128)) << count;
    }
    // A count past kMaxPackRunsCount is expected to return zero, so both pointers can be a
    // one-byte buffer.
    Bytes ignored(1);
    EXPECT_EQ(rasterout::PackRuns(ignored.data(), ignored.data(), rasterout::kMaxPackRunsCount + 1), 0u);
}

TEST(PackRuns, AgreesWithTheOracleAndDecodesBackOnRandomLines)
{
    // Fixed seed, so a failing round repeats exactly; the first 2000 rounds use lines under 400
    // bytes, the last 1000 lines up to 19,999.
    std::mt19937 random(1234);
    for (int round = 0; round < 3000; ++round) {
        const int size = round < 2000 ? static_cast<int>(random() % 400) : static_cast<int>(random() % 20000);
        const Bytes line = RandomLine(random, size);
        const Bytes codes = Packed(line);
        ASSERT_EQ(codes, rotest::ReferencePackRuns(line.data(), size)) << "round " << round;
        // The codes must stay within one control byte per 126 input bytes plus one, a byte under
        // Packed's allocation.
        ASSERT_LE(codes.size(), static_cast<std::size_t>(size + size / 126 + 1));
        Bytes decoded;
        // Decoding must succeed and give back the line, so a coding error that the oracle shares
        // still fails here.
        ASSERT_TRUE(rotest::UnpackRuns(codes.data(), codes.size(), &decoded)) << "round " << round;
        ASSERT_EQ(decoded, line);
    }
}

}  // namespace
