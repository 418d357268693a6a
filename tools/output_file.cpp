// Temporary output files, their rename, and their removal on failure or on a signal.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <vector>

#include "host_error.h"

namespace rasterout::host {
namespace {

// Temporary files being written, for the signal handler: a fixed table, as
// a handler may not allocate.  A slot is claimed before its path is copied
// and marked ready after, so that neither another thread nor the handler
// sees half a path.
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
enum SlotState : int { kSlotFree, kSlotClaimed, kSlotReady };
char temporaryPaths[kSlots][kPathBytes];
std::atomic<int> slotStates[kSlots];

// The signals that end the program and take its temporary files with it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Symbolic links followed from the output's name before giving up, as the
// system itself does for a path.
constexpr int kMaxLinks = 40;

// A temporary file is named "." + the target's name + ".partial-" + six
// letters or digits that no file in the folder has yet.
constexpr char kTemporaryMark[] = ".partial-";
constexpr size_t kUniqueLetters = 6;
// Room for the target's name in a temporary name that the folder accepts.
constexpr size_t kNameRoom = NAME_MAX - 1 - (sizeof kTemporaryMark - 1) - kUniqueLetters;
// Names tried before giving up when every one is taken.
constexpr int kNameTries = 100;

// Removes every temporary file being written, then ends the program the way
// the signal would have.
extern "C" void RemoveTemporariesAndExit(int signal)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (slotStates[slot].load() == kSlotReady) unlink(temporaryPaths[slot]);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Delivered with its default action once the handler returns.
    raise(signal);
}

// Records a temporary path for the signal handler; -1 when the table is full.
int RegisterTemporary(const std::string& path)
{
    if (path.size() >= kPathBytes) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int state = kSlotFree;
        if (slotStates[slot].compare_exchange_strong(state, kSlotClaimed)) {
            std::memcpy(temporaryPaths[slot], path.c_str(), path.size() + 1);
            slotStates[slot].store(kSlotReady);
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

// Last part of a path: "" when the path ends with a slash.
std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a symbolic link holds; errno set and false when it cannot be read.
bool ReadLink(const std::string& link, std::string* text)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The file a path finally names once its symbolic links are followed; the
// last link may dangle, and then its target is the file to create.  Errors
// in reaching the path are left for the caller's stat to report.
std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::string text;
        if (!ReadLink(current, &text)) return current;
        current = !text.empty() && text.front() == '/' ? text : FolderOf(current) + "/" + text;
    }
    return current;  // a loop: stat reports it
}

// Letters that make a temporary name differ from every other: from the
// process, the time and a count, mixed (splitmix64).
std::string UniqueLetters()
{
    static std::atomic<uint64_t> count{0};
    uint64_t mix = (static_cast<uint64_t>(getpid()) << 32) ^
                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   (count.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBULL;
    mix ^= mix >> 31;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string letters;
    for (size_t i = 0; i < kUniqueLetters; ++i) {
        letters += kLetters[mix % (sizeof kLetters - 1)];
        mix /= sizeof kLetters - 1;
    }
    return letters;
}

// Creates a new file `stem` + unique letters, with `mode` less the umask as
// any new file gets; returns its descriptor (errno set and -1 on failure)
// and its name in `path`.
int CreateUniqueFile(const std::string& stem, mode_t mode, std::string* path)
{
    for (int tries = 0; tries < kNameTries; ++tries) {
        *path = stem + UniqueLetters();
        const int descriptor = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// True when `path` is mounted on its own (a file bind-mounted into a
// container, say): a rename cannot replace it.  False when the system does
// not tell.
bool IsMountPoint(const std::string& path)
{
#ifdef STATX_MNT_ID
    struct statx file {};
    struct statx folder {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &file) != 0) return false;
    if (statx(AT_FDCWD, FolderOf(path).c_str(), 0, STATX_MNT_ID, &folder) != 0) return false;
    if ((file.stx_mask & folder.stx_mask & STATX_MNT_ID) == 0) return false;
    return file.stx_mnt_id != folder.stx_mnt_id;
#else
    (void)path;
    return false;
#endif
}

// True when the folder's sticky bit keeps us from replacing `file`: only
// the file's owner, the folder's owner or root may replace it there.
bool ProtectedBySticky(const struct stat& file, const std::string& folderPath)
{
    struct stat folder {};
    if (stat(folderPath.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
    const uid_t user = geteuid();
    return user != 0 && file.st_uid != user && folder.st_uid != user;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path)
{
    if (path.empty()) throw HostError(kExitUsage, "the output needs a name: -o FILE, or -o - for standard output");
    if (path == "-") {
        stream_ = stdout;
        return;
    }
    target_ = FollowLinks(path);
    struct stat status {};
    const bool exists = stat(target_.c_str(), &status) == 0;
    // A folder that cannot be searched, a name too long, a file used as a
    // folder, a loop of links: the finished file could never take the name.
    if (!exists && errno != ENOENT) Fail("cannot write " + path_);
    if (exists && S_ISDIR(status.st_mode)) throw HostError(kExitFile, path + ": is a folder");
    if (exists && !S_ISREG(status.st_mode)) {
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) Fail("cannot open " + path_);
        return;
    }
    if (NameOf(target_).empty()) throw HostError(kExitFile, path + ": names a folder, not a file");

    if (!exists) {
        CreateTemporary(nullptr);
        return;
    }
    // What would make the final rename fail although the temporary file
    // could be created: the rename itself needs no write permission on the
    // file, so a file we may not write is refused here as writing it in
    // place would be.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) Fail("cannot write " + path_);
    const std::string inPlace = " (-o - > " + path + " writes into it in place)";
    if (ProtectedBySticky(status, FolderOf(target_))) {
        throw HostError(kExitFile, "cannot replace " + path + ": it belongs to another user, and only its owner may replace it in " +
                                       FolderOf(target_) + inPlace);
    }
    if (IsMountPoint(target_)) throw HostError(kExitFile, "cannot replace " + path + ": it is a mount point" + inPlace);
    CreateTemporary(&status);
}

void OutputFile::CreateTemporary(const struct stat* replaced)
{
    const std::string folder = FolderOf(target_);
    const std::string stem = folder + "/." + NameOf(target_).substr(0, kNameRoom) + kTemporaryMark;
    // A new file gets the usual permissions (the umask applies, as the
    // kernel does it: reading the umask would change it for every thread);
    // a replaced one starts private until it has the old file's.
    std::string path;
    const int descriptor = CreateUniqueFile(stem, replaced != nullptr ? 0600 : 0666, &path);
    if (descriptor < 0) Fail("cannot write " + path_ + ": cannot create a file in " + folder);
    temporary_ = path;
    slot_ = RegisterTemporary(temporary_);
    if (replaced != nullptr) {
        // The replaced file's owner stays when we may give it away (root
        // may); a user may at least keep the file's group when they belong
        // to it.  Otherwise the finished file is ours, as a new one would be.
        if (fchown(descriptor, replaced->st_uid, replaced->st_gid) != 0) {
            [[maybe_unused]] const int groupKept = fchown(descriptor, static_cast<uid_t>(-1), replaced->st_gid);
        }
        if (fchmod(descriptor, replaced->st_mode & 0777) != 0) {
            close(descriptor);
            Fail("cannot write " + path_);
        }
    }
    stream_ = fdopen(descriptor, "wb");
    if (stream_ == nullptr) {
        close(descriptor);
        Fail("cannot write " + path_);
    }
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    if (slot_ >= 0) slotStates[slot_].store(kSlotFree);
}

void OutputFile::Write(const uint8_t* data, size_t size)
{
    if (size > 0 && std::fwrite(data, 1, size, stream_) != size) Fail("cannot write " + path_);
}

void OutputFile::Commit()
{
    if (std::fflush(stream_) != 0) Fail("cannot write " + path_);
    if (stream_ != stdout) {
        const int result = std::fclose(stream_);
        stream_ = nullptr;
        if (result != 0) Fail("cannot write " + path_);
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        Fail("cannot give the finished file its name " + path_);
    }
    committed_ = true;
    // The temporary name is gone: nothing is left for a signal to remove.
    if (slot_ >= 0) slotStates[slot_].store(kSlotFree);
    slot_ = -1;
}

void OutputFile::Fail(const std::string& what)
{
    const int error = errno;
    throw HostError(kExitFile, what + ": " + std::strerror(error));
}

void RemoveTemporariesOnSignals()
{
    for (const int signal : kEndingSignals) {
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndExit;
        sigemptyset(&action.sa_mask);
        // Another ending signal arriving meanwhile waits for the removal.
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace rasterout::host
