// The jobs of the reliability tests and the driver that runs them.
#include "reliability_jobs.h"

#include <cstring>
#include <functional>
#include <random>

#include "platform/heap_testing.h"
#include "setup/mode_tables.h"

namespace reltest {
namespace {

using rotest::HostPlane;
using rotest::Settings;

// Settings with the ink options of one color mode.
Settings Ink(int16_t media, int16_t quality, int16_t resolution, int16_t width)
{
    Settings settings;
    settings.mediaCode = media;
    settings.qualityCode = quality;
    settings.resolution = resolution;
    settings.width = width;
    return settings;
}

// The settings with one more option field set.
Settings WithOption(Settings settings, int16_t Settings::*field, int16_t value = 1)
{
    settings.*field = value;
    return settings;
}

// Everything a call refused for want of memory must leave as it was.
struct Snapshot {
    Bytes context;
    rasterout::CallState callState{};
    int16_t listCount = 0;
    Bytes entries;
    int64_t liveBlocks = 0;
    std::vector<Bytes> pixels;

    // Copies the context behind `slot` (if any), the heap's live blocks and the host's pixels.
    static Snapshot Take(void* slot, const std::vector<HostPlane>* host)
    {
        Snapshot s;
        s.liveBlocks = rasterout::HeapTestingCounters().liveBlocks;
        if (host != nullptr) {
            for (const HostPlane& plane : *host) s.pixels.push_back(plane.pixels);
        }
        const auto* context = static_cast<const rasterout::OutputContext*>(slot);
        if (context == nullptr) return s;
        const auto* bytes = reinterpret_cast<const uint8_t*>(context);
        s.context.assign(bytes, bytes + sizeof *context);
        s.callState = *context->callState;
        s.listCount = context->list->count;
        const auto* entries = reinterpret_cast<const uint8_t*>(context->entries);
        s.entries.assign(entries, entries + sizeof(OutputEntry) * rasterout::kEntryCount);
        return s;
    }

    // Names what differs from `before`, or returns an empty string.
    std::string Differences(const Snapshot& before) const
    {
        std::string what;
        if (context != before.context) what += " context";
        if (callState.state != before.callState.state || callState.variant != before.callState.variant) {
            what += " call state";
        }
        if (listCount != before.listCount) what += " list count";
        if (entries != before.entries) what += " entries";
        if (liveBlocks != before.liveBlocks) what += " live blocks";
        if (pixels != before.pixels) what += " host pixels";
        return what;
    }
};

// Line numbers of one page: neighbours in a block, blank blocks, a first
// line after block 0 on the third page, and a skip of more than 32,767
// blocks on the second.
std::vector<int32_t> PageLines(int page, int linesPerBlock)
{
    std::vector<int32_t> lines = {0, 1, 2, 5, 13, 14, 15, 16, 40, 41, 63, 64, 90, 200, 201};
    if (page == 2) {
        for (int32_t& line : lines) line += 27;
    }
    if (page == 1) {
        const int32_t far = 201 + 40000 * linesPerBlock + 3;
        lines.insert(lines.end(), {far, far + 1, far + 20});
    }
    return lines;
}

// One plane of a line, by kind: null, blank, random, a partial span, runs,
// or an empty span; every buffer exactly as long as the host contract asks.
HostPlane MakePlane(std::mt19937& random, int kind, int width, int bits)
{
    HostPlane plane;
    plane.start = 0;
    plane.end = static_cast<int16_t>(width);
    switch (kind) {
    case 0: plane.null = true; return plane;
    case 5:
        plane.start = plane.end = static_cast<int16_t>(width / 2);
        plane.pixels.assign(1, 0xFF);
        return plane;
    case 3:
        plane.start = static_cast<int16_t>(width / 5);
        plane.end = static_cast<int16_t>(width > 3 ? width - 2 : width);
        plane.endBlank = static_cast<int16_t>(plane.end - plane.start > 1 ? 1 : 0);
        break;
    default: break;
    }
    const int validEnd = plane.end - plane.endBlank;
    const std::size_t size = validEnd > 0 ? static_cast<std::size_t>((validEnd - 1) * bits / 8 + 1) : 0;
    plane.pixels.assign(size, 0);
    if (kind == 1) return plane;
    for (std::size_t i = 0; i < size; ++i) {
        plane.pixels[i] = static_cast<uint8_t>(kind == 4 ? (i / 20 % 3 == 0 ? 0x00 : 0x6C) : random());
    }
    return plane;
}

// Runs the calls of one job and keeps what they listed.
class Runner {
public:
    Runner(const JobPlan& plan, OnFailure onFailure, JobRun* run) : plan_(plan), onFailure_(onFailure), run_(*run) {}

