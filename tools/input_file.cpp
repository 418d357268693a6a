// Input files through plain POSIX calls, so that every failure is a status
// to report (a stream library that throws on a failed read would end the
// program instead).
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_error.h"

namespace rasterout::host {
namespace {

// Throws the error of an input that cannot be used.
[[noreturn]] void InputError(const std::string& path, const std::string& why)
{
    throw HostError(kExitFile, (path == "-" ? std::string("standard input") : path) + ": " + why);
}

// An open file descriptor, closed when it goes unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ > 0) close(fd_);  // standard input stays open
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    // Gives the descriptor up to the caller.
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens the input and refuses a folder; standard input for "-".
int OpenChecked(const std::string& path, const std::string& what, struct stat* status)
{
    const int fd = path == "-" ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) InputError(path, std::strerror(errno));
    if (fstat(fd, status) != 0) {
        const int error = errno;
        if (fd > 0) close(fd);
        InputError(path, std::strerror(error));
    }
    if (S_ISDIR(status->st_mode)) {
        if (fd > 0) close(fd);
        InputError(path, "a folder, not " + what);
    }
    return fd;
}

// Reads up to `size` bytes, retrying when a signal interrupts; -1 on error.
ssize_t ReadSome(int fd, uint8_t* data, size_t size)
{
    for (;;) {
        const ssize_t got = read(fd, data, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

InputStream OpenSeekableInput(const std::string& path, const std::string& what)
{
    struct stat status {};
    Descriptor input(OpenChecked(path, what, &status));
    if (S_ISREG(status.st_mode)) {
        // Standard input is duplicated so that closing the stream leaves it open.
        const int fd = input.Get() == 0 ? dup(0) : input.Release();
        if (fd < 0) InputError(path, std::strerror(errno));
        FILE* stream = fdopen(fd, "rb");
        if (stream == nullptr) {
            close(fd);
            InputError(path, std::strerror(errno));
        }
        return InputStream(stream, std::fclose);
    }
    InputStream copy(std::tmpfile(), std::fclose);
    if (!copy) InputError(path, std::string("cannot make a temporary copy: ") + std::strerror(errno));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ReadSome(input.Get(), buffer, sizeof buffer);
        if (got < 0) InputError(path, std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0) break;
        if (std::fwrite(buffer, 1, static_cast<size_t>(got), copy.get()) != static_cast<size_t>(got)) {
            InputError(path, std::string("cannot make a temporary copy: ") + std::strerror(errno));
        }
    }
    if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0) {
        InputError(path, std::string("cannot make a temporary copy: ") + std::strerror(errno));
    }
    return copy;
}

std::vector<uint8_t> ReadWholeInput(const std::string& path, const std::string& what)
{
    struct stat status {};
    Descriptor input(OpenChecked(path, what, &status));
    std::vector<uint8_t> bytes;
    if (S_ISREG(status.st_mode) && status.st_size > 0) bytes.reserve(static_cast<size_t>(status.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ReadSome(input.Get(), buffer, sizeof buffer);
        if (got < 0) InputError(path, std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

}  // namespace rasterout::host
