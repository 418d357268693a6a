// The bodies of the libFuzzer harnesses, callable without libFuzzer so that
// the replay test can run saved inputs through exactly the same code.  Each
// returns 0 and aborts with a message on stderr when the module or the
// decoder breaks a promise.
#ifndef RASTEROUT_FUZZ_HARNESSES_H
#define RASTEROUT_FUZZ_HARNESSES_H

#include <cstddef>
#include <cstdint>

namespace rasterout_fuzz {

// Drives the ten exports with calls, settings and lines chosen by the bytes.
int FuzzExports(const uint8_t* data, std::size_t size);

// Runs the stream decoder over arbitrary bytes.
int FuzzDecoder(const uint8_t* data, std::size_t size);

// Holds the run-length coder against the reference coder and a plain decoder.
int FuzzCoder(const uint8_t* data, std::size_t size);

// Reads arbitrary bytes as a picture file (PNG, TIFF, JPEG, PNM), every page,
// within a small pixel limit.
int FuzzImages(const uint8_t* data, std::size_t size);

// Runs arbitrary bytes as a CUPS raster stream through the filter's page
// loop, halftoning and module calls.
int FuzzRaster(const uint8_t* data, std::size_t size);

}  // namespace rasterout_fuzz

#endif
