// Output files that appear only when complete: bytes go to a temporary file
// beside the target, renamed over it on success and removed otherwise.
#ifndef RASTEROUT_TOOLS_OUTPUT_FILE_H
#define RASTEROUT_TOOLS_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace rasterout::host {

// One output being written.  "-" is standard output, and a path that names
// a device, pipe or socket (a printer port, say) is written in place: those
// cannot be replaced by a rename.
class OutputFile {
public:
    // Opens the temporary file (or the stream); throws HostError (kExitFile).
    explicit OutputFile(const std::string& path);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The open stream.
    FILE* Stream() { return stream_; }
    // Appends bytes; throws HostError (kExitFile) when they cannot be written.
    void Write(const uint8_t* data, size_t size);
    // Finishes the file and gives it its name; throws HostError (kExitFile).
    void Commit();

private:
    // Throws the error of a failed write.
    [[noreturn]] void Fail(const std::string& what);

    std::string path_;
    std::string temporary_;  // empty when writing in place
    FILE* stream_ = nullptr;
    int slot_ = -1;  // entry in the table of files to remove on a signal
    bool committed_ = false;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written
// before the program ends.
void RemoveTemporariesOnSignals();

}  // namespace rasterout::host

#endif
