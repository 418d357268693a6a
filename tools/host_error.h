// Errors of the command-line host and the exit codes they end the program with.
#ifndef RASTEROUT_TOOLS_HOST_ERROR_H
#define RASTEROUT_TOOLS_HOST_ERROR_H

#include <stdexcept>
#include <string>

namespace rasterout::host {

// Exit codes of the rasterout program.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,        // the command line could not be parsed
    kExitFile = 2,         // unreadable or unsupported input, or an output that cannot be written
    kExitSettings = 3,     // settings that print nothing, or a width beyond the block buffers
    kExitModule = 4,       // the module answered a call with a failure status
    kExitMalformed = 5,    // decode: the stream is not a valid printer stream
};

// An error that ends the command with a message and an exit code.
class HostError : public std::runtime_error {
public:
    // Keeps the exit code the error ends the program with.
    HostError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}

    // The exit code of the error.
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace rasterout::host

#endif
