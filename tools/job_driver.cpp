// The host's side of the call order: open, job settings, per page setup,
// one producing call per inked line, page end, close.  A page runs as a
// pipeline of batches of lines: this thread reads a batch's ink amounts,
// the planes are halftoned on the pool's threads, and this thread hands the
// halftoned lines to the module in order.
#include "job_driver.h"

#include <algorithm>
#include <string>
#include <utility>

#include "host_error.h"

namespace rasterout::host {
namespace {

// Where in the job a module call was made, for messages.
struct Place {
    int page = 0;       // 0: setting up the job; -1: the end of the job
    int32_t line = -1;  // -1: the page as a whole
};

// Words for a place: "" (job setup), "page 2", "page 2, line 17", "the end of the job".
std::string PlaceWords(const Place& place)
{
    if (place.page == 0) return "";
    if (place.page < 0) return "the end of the job";
    std::string words = "page " + std::to_string(place.page);
    if (place.line >= 0) words += ", line " + std::to_string(place.line);
    return words;
}

// Throws the error of a failed export call; the message is only made then.
void Check(int16_t status, const char* call, const Place& place)
{
    if (status != OUTPUT_OK) {
        const std::string where = PlaceWords(place);
        throw HostError(kExitModule, std::string(call) + " failed" + (where.empty() ? "" : " on " + where) + ": " +
                                         StatusName(status));
    }
}

// Sends a list's entries in order, then acknowledges them.
void SendList(void** slot, const OutputList* list, const ByteSink& sink, JobTotals* totals, const Place& place)
{
    for (int16_t i = 0; i < list->count; ++i) {
        const OutputEntry& entry = list->entryArray[i];
        sink(entry.data, entry.length);
        totals->bytes += entry.length;
    }
    Check(OutputComplete(slot), "OutputComplete", place);
}

}  // namespace

void InkPage::Amounts(int32_t y, AmountLine* amounts)
{
    const size_t planes = amounts->planes.size();
    if (floats_.size() != planes || (planes > 0 && floats_[0].size() != static_cast<size_t>(Width()))) {
        floats_ = MakeInkLine(planes, Width());
    }
    Inks(y, &floats_);
    AmountsFromInks(floats_, Width(), amounts);
}

JobSession::JobSession(const JobSettings& settings, ByteSink sink, JobObserver* observer, int threads)
    : settings_(settings), format_(DescribeMode(settings)), record_(SettingsRecord(settings, settings.width)),
      sink_(std::move(sink)), observer_(observer != nullptr ? observer : &quiet_),
      workers_(threads > 0 ? threads
                           : DefaultHalftoneThreads(static_cast<int>(
                                 (format_.inputs.size() + Halftoner::kLanes - 1) / Halftoner::kLanes)))
{
    const int32_t status = OutputOpen(&slot_);
    if (status != OUTPUT_OPEN_OK) throw HostError(kExitModule, "OutputOpen failed: " + StatusName(status));
    // The destructor does not run when the constructor throws, so the
    // context is closed here.
    const int16_t init = OutputInitTwo(&slot_, record_.data(), OUTPUT_SETTINGS_SIZE);
    if (init != OUTPUT_OK) {
        OutputClose(&slot_);
        Check(init, "OutputInitTwo", Place{});
    }
}

JobSession::~JobSession()
{
    OutputClose(&slot_);
}

void JobSession::ReadBatch(InkPage& page, int64_t batch, int32_t lines, Batch* slot)
{
    const int32_t top = static_cast<int32_t>(batch * kBatchLines);
    slot->lines = std::min(kBatchLines, lines - top);
    for (int32_t i = 0; i < slot->lines; ++i) page.Amounts(top + i, &slot->amounts[static_cast<size_t>(i)]);
}

void JobSession::SubmitBatch(int number, int64_t batch, int32_t width, Batch* slot)
{
    const size_t planes = format_.inputs.size();
    const size_t groups = halftoners_.size();
    const bool wantsLevels = observer_ != &quiet_ && observer_->WantsLevels();
    for (int32_t i = 0; i < slot->lines; ++i) {
        const int32_t y = static_cast<int32_t>(batch * kBatchLines) + i;
        RasterLine line{};
        line.line = y;
        bool inked = false;
        for (size_t p = 0; p < planes; ++p) {
            const size_t group = p / Halftoner::kLanes;
            const int lane = static_cast<int>(p % Halftoner::kLanes);
            const Halftoner::Levels& levels = slot->levels[static_cast<size_t>(i) * groups + group];
            const bool planeInked = levels.inked[lane];
            // Packed here rather than beside the halftoning: this thread has
            // the time, and the module may rewrite the pixels in place (in
            // color mode 7), so they are packed afresh for every line.
            uint8_t* packed = packed_[p].data();
            if (planeInked) halftoners_[group].Pack(levels, lane, packed);
            if (wantsLevels) {
                if (planeInked) {
                    UnpackLevels(packed, width, format_.inputs[p].bits, levels_[p].data());
                } else {
                    std::fill_n(levels_[p].begin(), width, 0);
                }
            }
            if (planeInked) {
                line.planes[p].pixels = packed;
                line.planes[p].start = 0;
                line.planes[p].end = static_cast<int16_t>(width);
                inked = true;
            }
        }
        observer_->LineHalftoned(number, y, levels_);
        if (!inked) {
            ++totals_.blankLines;
            continue;
        }
        const Place place{number, y};
        OutputList* list = nullptr;
        Check(OutputProduceTwo(&slot_, &line, &list), "OutputProduceTwo", place);
        SendList(&slot_, list, sink_, &totals_, place);
        ++totals_.linesSubmitted;
    }
}

void JobSession::HalftoneBatch(int group, Batch* slot)
{
    const size_t groups = halftoners_.size();
    Halftoner& halftoner = halftoners_[static_cast<size_t>(group)];
    const size_t firstPlane = static_cast<size_t>(group) * Halftoner::kLanes;
    const uint16_t* amounts[Halftoner::kLanes] = {};
    for (int32_t i = 0; i < slot->lines; ++i) {
        const AmountLine& line = slot->amounts[static_cast<size_t>(i)];
        for (size_t l = 0; l < static_cast<size_t>(halftoner.Planes()); ++l) amounts[l] = line.planes[firstPlane + l].data();
        halftoner.Line(amounts, line.first, line.end, &slot->levels[static_cast<size_t>(i) * groups + static_cast<size_t>(group)]);
    }
}

void JobSession::PrintPage(InkPage& page, int pages)
{
    const size_t planes = format_.inputs.size();
    const int number = totals_.pages + 1;
    const Place place{number, -1};
    const int32_t width = std::min(page.Width(), settings_.width);
    const int32_t pageLines = settings_.pageLines > 0 ? settings_.pageLines : page.Height();
    // A continuous page ends where the form feed says; later lines would
    // run into the next page.
    const int32_t lines = settings_.continuous == 1 ? std::min(page.Height(), pageLines) : page.Height();
    totals_.linesCut += page.Height() - lines;
    Check(OutputInitPart(&slot_, record_.data()), "OutputInitPart", place);
    observer_->PageStarted(number, pages, width, lines);

    // Everything a page needs is allocated here, none of it per line.  The
    // planes are diffused kLanes at a time.
    halftoners_.clear();
    for (size_t p = 0; p < planes; p += Halftoner::kLanes) {
        std::vector<PlaneDepth> depths;
        for (size_t q = p; q < std::min(planes, p + Halftoner::kLanes); ++q) {
            depths.push_back({format_.inputs[q].levels, format_.inputs[q].bits});
        }
        halftoners_.emplace_back(width, depths, static_cast<int>(p));
    }
    batches_.resize(kSlots);
    for (Batch& batch : batches_) {
        batch.amounts.assign(kBatchLines, MakeAmountLine(planes, page.Width()));
        batch.levels.clear();
        for (int32_t i = 0; i < kBatchLines; ++i) {
            for (const Halftoner& halftoner : halftoners_) batch.levels.push_back(halftoner.MakeLevels());
        }
    }
    packed_.resize(planes);
    for (size_t p = 0; p < planes; ++p) packed_[p].assign(PackedBytes(width, format_.inputs[p].bits), 0);
    levels_.assign(planes, std::vector<uint8_t>(static_cast<size_t>(page.Width()), 0));

    const int64_t batchCount = (static_cast<int64_t>(lines) + kBatchLines - 1) / kBatchLines;
    workers_.RunPage(
        batchCount, kSlots, static_cast<int>(halftoners_.size()),
        [&](int64_t batch, int slot) { ReadBatch(page, batch, lines, &batches_[static_cast<size_t>(slot)]); },
        [&](int slot, int group) { HalftoneBatch(group, &batches_[static_cast<size_t>(slot)]); },
        [&](int64_t batch, int slot) { SubmitBatch(number, batch, width, &batches_[static_cast<size_t>(slot)]); });

    OutputList* list = nullptr;
    if (settings_.continuous == 1) {
        Check(OutputFormFeed(&slot_, &list, pageLines), "OutputFormFeed", place);
    } else {
        Check(OutputFlush(&slot_, &list), "OutputFlush", place);
    }
    SendList(&slot_, list, sink_, &totals_, place);
    observer_->PageFinished(number);
    ++totals_.pages;
}

JobTotals JobSession::Finish()
{
    if (settings_.continuous == 1) {
        const Place end{-1, -1};
        OutputList* list = nullptr;
        Check(OutputFlush(&slot_, &list), "OutputFlush", end);
        SendList(&slot_, list, sink_, &totals_, end);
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
