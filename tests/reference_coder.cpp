// The oracle coder: one byte at a time, a literal is a growing vector.
#include "reference_coder.h"

namespace rotest {

std::vector<uint8_t> ReferencePackRuns(const uint8_t* source, int count)
{
    std::vector<uint8_t> out;
    // -1 while no literal is open; runs of three or more close it.
    long openLiteral = -1;  // index of the open literal's header in `out`
    int at = 0;
    while (at < count) {
        const uint8_t value = source[at];
        int run = 1;
        while (at + run < count && source[at + run] == value) ++run;
        at += run;
        if (openLiteral >= 0) {
            // The header holds the literal's length minus one, so held is its current length.
            const int held = out[static_cast<std::size_t>(openLiteral)] + 1;
            if (run == 1) {
                out[static_cast<std::size_t>(openLiteral)] = static_cast<uint8_t>(held);
                out.push_back(value);
                // A literal holds at most 128 bytes, and reaching that closes it.
                if (held + 1 == 128) openLiteral = -1;
                continue;
            }
            if (run == 2) {
                // A pair joins an open literal holding at most 125 bytes; otherwise it opens a new
                // two-byte literal with header 01.
                if (held <= 125) {
                    out[static_cast<std::size_t>(openLiteral)] = static_cast<uint8_t>(held + 1);
                } else {
                    openLiteral = static_cast<long>(out.size());
                    out.push_back(0x01);
                }
                out.push_back(value);
                out.push_back(value);
                continue;
            }
            openLiteral = -1;
        }
        // A run of 300 gives two full repeats of 128 (header 81) and leaves 44, coded as D5.
        while (run > 128) {
            out.push_back(0x81);
            out.push_back(value);
            run -= 128;
        }
        if (run == 1) {
            openLiteral = static_cast<long>(out.size());
            out.push_back(0x00);
        } else {
            // Runs of 2 to 128 take the header 1 - run: 2 gives FF, 128 gives 81.
            out.push_back(static_cast<uint8_t>(1 - run));
        }
        out.push_back(value);
    }
    return out;
}

bool UnpackRuns(const uint8_t* codes, std::size_t size, std::vector<uint8_t>* out)
{
    std::size_t at = 0;
    // Appends to whatever `out` already holds, and leaves what it appended in place when it
    // returns false.
    while (at < size) {
        const uint8_t header = codes[at++];
        if (header == 0x80) return false;
        if (header < 0x80) {
            const std::size_t length = header + 1u;
            if (at + length > size) return false;
            out->insert(out->end(), codes + at, codes + at + length);
            at += length;
        } else {
            if (at >= size) return false;
            // A repeat copies its value 257 - header times: 81 gives 128, FF gives 2.
            out->insert(out->end(), static_cast<std::size_t>(257 - header), codes[at++]);
        }
    }
    return true;
}

}  // namespace rotest
