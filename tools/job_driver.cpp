// The host's side of the call order: open, job settings, per page setup,
// one producing call per inked line, page end, close.
#include "job_driver.h"

#include <algorithm>
#include <string>

#include "host_error.h"

namespace rasterout::host {
namespace {

// A module context, closed whatever way the job ends.
class Context {
public:
    // Opens a context; throws when the module cannot.
    Context()
    {
        const int32_t status = OutputOpen(&slot_);
        if (status != OUTPUT_OPEN_OK) throw HostError(kExitModule, "OutputOpen failed: " + StatusName(status));
    }
    // Closes the context, whatever state the job was left in.
    ~Context() { OutputClose(&slot_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The handle slot the exports take.
    void** Slot() { return &slot_; }

private:
    void* slot_ = nullptr;
};

// Throws the error of a failed export call.
void Check(int16_t status, const char* call, const std::string& where)
{
    if (status != OUTPUT_OK) {
        throw HostError(kExitModule, std::string(call) + " failed" + (where.empty() ? "" : " on " + where) + ": " +
                                         StatusName(status));
    }
}

// Sends a list's entries in order, then acknowledges them.
void SendList(void** slot, const OutputList* list, const ByteSink& sink, JobTotals* totals, const std::string& where)
{
    for (int16_t i = 0; i < list->count; ++i) {
        const OutputEntry& entry = list->entryArray[i];
        sink(entry.data, entry.length);
        totals->bytes += entry.length;
    }
    Check(OutputComplete(slot), "OutputComplete", where);
}

// Where in the job an error happened, for messages.
std::string PageWords(int page)
{
    return "page " + std::to_string(page);
}

}  // namespace

JobTotals PrintJob(const JobSettings& settings, const std::vector<std::unique_ptr<InkPage>>& pages,
                   const ByteSink& sink, JobObserver* observer)
{
    JobObserver quiet;
    if (observer == nullptr) observer = &quiet;
    const ModeFormat format = DescribeMode(settings);
    const size_t planes = format.inputs.size();
    const auto record = SettingsRecord(settings, settings.width);
    JobTotals totals;
    Context context;
    void** slot = context.Slot();
    Check(OutputInitTwo(slot, record.data(), OUTPUT_SETTINGS_SIZE), "OutputInitTwo", "");

    for (size_t index = 0; index < pages.size(); ++index) {
        InkPage& page = *pages[index];
        const int number = static_cast<int>(index) + 1;
        const int32_t width = std::min(page.Width(), settings.width);
        const int32_t pageLines = settings.pageLines > 0 ? settings.pageLines : page.Height();
        // A continuous page ends where the form feed says; later lines would
        // run into the next page.
        const int32_t lines = settings.continuous == 1 ? std::min(page.Height(), pageLines) : page.Height();
        totals.linesCut += page.Height() - lines;
        Check(OutputInitPart(slot, record.data()), "OutputInitPart", PageWords(number));
        observer->PageStarted(number, static_cast<int>(pages.size()), width, lines);

        InkLine inks = MakeInkLine(planes, page.Width());
        LevelLine levels(planes, std::vector<uint8_t>(static_cast<size_t>(page.Width()), 0));
        std::vector<std::vector<uint8_t>> packed(planes);
        std::vector<Halftoner> halftoners;
        for (size_t p = 0; p < planes; ++p) {
            halftoners.emplace_back(width, format.inputs[p].levels);
            packed[p].assign(PackedBytes(width, format.inputs[p].bits), 0);
        }
        for (int32_t y = 0; y < lines; ++y) {
            page.Inks(y, &inks);
            RasterLine line{};
            line.line = y;
            bool inked = false;
            for (size_t p = 0; p < planes; ++p) {
                halftoners[p].Line(inks[p].data(), levels[p].data());
                // The module may rewrite the pixels in place, so they are
                // packed afresh for every line.
                if (PackLevels(levels[p].data(), width, format.inputs[p].bits, packed[p].data())) {
                    line.planes[p].pixels = packed[p].data();
                    line.planes[p].start = 0;
                    line.planes[p].end = static_cast<int16_t>(width);
                    inked = true;
                }
            }
            observer->LineHalftoned(number, y, levels);
            if (!inked) {
                ++totals.blankLines;
                continue;
            }
            const std::string where = PageWords(number) + ", line " + std::to_string(y);
            OutputList* list = nullptr;
            Check(OutputProduceTwo(slot, &line, &list), "OutputProduceTwo", where);
            SendList(slot, list, sink, &totals, where);
            ++totals.linesSubmitted;
        }

        OutputList* list = nullptr;
        if (settings.continuous == 1) {
            Check(OutputFormFeed(slot, &list, pageLines), "OutputFormFeed", PageWords(number));
        } else {
            Check(OutputFlush(slot, &list), "OutputFlush", PageWords(number));
        }
        SendList(slot, list, sink, &totals, PageWords(number));
        observer->PageFinished(number);
        ++totals.pages;
    }
    if (settings.continuous == 1) {
        OutputList* list = nullptr;
        Check(OutputFlush(slot, &list), "OutputFlush", "the end of the job");
        SendList(slot, list, sink, &totals, "the end of the job");
    }
    return totals;
}

}  // namespace rasterout::host
