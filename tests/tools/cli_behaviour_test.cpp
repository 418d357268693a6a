// The rasterout program as a user meets it: option values it refuses and what
// it says about them, and what becomes of the output file: permissions and
// owner kept, symbolic links written through, targets that cannot take the
// finished stream refused before the job is printed, devices and pipes
// written in place, and the temporary file on hangup, interrupt and
// termination.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "print_modes.h"
#include "tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rasterout::testing;

// Users without rights that the privilege tests run the program as, and
// that own the files it must not replace.  They need no account.
constexpr uid_t kUser = 65533;
constexpr uid_t kOtherUser = 65534;

// A scratch folder that other users may enter, with a small stream printed
// into it to decode.
class CliTest : public ::testing::Test {
protected:
    // Opens the folder to other users (for the runs that drop root) and
    // prints the stream the decode cases read.
    void SetUp() override
    {
        fs::permissions(Folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        const RunResult print = RunProgram(Folder(), "print -o job.prn --quiet --width 100");
        ASSERT_EQ(print.exitCode, 0) << print.output;
        reference_ = ReadFile(Folder() / "job.prn");
        ASSERT_FALSE(reference_.empty());
    }

    // The folder.
    const fs::path& Folder() const { return scratch_.Path(); }

    // Names in `folder` (hidden ones too), for checking that nothing was left behind.
    static std::set<std::string> Names(const fs::path& folder)
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    // The stream of "print --quiet --width 100".
    std::string reference_;

private:
    ScratchFolder scratch_;
};

// Whether the file at `path` holds exactly `expected`; says only the sizes
// when it does not, as the bytes of a stream tell a reader nothing.
::testing::AssertionResult Holds(const fs::path& path, const std::string& expected)
{
    const std::string bytes = ReadFile(path);
    if (bytes == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << bytes.size() << " bytes, not the " << expected.size()
                                         << " bytes expected";
}

// File mode bits of a path (not following a link).
unsigned ModeOf(const fs::path& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// Owner of a path, or -1 when it does not exist.
int64_t OwnerOf(const fs::path& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return -1;
    return status.st_uid;
}

// An option value that must be refused before anything is printed: the
// arguments, the exit code, a word the message must hold and one it must not.
struct BadValue {
    const char* arguments;
    int exitCode;
    const char* said;
    const char* notSaid;
};

TEST_F(CliTest, BadOptionValuesAreRefusedWithTheRealRangeAndLeaveNoFile)
{
    const BadValue cases[] = {
        // A width below one line pixel: the range, not a 300-digit bound.
        {"print -o out.prn --width 0", 1, "1 to 32767", "1797693"},
        {"print -o out.prn --width -4", 1, "1 to 32767", "1797693"},
        {"decode job.prn --summary --width 0", 1, "1 to 32767", "1797693"},
        {"print -o out.prn --continuous --page-lines 0", 1, "1 to 1048576", "1797693"},
        {"print -o out.prn --continuous --page-lines 1048577", 1, "1 to 1048576", "1797693"},
        // Black mix takes 0, 1 or 2: 3 is no setting, not one that "changes nothing".
        {"print -o out.prn --black-mix 3", 1, "{0,1,2}", "changes nothing"},
        {"print -o out.prn --media 7 --quality normal --black-mix -1", 1, "{0,1,2}", "changes nothing"},
        {"decode job.prn --summary --black-mix 3", 1, "{0,1,2}", "offset"},
        // An empty output name: refused at once, for both commands.
        {"print -o '' --dump-planes dump", 1, "needs a name", "rename"},
        {"decode job.prn -o ''", 1, "needs a name", "rename"},
        {"decode job.prn --summary -o ''", 1, "needs a name", "stream:"},
    };
    const std::set<std::string> before = Names(Folder());
    for (const BadValue& bad : cases) {
        SCOPED_TRACE(bad.arguments);
        const RunResult result = RunProgram(Folder(), bad.arguments);
        EXPECT_EQ(result.exitCode, bad.exitCode) << result.output;
        EXPECT_NE(result.output.find(bad.said), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find(bad.notSaid), std::string::npos) << result.output;
        EXPECT_EQ(Names(Folder()), before);  // no output, no temporary, no dump folder
    }
}

// An output the finished stream could never be renamed to, and a word of
// the message that says why.
struct UnusableTarget {
    const char* output;
    const char* said;
};

TEST_F(CliTest, OutputsThatCannotTakeTheStreamAreRefusedBeforePrinting)
{
    fs::create_directory(Folder() / "folder");
    fs::create_symlink("loop-b", Folder() / "loop-a");
    fs::create_symlink("loop-a", Folder() / "loop-b");
    const std::string longName(300, 'n');
    const UnusableTarget cases[] = {
        {"missing/out.prn", "cannot create a file in missing"},
        {"job.prn/out.prn", "Not a directory"},
        {"newfolder/", "names a folder"},
        {"folder", "is a folder"},
        {"loop-a", "symbolic links"},
        {longName.c_str(), "too long"},
    };
    for (const UnusableTarget& target : cases) {
        SCOPED_TRACE(target.output);
        fs::remove_all(Folder() / "dump");
        const std::set<std::string> before = Names(Folder());
        const RunResult result = RunProgram(Folder(), std::string("print -o '") + target.output + "' --dump-planes dump");
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(target.said), std::string::npos) << result.output;
        // The dump folder is made first; planes in it would mean the job was printed.
        EXPECT_TRUE(fs::is_empty(Folder() / "dump"));
        fs::remove_all(Folder() / "dump");
        EXPECT_EQ(Names(Folder()), before);
        EXPECT_TRUE(Holds(Folder() / "job.prn", reference_));
    }
}

TEST_F(CliTest, ReplacedOutputKeepsItsPermissionsAndOwnerAndANewOneTakesTheUmask)
{
    const bool root = geteuid() == 0;
    // A read-only file is refused to a user (see below); root replaces it.
    std::vector<unsigned> modes = {0600, 0640, 0755, 0604};
    if (root) modes.push_back(0444);
    for (const unsigned mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const fs::path out = Folder() / "kept.prn";
        WriteFile(out, "earlier job");
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        // Root replaces another user's file for them: it stays theirs.
        if (root) {
            ASSERT_EQ(chown(out.c_str(), kOtherUser, kOtherUser), 0);
        }
        const int64_t owner = OwnerOf(out);
        const RunResult result = RunProgram(Folder(), "print -o kept.prn --quiet --width 100");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(Holds(out, reference_));
        EXPECT_EQ(ModeOf(out), mode);
        EXPECT_EQ(OwnerOf(out), owner);
        fs::remove(out);
    }
    // A new file gets the usual permissions: the umask's, not a temporary file's.
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const mode_t previous = umask(mask);
        const RunResult result = RunProgram(Folder(), "print -o new.prn --quiet --width 100");
        umask(previous);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ModeOf(Folder() / "new.prn"), 0666u & ~mask);
        fs::remove(Folder() / "new.prn");
    }
}

