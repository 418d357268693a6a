// Opening the program's input files: "-" for standard input, a clear error
// for a folder or an input that cannot be read, and pipes read only once.
#ifndef RASTEROUT_TOOLS_INPUT_FILE_H
#define RASTEROUT_TOOLS_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rasterout::host {

// A stream closed when it goes.
using InputStream = std::unique_ptr<FILE, int (*)(FILE*)>;

// Opens `path` ("-": standard input) as a stream that can seek: input that
// cannot (a pipe, a terminal, a character device) is copied once into an
// unnamed temporary file, which is read instead.  `what` says what the input
// should be ("a picture", "a printer stream") for the error of a folder.
// Throws HostError (kExitFile) naming the input.
InputStream OpenSeekableInput(const std::string& path, const std::string& what);

// Reads all of `path` ("-": standard input) into memory.  Throws HostError
// (kExitFile) naming the input when it cannot be opened or read.
std::vector<uint8_t> ReadWholeInput(const std::string& path, const std::string& what);

}  // namespace rasterout::host

#endif