    // The whole job, from OutputOpen to OutputClose.
    void Run()
    {
        if (!Open()) return;
        const auto record = rotest::MakeSettingsRecord(plan_.settings);
        if (Call("OutputInitTwo", [&](OutputList**) { return OutputInitTwo(&slot_, record.data(), OUTPUT_SETTINGS_SIZE); },
                 nullptr, false)) {
            RunPages(record.data());
        }
        OutputClose(&slot_);
        if (slot_ != nullptr) Fault("OutputClose left the slot set");
    }

private:
    // Notes a broken promise of this job.
    void Fault(const std::string& what) { run_.faults.push_back(std::string(plan_.name) + ": " + what); }

    // OutputOpen, retried once or given up after a failed allocation.
    bool Open()
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int64_t failures = rasterout::HeapTestingCounters().failures;
            const int32_t result = OutputOpen(&slot_);
            if (rasterout::HeapTestingCounters().failures == failures) {
                if (result != OUTPUT_OPEN_OK || slot_ == nullptr) Fault("OutputOpen failed");
                return result == OUTPUT_OPEN_OK;
            }
            ++run_.refusedCalls;
            if (result != OUTPUT_OPEN_FAILED || slot_ != nullptr) Fault("OutputOpen without memory answered " + std::to_string(result));
            if (rasterout::HeapTestingCounters().liveBlocks != 0) Fault("OutputOpen without memory kept blocks");
            if (onFailure_ == OnFailure::kClose) {
                run_.closedEarly = true;
                return false;
            }
        }
        Fault("OutputOpen failed twice");
        return false;
    }

