// The host's side of the call order: open, job settings, per page setup,
// one producing call per inked line, page end, close.
#include "job_driver.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host_error.h"

namespace rasterout::host {
namespace {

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

JobSession::JobSession(const JobSettings& settings, ByteSink sink, JobObserver* observer)
    : settings_(settings), format_(DescribeMode(settings)), record_(SettingsRecord(settings, settings.width)),
      sink_(std::move(sink)), observer_(observer != nullptr ? observer : &quiet_)
{
    const int32_t status = OutputOpen(&slot_);
    if (status != OUTPUT_OPEN_OK) throw HostError(kExitModule, "OutputOpen failed: " + StatusName(status));
    // The destructor does not run when the constructor throws, so the
    // context is closed here.
    const int16_t init = OutputInitTwo(&slot_, record_.data(), OUTPUT_SETTINGS_SIZE);
    if (init != OUTPUT_OK) {
        OutputClose(&slot_);
        Check(init, "OutputInitTwo", "");
    }
}

JobSession::~JobSession()
{
    OutputClose(&slot_);
}

void JobSession::PrintPage(InkPage& page, int pages)
{
    void** slot = &slot_;
    const size_t planes = format_.inputs.size();
    const int number = totals_.pages + 1;
    const int32_t width = std::min(page.Width(), settings_.width);
    const int32_t pageLines = settings_.pageLines > 0 ? settings_.pageLines : page.Height();
    // A continuous page ends where the form feed says; later lines would
    // run into the next page.
    const int32_t lines = settings_.continuous == 1 ? std::min(page.Height(), pageLines) : page.Height();
    totals_.linesCut += page.Height() - lines;
    Check(OutputInitPart(slot, record_.data()), "OutputInitPart", PageWords(number));
    observer_->PageStarted(number, pages, width, lines);

    InkLine inks = MakeInkLine(planes, page.Width());
    LevelLine levels(planes, std::vector<uint8_t>(static_cast<size_t>(page.Width()), 0));
    std::vector<std::vector<uint8_t>> packed(planes);
    std::vector<Halftoner> halftoners;
    for (size_t p = 0; p < planes; ++p) {
        halftoners.emplace_back(width, format_.inputs[p].levels);
        packed[p].assign(PackedBytes(width, format_.inputs[p].bits), 0);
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
            if (PackLevels(levels[p].data(), width, format_.inputs[p].bits, packed[p].data())) {
                line.planes[p].pixels = packed[p].data();
                line.planes[p].start = 0;
                line.planes[p].end = static_cast<int16_t>(width);
                inked = true;
            }
        }
        observer_->LineHalftoned(number, y, levels);
        if (!inked) {
            ++totals_.blankLines;
            continue;
        }
        const std::string where = PageWords(number) + ", line " + std::to_string(y);
        OutputList* list = nullptr;
        Check(OutputProduceTwo(slot, &line, &list), "OutputProduceTwo", where);
        SendList(slot, list, sink_, &totals_, where);
        ++totals_.linesSubmitted;
    }

    OutputList* list = nullptr;
    if (settings_.continuous == 1) {
        Check(OutputFormFeed(slot, &list, pageLines), "OutputFormFeed", PageWords(number));
    } else {
        Check(OutputFlush(slot, &list), "OutputFlush", PageWords(number));
    }
    SendList(slot, list, sink_, &totals_, PageWords(number));
    observer_->PageFinished(number);
    ++totals_.pages;
}

JobTotals JobSession::Finish()
{
    if (settings_.continuous == 1) {
        OutputList* list = nullptr;
        Check(OutputFlush(&slot_, &list), "OutputFlush", "the end of the job");
        SendList(&slot_, list, sink_, &totals_, "the end of the job");
    }
    return totals_;
}

JobTotals PrintJob(const JobSettings& settings, const std::vector<std::unique_ptr<InkPage>>& pages,
                   const ByteSink& sink, JobObserver* observer)
{
    JobSession session(settings, sink, observer);
    for (const auto& page : pages) session.PrintPage(*page, static_cast<int>(pages.size()));
    return session.Finish();
}

}  // namespace rasterout::host