// A symbolic link and what it points to, made before the print.
struct LinkCase {
    const char* link;
    const char* pointsTo;  // relative to the link's folder, or "@" + a name for an absolute path in the folder
    const char* file;      // the file that must receive the stream, relative to the scratch folder
    bool fileExists;
};

TEST_F(CliTest, SymbolicLinksAreWrittenThroughAndStayLinks)
{
    fs::create_directory(Folder() / "sub");
    const LinkCase cases[] = {
        {"near.prn", "real.prn", "real.prn", true},
        {"absolute.prn", "@real.prn", "real.prn", true},
        // A link in a folder points relative to that folder; a chain is followed to its end.
        {"sub/inner.prn", "deep.prn", "sub/deep.prn", true},
        {"chain.prn", "sub/inner.prn", "sub/deep.prn", true},
        // A dangling link: its target is created.
        {"dangling.prn", "sub/new.prn", "sub/new.prn", false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path file = Folder() / c.file;
        if (c.fileExists) {
            WriteFile(file, "earlier job");
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        } else {
            fs::remove(file);
        }
        const std::string pointsTo = c.pointsTo;
        if (!fs::is_symlink(Folder() / c.link)) {
            fs::create_symlink(pointsTo[0] == '@' ? (Folder() / pointsTo.substr(1)).string() : pointsTo, Folder() / c.link);
        }
        const RunResult result = RunProgram(Folder(), std::string("print -o ") + c.link + " --quiet --width 100");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(fs::is_symlink(Folder() / c.link));
        EXPECT_TRUE(Holds(file, reference_));
        if (c.fileExists) {
            EXPECT_EQ(ModeOf(file), 0640u);
        }
        for (const fs::path& folder : {Folder(), Folder() / "sub"}) {
            for (const std::string& name : Names(folder)) EXPECT_NE(name[0], '.') << "left behind: " << name;
        }
    }
}

TEST_F(CliTest, DevicesPipesAndStandardOutputAreWrittenInPlace)
{
    fs::create_symlink("/dev/null", Folder() / "printer-port");
    ASSERT_EQ(mkfifo((Folder() / "port.fifo").c_str(), 0600), 0);
    const char* runs[] = {
        "print -o /dev/null --quiet --width 100",
        "print -o printer-port --quiet --width 100",
        "print -o - --quiet --width 100 > piped.prn",
        // The pipe's reader runs beside the program; the program's status is the run's.
        "print -o port.fifo --quiet --width 100 & cat port.fifo > fifo.prn; wait $!",
    };
    for (const char* run : runs) {
        SCOPED_TRACE(run);
        const RunResult result = RunProgram(Folder(), run);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    EXPECT_TRUE(fs::is_symlink(Folder() / "printer-port"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_fifo(Folder() / "port.fifo"));
    EXPECT_TRUE(Holds(Folder() / "piped.prn", reference_));
    EXPECT_TRUE(Holds(Folder() / "fifo.prn", reference_));
    for (const std::string& name : Names(Folder())) EXPECT_NE(name[0], '.') << "left behind: " << name;
}

// What a run in a forked child reported: the run, or why it could not be made.
struct ChildRun {
    RunResult run;
    std::string skipped;
};

// Runs the program with `arguments` in a forked child after `setup` (which
// returns why it failed, or "") has changed the child's rights or
// namespaces, so that the test itself keeps its own.
ChildRun RunProgramAfter(const fs::path& folder, const std::string& arguments, const std::function<std::string()>& setup)
{
    ChildRun result;
    int ends[2];
    if (pipe(ends) != 0) {
        result.skipped = "no pipe";
        return result;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        result.skipped = "cannot fork";
        return result;
    }
    if (child == 0) {
        close(ends[0]);
        std::string report;
        const std::string problem = setup();
        if (!problem.empty()) {
            report = "S" + problem;
        } else {
            const RunResult run = RunProgram(folder, arguments);
            report = "R" + std::to_string(run.exitCode) + "\n" + run.output;
        }
        for (size_t done = 0; done < report.size();) {
            const ssize_t wrote = write(ends[1], report.data() + done, report.size() - done);
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (report.empty()) {
        result.skipped = "the child reported nothing";
    } else if (report[0] == 'S') {
        result.skipped = report.substr(1);
    } else {
        const size_t line = report.find('\n');
        result.run.exitCode = std::stoi(report.substr(1, line - 1));
        result.run.output = report.substr(line + 1);
    }
    return result;
}

// Setup that makes the child kUser, with no groups; "" when it already runs
// without root.
std::string BecomeUser()
{
    if (geteuid() != 0) return "";
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) return "cannot drop root";
    return "";
}

// A file the program may write into but must not replace: the output, its
// owner and mode, the folder's owner and mode, and a word of the refusal.
struct GuardedFile {
    const char* folder;
    unsigned folderMode;
    uid_t folderOwner;
    const char* name;
    unsigned mode;
    uid_t owner;
    bool refused;
    const char* said;
};

TEST_F(CliTest, FilesAUserMayNotReplaceAreRefusedBeforePrinting)
{
    const bool root = geteuid() == 0;
    const uid_t user = root ? kUser : geteuid();
    std::vector<GuardedFile> cases = {
        // The user's own read-only file: a rename could replace it, writing could not.
        {"own", 0755, user, "read-only.prn", 0444, user, true, "Permission denied"},
        {"own", 0755, user, "writable.prn", 0644, user, false, ""},
    };
    if (root) {
        // In a sticky folder only a file's owner (or the folder's) may replace it,
        // however writable the file is.
        cases.push_back({"shared", 01777, 0, "theirs.prn", 0666, kOtherUser, true, "another user"});
        cases.push_back({"shared", 01777, 0, "mine.prn", 0644, kUser, false, ""});
    }
    // The user must be able to run the program from its build folder.
    const ChildRun probe = RunProgramAfter(Folder(), "modes", BecomeUser);
    if (!probe.skipped.empty()) GTEST_SKIP() << probe.skipped;
    if (probe.run.exitCode != 0) GTEST_SKIP() << "an unprivileged user cannot run the program here: " << probe.run.output;

    for (const GuardedFile& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
        const fs::path folder = Folder() / c.folder;
        fs::create_directories(folder);
        if (root) {
            ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        const fs::path out = folder / c.name;
        WriteFile(out, "earlier job");
        if (root) {
            ASSERT_EQ(chown(out.c_str(), c.owner, c.owner), 0);
        }
        ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
        fs::remove_all(folder / "dump");

        const ChildRun run = RunProgramAfter(Folder(),
                                             std::string("print -o ") + c.folder + "/" + c.name + " --quiet --width 100 --dump-planes " +
                                                 c.folder + "/dump",
                                             BecomeUser);
        ASSERT_EQ(run.skipped, "");
        if (c.refused) {
            EXPECT_EQ(run.run.exitCode, 2) << run.run.output;
            EXPECT_NE(run.run.output.find(c.said), std::string::npos) << run.run.output;
            EXPECT_EQ(ReadFile(out), "earlier job");
            EXPECT_TRUE(fs::is_empty(folder / "dump"));  // refused before the job was printed
        } else {
            EXPECT_EQ(run.run.exitCode, 0) << run.run.output;
            EXPECT_TRUE(Holds(out, reference_));
            EXPECT_EQ(ModeOf(out), c.mode);
        }
        EXPECT_EQ(OwnerOf(out), c.owner);
        for (const std::string& name : Names(folder)) EXPECT_NE(name[0], '.') << "left behind: " << name;
    }
}

// Writes `text` into a /proc file of the process; false when it cannot.
bool WriteProcFile(const char* path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    file.flush();
    return static_cast<bool>(file);
}

TEST_F(CliTest, AFileMountedOnItsOwnIsRefusedBeforePrinting)
{
    WriteFile(Folder() / "source.prn", "mounted job");
    WriteFile(Folder() / "mounted.prn", "hidden");
    const fs::path source = Folder() / "source.prn";
    const fs::path mounted = Folder() / "mounted.prn";
    // A private mount namespace (inside a user namespace, so that no
    // privilege is needed) with the file bind-mounted over another.
    const auto mount = [&]() -> std::string {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no user and mount namespaces here";
        WriteProcFile("/proc/self/setgroups", "deny");
        if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            return "cannot map the user into the namespace";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "cannot bind-mount a file here";
        }
        return "";
    };
    const ChildRun run = RunProgramAfter(Folder(), "print -o mounted.prn --quiet --width 100 --dump-planes dump", mount);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.run.exitCode, 2) << run.run.output;
    EXPECT_NE(run.run.output.find("mount point"), std::string::npos) << run.run.output;
    EXPECT_TRUE(fs::is_empty(Folder() / "dump"));
    EXPECT_EQ(ReadFile(source), "mounted job");
    EXPECT_EQ(ReadFile(mounted), "hidden");
}

// Sets a signal's disposition in the test process, which the programs it
// starts inherit, and puts the old one back.
class SignalDisposition {
public:
    // Gives `signal` the handler `handler` (SIG_IGN or SIG_DFL).
    SignalDisposition(int signal, void (*handler)(int)) : signal_(signal)
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &previous_);
    }
    ~SignalDisposition() { sigaction(signal_, &previous_, nullptr); }
    SignalDisposition(const SignalDisposition&) = delete;
    SignalDisposition& operator=(const SignalDisposition&) = delete;

private:
    int signal_;
    struct sigaction previous_ {};
};

// A gray picture of noise: its black plane halftones to dots that do not
// compress, so that the plane's dump is larger than a pipe holds.
std::string NoisePicture(int width, int height)
{
    std::string bytes = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    uint32_t state = 12345;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

// A signal sent to a print in the middle of its job, and whether the
// program was started with it ignored.
struct SignalCase {
    int signal;
    const char* name;  // for kill -NAME
    bool ignored;
};

TEST_F(CliTest, IgnoredHangupLetsTheJobFinishAndEndingSignalsRemoveTheTemporary)
{
    WriteFile(Folder() / "noise.pgm", NoisePicture(2048, 1024));
    const std::string job = "print noise.pgm --quiet ";
    const RunResult reference = RunProgram(Folder(), job + "-o reference.prn --dump-planes reference-dump");
    ASSERT_EQ(reference.exitCode, 0) << reference.output;

    // The run is held still by its own dump: the black plane is written to
    // a pipe, in place, after the output's temporary file was made.  Once
    // the shell has opened the pipe the program is printing; the signal goes
    // to it while it waits for the shell to read a plane larger than a pipe
    // holds, so it cannot have finished; then the shell reads the plane.
    const rasterout::host::ModeFormat format = rasterout::host::DescribeMode(rasterout::host::JobSettings{});
    int black = -1;
    for (size_t p = 0; p < format.inputs.size(); ++p) {
        if (format.inputs[p].letter == 'K') black = static_cast<int>(p);
    }
    ASSERT_GE(black, 0);
    const std::string plane = rasterout::host::PlaneFileName(1, black, "K", false);
    ASSERT_GT(fs::file_size(Folder() / "reference-dump" / plane), 2u * 65536u);

    const SignalCase cases[] = {
        {SIGHUP, "HUP", true},   // nohup, or a shell that ignores HUP
        {SIGINT, "INT", true},   // a shell's & starts its jobs with INT ignored
        {SIGHUP, "HUP", false},
        {SIGTERM, "TERM", false},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::string("SIG") + c.name + (c.ignored ? " ignored" : " handled"));
        fs::remove_all(Folder() / "dump");
        fs::create_directory(Folder() / "dump");
        ASSERT_EQ(mkfifo((Folder() / "dump" / plane).c_str(), 0600), 0);
        const SignalDisposition disposition(c.signal, c.ignored ? SIG_IGN : SIG_DFL);
        const RunResult run = RunProgram(Folder(), job + "-o job.prn --dump-planes dump & { exec 3<dump/" + plane + "; kill -" +
                                                       c.name + " $!; cat <&3 >/dev/null; }; wait $!");
        if (c.ignored) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(Holds(Folder() / "job.prn", ReadFile(Folder() / "reference.prn")));
        } else {
            EXPECT_EQ(run.exitCode, 128 + c.signal) << run.output;  // the shell's word for "ended by the signal"
            EXPECT_FALSE(fs::exists(Folder() / "job.prn"));
        }
        for (const std::string& name : Names(Folder())) EXPECT_NE(name.rfind(".job.prn", 0), 0u) << "left behind: " << name;
        fs::remove(Folder() / "job.prn");
    }
}

// A run that fails late, outside the commands' own checks, and a word of
// its message.
struct LateFailure {
    const char* arguments;
    const char* said;
};

TEST_F(CliTest, LateFailuresEndWithAMessageNeitherInSuccessNorByAbort)
{
    const LateFailure cases[] = {
        // Reading a folder as a stream fails inside the standard library.
        {"decode . --summary", "rasterout: "},
        // Standard output that does not take what is written to it.
        {"modes > /dev/full", "cannot write standard output"},
        {"decode job.prn --summary > /dev/full", "cannot write standard output"},
        {"--help > /dev/full", "cannot write standard output"},
    };
    for (const LateFailure& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult result = RunProgram(Folder(), c.arguments);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    }
}

}  // namespace