    // Makes one call; a call refused for want of memory must change nothing
    // and is retried once (the planned failure is spent) or ends the job.
    bool Call(const char* name, const std::function<int16_t(OutputList**)>& call, const std::vector<HostPlane>* host,
              bool lists)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Snapshot before = Snapshot::Take(slot_, host);
            const int64_t failures = rasterout::HeapTestingCounters().failures;
            OutputList sentinel{};
            OutputList* list = &sentinel;
            const int16_t result = call(&list);
            if (rasterout::HeapTestingCounters().failures == failures) {
                if (result != OUTPUT_OK) {
                    Fault(std::string(name) + " answered " + std::to_string(result));
                    return false;
                }
                if (lists) {
                    if (list == &sentinel || list == nullptr) {
                        Fault(std::string(name) + " gave no list");
                        return false;
                    }
                    const Bytes bytes = rotest::StreamOf(list);
                    run_.stream.insert(run_.stream.end(), bytes.begin(), bytes.end());
                }
                return true;
            }
            ++run_.refusedCalls;
            if (result != OUTPUT_NO_MEMORY) {
                Fault(std::string(name) + " without memory answered " + std::to_string(result));
                return false;
            }
            if (list != &sentinel) Fault(std::string(name) + " without memory set the list pointer");
            const std::string changed = Snapshot::Take(slot_, host).Differences(before);
            if (!changed.empty()) Fault(std::string(name) + " without memory changed" + changed);
            if (onFailure_ == OnFailure::kClose) {
                run_.closedEarly = true;
                return false;
            }
        }
        Fault(std::string(name) + " failed on its retry");
        return false;
    }

    // A producing call followed by its completion.
    bool ListAndComplete(const char* name, const std::function<int16_t(OutputList**)>& call,
                         const std::vector<HostPlane>* host)
    {
        return Call(name, call, host, true) &&
               Call("OutputComplete", [&](OutputList**) { return OutputComplete(&slot_); }, nullptr, false);
    }

    // The pages of the job and, for a continuous job, its end.
    void RunPages(const uint8_t* record)
    {
        const auto& settings = plan_.settings;
        const bool continuous = settings.continuous == 1;
        const rasterout::ColorModeLayout& layout = rasterout::ColorModeLayoutOf(static_cast<int16_t>(plan_.colorMode));
        std::vector<int> bits;
        for (int16_t p = 0; p < layout.inputPlanes; ++p) {
            bits.push_back(rasterout::PlaneDepth(settings.qualityCode, settings.mediaCode, p, settings.monochrome,
                                                 settings.altBlack, settings.blackMix));
        }
        const int linesPerBlock = continuous || settings.resolution == 300 ? 8 : settings.resolution == 600 ? 16 : 1;
        std::mt19937 random(static_cast<uint32_t>(plan_.colorMode * 131 + settings.width));
        for (int page = 0; page < plan_.pages; ++page) {
            if (!Call("OutputInitPart", [&](OutputList**) { return OutputInitPart(&slot_, record); }, nullptr, false)) {
                return;
            }
            const std::vector<int32_t> lines = PageLines(page, linesPerBlock);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::vector<HostPlane> planes;
                for (std::size_t p = 0; p < bits.size(); ++p) {
                    // Every fifth line inks only the last plane (K or k in most modes).
                    int kind = static_cast<int>((i + 2 * p + static_cast<std::size_t>(page)) % 6);
                    if (i % 5 == 4) kind = p + 1 == bits.size() ? 2 : 0;
                    planes.push_back(MakePlane(random, kind, settings.width, bits[p]));
                }
                RasterLine line = rotest::MakeLine(lines[i], planes);
                if (!ListAndComplete("OutputProduceTwo",
                                     [&](OutputList** out) { return OutputProduceTwo(&slot_, &line, out); }, &planes)) {
                    return;
                }
            }
            if (continuous) {
                // The second page ends before its open block, which is dropped.
                const int32_t last = lines.back();
                const int32_t pageLines = page == 1 ? last - last % linesPerBlock : page == 2 ? last + 100 : last + 1;
                if (!ListAndComplete("OutputFormFeed",
                                     [&](OutputList** out) { return OutputFormFeed(&slot_, out, pageLines); }, nullptr)) {
                    return;
                }
            } else if (!ListAndComplete("OutputFlush", [&](OutputList** out) { return OutputFlush(&slot_, out); },
                                        nullptr)) {
                return;
            }
        }
        if (continuous) {
            ListAndComplete("OutputFlush", [&](OutputList** out) { return OutputFlush(&slot_, out); }, nullptr);
        }
    }

    const JobPlan& plan_;
    OnFailure onFailure_;
    JobRun& run_;
    void* slot_ = nullptr;
};

}  // namespace

const std::vector<JobPlan>& AllJobs()
{
    static const std::vector<JobPlan> jobs = {
        {"mode 3, 1 bit, 8 lines a block", Ink(0, 15, 300, 200), 3, 3},
        {"mode 3, three-level C M, 16 lines a block", Ink(0, 10, 600, 150), 3, 2},
        {"mode 3, 4-bit C M, 1 line a block", Ink(0, 5, 360, 90), 3, 3},
        {"mode 1", WithOption(Ink(7, 10, 300, 300), &Settings::monochrome), 1, 2},
        {"mode 4, three-level k", WithOption(Ink(0, 10, 300, 120), &Settings::altBlack), 4, 2},
        {"mode 4, 4-bit C M", Ink(27, 10, 600, 100), 4, 2},
        {"mode 5", WithOption(Ink(7, 10, 360, 80), &Settings::blackMix), 5, 2},
        {"mode 7", Ink(51, 0, 300, 90), 7, 2},
        {"continuous mode 3", WithOption(Ink(0, 15, 300, 100), &Settings::continuous), 3, 3},
        {"continuous mode 5", WithOption(WithOption(Ink(7, 10, 0, 70), &Settings::blackMix), &Settings::continuous), 5, 3},
        {"continuous mode 7", WithOption(Ink(51, 0, 600, 64), &Settings::continuous), 7, 2},
    };
    return jobs;
}

JobRun RunJob(const JobPlan& plan, OnFailure onFailure)
{
    JobRun run;
    Runner(plan, onFailure, &run).Run();
    return run;
}

}  // namespace reltest
