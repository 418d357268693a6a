// Output files that appear only when complete: bytes go to a temporary file
// beside the target, renamed over it on success and removed otherwise.
#ifndef RASTEROUT_TOOLS_OUTPUT_FILE_H
#define RASTEROUT_TOOLS_OUTPUT_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace rasterout::host {

// One output being written.  "-" is standard output, and a path that names
// a device, pipe or socket (a printer port, say) is written in place: those
// cannot be replaced by a rename.  A symbolic link is written through: the
// file it finally points to is replaced (or created, when the link dangles)
// and the link stays.  A file that is replaced keeps its permission bits and,
// where the system allows, its owner.
class OutputFile {
public:
    // Opens the temporary file (or the stream) after checking that the
    // finished file can take its name, so that a job is not printed for
    // nothing; throws HostError (kExitUsage for an empty name, kExitFile).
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
    // Throws the error of a failed call, with the system's reason.
    [[noreturn]] void Fail(const std::string& what);
    // Creates the temporary file beside target_ with the permissions the
    // finished file is to have: those of `replaced` (the file it replaces),
    // or a new file's when that is null.
    void CreateTemporary(const struct stat* replaced);

    std::string path_;       // as the user named it, for messages
    std::string target_;     // the file the rename gives the finished bytes to
    std::string temporary_;  // empty when writing in place
    FILE* stream_ = nullptr;
    int slot_ = -1;  // entry in the table of files to remove on a signal
    bool committed_ = false;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written
// before the program ends.  A signal the program was started with ignored
// (nohup, or a background job of a shell) stays ignored.
void RemoveTemporariesOnSignals();

}  // namespace rasterout::host

#endif
