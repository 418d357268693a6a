// The Windows host test program.  It does what a host pipeline does with the
// module: loads rasterout.dll with the Windows loader, resolves the ten
// exports by name, and drives whole jobs through them.  It checks the records
// the host shares with the module and runs every job of tests/jobs against
// the golden transcripts that the Linux build writes.
//
//   host.exe JOBS_FOLDER GOLDEN_FOLDER [DLL]
//
// The DLL defaults to rasterout.dll next to host.exe.  The last line of the
// output is "N passed, M failed"; the exit code is 0 only when nothing failed.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "job_runner.h"
#include "rasterout/rasterout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts and prints the outcome of every check.
struct Tally {
    int passed = 0;
    int failed = 0;
    // Prints one check's outcome; `why` is empty when it passed.
    void Report(const std::string& name, const std::string& why)
    {
        if (why.empty()) {
            std::printf("PASS %s\n", name.c_str());
            ++passed;
        } else {
            std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
            ++failed;
        }
    }
};

// The path of rasterout.dll in the folder of this program.
std::wstring DefaultLibraryPath()
{
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"rasterout.dll";
}

// A narrow command-line argument as the wide path LoadLibraryW takes.
std::wstring WidePath(const char* text)
{
    const int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), count);
    wide.resize(wide.size() - 1);
    return wide;
}

// Resolves one export into `target`; reports it missing by name.
template <typename Function>
bool Resolve(HMODULE library, const char* name, Function* target, Tally* tally)
{
    const FARPROC address = GetProcAddress(library, name);
    *target = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    tally->Report(std::string("export ") + name,
                  address == nullptr ? "GetProcAddress found no export of that name (error " +
                                           std::to_string(GetLastError()) + ")"
                                     : "");
    return address != nullptr;
}

// Resolves the ten exports; false when any is missing.
bool ResolveExports(HMODULE library, rojobs::Exports* exports, Tally* tally)
{
    bool all = true;
    all &= Resolve(library, "OutputOpen", &exports->open, tally);
    all &= Resolve(library, "OutputInit", &exports->init, tally);
    all &= Resolve(library, "OutputClose", &exports->close, tally);
    all &= Resolve(library, "OutputInitTwo", &exports->initTwo, tally);
    all &= Resolve(library, "OutputInitPart", &exports->initPart, tally);
    all &= Resolve(library, "OutputProduce", &exports->produce, tally);
    all &= Resolve(library, "OutputProduceTwo", &exports->produceTwo, tally);
    all &= Resolve(library, "OutputComplete", &exports->complete, tally);
    all &= Resolve(library, "OutputFlush", &exports->flush, tally);
    all &= Resolve(library, "OutputFormFeed", &exports->formFeed, tally);
    return all;
}

// One size or offset of a shared record as this compiler lays it out, and
// the value the host contract states.
struct LayoutFact {
    const char* record;
    const char* what;
    std::size_t actual;
    std::size_t stated;
};

// The records the host shares with the module keep the natural 64-bit layout.
void CheckLayouts(Tally* tally)
{
    const LayoutFact facts[] = {
        {"OutputList", "size", sizeof(OutputList), 24},
        {"OutputList", "count", offsetof(OutputList, count), 0},
        {"OutputList", "entryArrayCopy", offsetof(OutputList, entryArrayCopy), 8},
        {"OutputList", "entryArray", offsetof(OutputList, entryArray), 16},
        {"OutputEntry", "size", sizeof(OutputEntry), 16},
        {"OutputEntry", "data", offsetof(OutputEntry, data), 0},
        {"OutputEntry", "length", offsetof(OutputEntry, length), 8},
        {"PlaneLine", "size", sizeof(PlaneLine), 16},
        {"PlaneLine", "pixels", offsetof(PlaneLine, pixels), 0},
        {"PlaneLine", "end", offsetof(PlaneLine, end), 8},
        {"PlaneLine", "start", offsetof(PlaneLine, start), 10},
        {"PlaneLine", "endBlank", offsetof(PlaneLine, endBlank), 12},
        {"RasterLine", "size", sizeof(RasterLine), 8 + 16 * OUTPUT_MAX_INPUT_PLANES},
        {"RasterLine", "line", offsetof(RasterLine, line), 0},
        {"RasterLine", "planes", offsetof(RasterLine, planes), 8},
    };
    for (const char* record : {"OutputList", "OutputEntry", "PlaneLine", "RasterLine"}) {
        std::string why;
        for (const LayoutFact& fact : facts) {
            if (std::strcmp(fact.record, record) != 0 || fact.actual == fact.stated) continue;
            why += std::string(why.empty() ? "" : "; ") + fact.what + " is " + std::to_string(fact.actual) +
                   ", not " + std::to_string(fact.stated);
        }
        tally->Report(std::string("layout ") + record, why);
    }
}

