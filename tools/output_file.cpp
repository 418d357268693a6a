// Temporary output files, their rename, and their removal on failure or on a signal.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host_error.h"

namespace rasterout::host {
namespace {

// Temporary files being written, for the signal handler: a fixed table, as
// a handler may not allocate.
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
char temporaryPaths[kSlots][kPathBytes];
std::atomic<bool> slotUsed[kSlots];

// Removes every temporary file being written, then ends the program the way
// the signal would have.
extern "C" void RemoveTemporariesAndExit(int signal)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slotUsed[slot].load()) unlink(temporaryPaths[slot]);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Records a temporary path for the signal handler; -1 when the table is full.
int RegisterTemporary(const std::string& path)
{
    if (path.size() >= kPathBytes) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!slotUsed[slot].load()) {
            std::memcpy(temporaryPaths[slot], path.c_str(), path.size() + 1);
            slotUsed[slot].store(true);
            return slot;
        }
    }
    return -1;
}

// Folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path)
{
    if (path == "-") {
        stream_ = stdout;
        return;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        if (S_ISDIR(status.st_mode)) throw HostError(kExitFile, path + ": is a folder");
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) Fail("cannot open");
        return;
    }
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = FolderOf(path) + "/." + name + ".partial-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) Fail("cannot create a file in " + FolderOf(path));
    temporary_ = pattern;
    slot_ = RegisterTemporary(temporary_);
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        close(descriptor);
        Fail("cannot open");
    }
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    if (slot_ >= 0) slotUsed[slot_].store(false);
}

void OutputFile::Write(const uint8_t* data, size_t size)
{
    if (size > 0 && std::fwrite(data, 1, size, stream_) != size) Fail("cannot write");
}

void OutputFile::Commit()
{
    if (std::fflush(stream_) != 0) Fail("cannot write");
    if (stream_ != stdout) {
        const int result = std::fclose(stream_);
        stream_ = nullptr;
        if (result != 0) Fail("cannot write");
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) Fail("cannot rename the finished file to");
    committed_ = true;
}

void OutputFile::Fail(const std::string& what)
{
    throw HostError(kExitFile, what + " " + path_ + ": " + std::strerror(errno));
}

void RemoveTemporariesOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporariesAndExit);
}

}  // namespace rasterout::host
