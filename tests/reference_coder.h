// A plain, byte-at-a-time run-length coder and decoder, kept as the oracle
// the module's coder is compared with.
#ifndef RASTEROUT_TESTS_REFERENCE_CODER_H
#define RASTEROUT_TESTS_REFERENCE_CODER_H

#include <cstdint>
#include <vector>

namespace rotest {

// Codes `count` bytes the simplest way the coding rules allow.
std::vector<uint8_t> ReferencePackRuns(const uint8_t* source, int count);

// Expands literal and repeat codes (80 is not allowed as a header);
// false on a malformed code string.
bool UnpackRuns(const uint8_t* codes, std::size_t size, std::vector<uint8_t>* out);

}  // namespace rotest

#endif