// Stores an int16 at a byte offset of a raw record.
void PutInt16(uint8_t* bytes, std::size_t offset, int16_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

// Stores a pointer at a byte offset of a raw record.
void PutPointer(uint8_t* bytes, std::size_t offset, const void* pointer)
{
    std::memcpy(bytes + offset, &pointer, sizeof pointer);
}

// The entries of a list read as raw bytes at the stated offsets: count
// (int16) at 0, the entry array at 16; each 16-byte entry holds its data
// pointer at 0 and its length (uint16) at 8.
std::vector<Bytes> RawEntries(const void* list)
{
    const auto* raw = static_cast<const uint8_t*>(list);
    int16_t count = 0;
    const uint8_t* entries = nullptr;
    std::memcpy(&count, raw, sizeof count);
    std::memcpy(&entries, raw + 16, sizeof entries);
    std::vector<Bytes> result;
    for (int i = 0; i < count; ++i) {
        const uint8_t* data = nullptr;
        uint16_t length = 0;
        std::memcpy(&data, entries + 16 * i, sizeof data);
        std::memcpy(&length, entries + 16 * i + 8, sizeof length);
        result.emplace_back(data, data + length);
    }
    return result;
}

// Hexadecimal of a list's entries, " | " between entries.
std::string Hex(const std::vector<Bytes>& entries)
{
    std::string text;
    char pair[4];
    for (const Bytes& entry : entries) {
        if (!text.empty()) text += " |";
        for (uint8_t byte : entry) {
            std::snprintf(pair, sizeof pair, " %02X", byte);
            text += pair;
        }
    }
    return text.empty() ? " nothing" : text;
}

// A one-page job whose records are built and read as raw bytes at the
// stated offsets, as a host written in another language would, so that the
// DLL's view of the records is checked and not only this compiler's.
std::string RawRecordJob(const rojobs::Exports& exports)
{
    void* slot = nullptr;
    if (exports.open(&slot) != OUTPUT_OPEN_OK) return "OutputOpen failed";
    std::string why;
    const auto check = [&why](const std::string& call, int result, const std::vector<Bytes>* got,
                              const std::string& expected) {
        if (!why.empty()) return;
        if (result != 0) {
            why = call + " returned " + std::to_string(result);
        } else if (got != nullptr && Hex(*got) != expected) {
            why = call + " listed" + Hex(*got) + ", expected" + expected;
        }
    };

    uint8_t settings[OUTPUT_SETTINGS_SIZE] = {};
    PutInt16(settings, 94, 15);   // quality: color mode 3 on media 0
    PutInt16(settings, 18, 300);  // 8 lines a block
    PutInt16(settings, 128, 16);  // width
    check("OutputInitTwo", exports.initTwo(&slot, settings, OUTPUT_SETTINGS_SIZE), nullptr, "");
    check("OutputInitPart", exports.initPart(&slot, settings), nullptr, "");

    // Line 3 with ink in plane 0 (C) only: pixels 0 and 7.
    alignas(8) uint8_t line[8 + 16 * OUTPUT_MAX_INPUT_PLANES] = {};
    uint8_t pixels[3] = {0x81, 0x00, 0x00};
    const int32_t number = 3;
    std::memcpy(line, &number, sizeof number);
    PutPointer(line, 8, pixels);
    PutInt16(line, 8 + 8, 16);  // end
    void* list = nullptr;
    int result = exports.produceTwo(&slot, reinterpret_cast<RasterLine*>(line), reinterpret_cast<OutputList**>(&list));
    std::vector<Bytes> entries = result == 0 ? RawEntries(list) : std::vector<Bytes>{};
    check("OutputProduceTwo", result, &entries, " 1B 28 49 01 00 01 1B 28 4A 01 00 08");
    check("OutputComplete", exports.complete(&slot), nullptr, "");

    result = exports.flush(&slot, reinterpret_cast<OutputList**>(&list));
    entries = result == 0 ? RawEntries(list) : std::vector<Bytes>{};
    check("OutputFlush", result, &entries,
          " 1B 28 4C 04 00 43 4D 59 4B | 1B 28 46 0A 00 80 80 80 00 81 80 80 80 80 80 |"
          " 1B 28 46 00 00 | 1B 28 46 00 00 | 1B 28 46 00 00");
    check("OutputComplete", exports.complete(&slot), nullptr, "");
    exports.close(&slot);
    if (why.empty() && slot != nullptr) why = "OutputClose left the slot set";
    return why;
}

// Runs every job of the folder and compares it with its golden transcript.
void RunJobs(const rojobs::Exports& exports, const std::string& jobs, const std::string& goldens, Tally* tally)
{
    const std::vector<std::string> names = rojobs::ListJobs(jobs);
    if (names.empty()) tally->Report("jobs", "no job descriptions in " + jobs);
    for (const std::string& name : names) {
        std::string text;
        std::string golden;
        if (!rojobs::ReadTextFile(jobs + "/" + name + ".job", &text)) {
            tally->Report("job " + name, "cannot read the job description");
            continue;
        }
        if (!rojobs::ReadTextFile(goldens + "/" + name + ".txt", &golden)) {
            tally->Report("job " + name, "no golden transcript");
            continue;
        }
        const rojobs::JobOutcome outcome = rojobs::RunJob(exports, text);
        std::string why = outcome.errors.empty() ? "" : outcome.errors.front();
        if (why.empty()) why = rojobs::FirstDifference(golden, outcome.transcript);
        tally->Report("job " + name, why);
    }
}

}  // namespace

// Loads the DLL, checks it and runs the jobs; prints one line per check.
int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: host.exe JOBS_FOLDER GOLDEN_FOLDER [DLL]\n");
        return 2;
    }
    Tally tally;
    const std::wstring path = argc == 4 ? WidePath(argv[3]) : DefaultLibraryPath();
    const HMODULE library = LoadLibraryW(path.c_str());
    tally.Report("LoadLibraryW rasterout.dll", library == nullptr ? "error " + std::to_string(GetLastError()) : "");
    if (library != nullptr) {
        rojobs::Exports exports{};
        CheckLayouts(&tally);
        if (ResolveExports(library, &exports, &tally)) {
            tally.Report("records at their stated offsets", RawRecordJob(exports));
            RunJobs(exports, argv[1], argv[2], &tally);
        } else {
            tally.Report("jobs", "not run: exports are missing");
        }
        FreeLibrary(library);
    }
    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    std::fflush(stdout);
    return tally.failed == 0 ? 0 : 1;
}
