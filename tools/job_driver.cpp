// The host's side of the call order: open, job settings, per page setup,
// one producing call per inked line, page end, close.  A page runs as a
// pipeline of batches of lines: the lines pushed fill a batch on this
// thread, the planes are halftoned on the pool's threads, and this thread
// hands the halftoned lines to the module in order.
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
    // A page left open may still be halftoning on the helpers: they stop
    // before anything of the page or the context goes.
    workers_.AbandonPage();
    OutputClose(&slot_);
}

void JobSession::RequireState(State wanted, const char* call) const
{
    if (state_ == wanted) return;
    std::string why;
    switch (state_) {
    case State::kBetweenPages:
        why = "no page is started";
        break;
    case State::kInPage:
        why = "page " + std::to_string(page_) + " is not ended";
        break;
    case State::kFailed:
        why = "the job stopped at page " + std::to_string(page_) + " after an error";
        break;
    case State::kFinished:
        why = "the job is finished";
        break;
    }
    throw HostError(kExitModule, std::string("the job driver was called out of order: ") + call + " while " + why);
}

void JobSession::FailPage() noexcept
{
    workers_.AbandonPage();
    state_ = State::kFailed;
    lineOpen_ = false;
    filling_ = -1;
    fillingLines_ = 0;
}

bool JobSession::Shaped(const AmountLine& line) const
{
    if (line.planes.size() != format_.inputs.size()) return false;
    for (const std::vector<uint16_t>& plane : line.planes) {
        if (plane.size() != static_cast<size_t>(pageWidth_)) return false;
    }
    return true;
}

void JobSession::SubmitBatch(int64_t batch, Batch* slot)
{
    const size_t planes = format_.inputs.size();
    const size_t groups = halftoners_.size();
    const int32_t width = width_;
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
        observer_->LineHalftoned(page_, y, levels_);
        if (!inked) {
            ++totals_.blankLines;
            continue;
        }
        const Place place{page_, y};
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

void JobSession::StartPage(int32_t width, int32_t height, int pages)
{
    RequireState(State::kBetweenPages, "StartPage");
    if (width < 0 || height < 0) {
        throw HostError(kExitModule, "a page of " + std::to_string(width) + " x " + std::to_string(height) +
                                         " pixels cannot be printed");
    }
    const size_t planes = format_.inputs.size();
    const int number = totals_.pages + 1;
    const int32_t pageLines = settings_.pageLines > 0 ? settings_.pageLines : height;
    // A continuous page ends where the form feed says; later lines would
    // run into the next page.
    const int32_t lines = settings_.continuous == 1 ? std::min(height, pageLines) : height;
    // A refused page setup changes nothing, in the module or here.
    Check(OutputInitPart(&slot_, record_.data()), "OutputInitPart", Place{number, -1});
    state_ = State::kInPage;
    page_ = number;
    pageWidth_ = width;
    width_ = std::min(width, settings_.width);
    height_ = height;
    printedLines_ = lines;
    pushed_ = 0;
    lineOpen_ = false;
    filling_ = -1;
    fillingLines_ = 0;
    try {
        observer_->PageStarted(number, pages, width_, lines);

        // Everything a page needs is allocated here, none of it per line.
        // The planes are diffused kLanes at a time.
        halftoners_.clear();
        for (size_t p = 0; p < planes; p += Halftoner::kLanes) {
            std::vector<PlaneDepth> depths;
            for (size_t q = p; q < std::min(planes, p + Halftoner::kLanes); ++q) {
                depths.push_back({format_.inputs[q].levels, format_.inputs[q].bits});
            }
            halftoners_.emplace_back(width_, depths, static_cast<int>(p));
        }
        batches_.resize(kSlots);
        for (Batch& batch : batches_) {
            batch.lines = 0;
            batch.amounts.assign(kBatchLines, MakeAmountLine(planes, width));
            batch.levels.clear();
            for (int32_t i = 0; i < kBatchLines; ++i) {
                for (const Halftoner& halftoner : halftoners_) batch.levels.push_back(halftoner.MakeLevels());
            }
        }
        packed_.resize(planes);
        for (size_t p = 0; p < planes; ++p) packed_[p].assign(PackedBytes(width_, format_.inputs[p].bits), 0);
        levels_.assign(planes, std::vector<uint8_t>(static_cast<size_t>(width), 0));
        cut_ = height > lines ? MakeAmountLine(planes, width) : AmountLine{};

        workers_.BeginPage(
            kSlots, static_cast<int>(halftoners_.size()),
            [this](int slot, int group) { HalftoneBatch(group, &batches_[static_cast<size_t>(slot)]); },
            [this](int64_t batch, int slot) { SubmitBatch(batch, &batches_[static_cast<size_t>(slot)]); });
    } catch (...) {
        FailPage();
        throw;
    }
}

AmountLine& JobSession::NextLine()
{
    RequireState(State::kInPage, "NextLine");
    if (pushed_ >= height_) {
        throw HostError(kExitModule, "page " + std::to_string(page_) + " has " + std::to_string(height_) +
                                         " lines: no line " + std::to_string(pushed_) + " to write");
    }
    if (pushed_ >= printedLines_) {
        lineOpen_ = true;
        return cut_;
    }
    if (filling_ < 0) {
        try {
            filling_ = workers_.AcquireSlot();
        } catch (...) {
            FailPage();
            throw;
        }
    }
    lineOpen_ = true;
    return batches_[static_cast<size_t>(filling_)].amounts[static_cast<size_t>(fillingLines_)];
}

void JobSession::HandOverBatch()
{
    batches_[static_cast<size_t>(filling_)].lines = fillingLines_;
    workers_.Produced();
    filling_ = -1;
    fillingLines_ = 0;
}

void JobSession::WriteLine()
{
    RequireState(State::kInPage, "WriteLine");
    if (!lineOpen_) {
        throw HostError(kExitModule, "the job driver was called out of order: WriteLine without NextLine on page " +
                                         std::to_string(page_));
    }
    const bool printed = pushed_ < printedLines_;
    AmountLine& line =
        printed ? batches_[static_cast<size_t>(filling_)].amounts[static_cast<size_t>(fillingLines_)] : cut_;
    if (!Shaped(line)) {
        // The buffer is made whole again, so the line can be filled anew.
        line = MakeAmountLine(format_.inputs.size(), pageWidth_);
        throw HostError(kExitModule, "line " + std::to_string(pushed_) + " of page " + std::to_string(page_) +
                                         " was written with its planes changed: the job takes " +
                                         std::to_string(format_.inputs.size()) + " planes of " +
                                         std::to_string(pageWidth_) + " pixels");
    }
    lineOpen_ = false;
    ++pushed_;
    if (printed && ++fillingLines_ == kBatchLines) HandOverBatch();
}

void JobSession::WriteLine(const AmountLine& line)
{
    RequireState(State::kInPage, "WriteLine");
    const size_t planes = format_.inputs.size();
    if (line.planes.size() != planes) {
        throw HostError(kExitModule, "a line of " + std::to_string(line.planes.size()) + " planes was written to page " +
                                         std::to_string(page_) + " of a job that takes " + std::to_string(planes));
    }
    const int32_t first = std::clamp(line.first, 0, pageWidth_);
    const int32_t end = std::clamp(line.end, first, pageWidth_);
    for (const std::vector<uint16_t>& plane : line.planes) {
        if (plane.size() < static_cast<size_t>(end)) {
            throw HostError(kExitModule, "a line whose span ends at pixel " + std::to_string(end) + " holds only " +
                                             std::to_string(plane.size()) + " pixels in a plane");
        }
    }
    AmountLine& next = NextLine();
    if (&next != &cut_) {
        next.first = first;
        next.end = end;
        for (size_t p = 0; p < planes; ++p) {
            std::copy(line.planes[p].begin() + first, line.planes[p].begin() + end, next.planes[p].begin() + first);
        }
    }
    WriteLine();
}

int32_t JobSession::EndPage()
{
    RequireState(State::kInPage, "EndPage");
    const Place place{page_, -1};
    const int32_t padded = std::max(0, printedLines_ - pushed_);
    try {
        // Lines never pushed are paper white; a line NextLine gave but
        // WriteLine did not commit is not part of the page either.
        while (pushed_ < printedLines_) {
            AmountLine& line = NextLine();
            if (!Shaped(line)) line = MakeAmountLine(format_.inputs.size(), pageWidth_);
            line.first = line.end = 0;
            WriteLine();
        }
        lineOpen_ = false;
        if (fillingLines_ > 0) HandOverBatch();
        workers_.EndPage();

        OutputList* list = nullptr;
        if (settings_.continuous == 1) {
            Check(OutputFormFeed(&slot_, &list, settings_.pageLines > 0 ? settings_.pageLines : height_),
                  "OutputFormFeed", place);
        } else {
            Check(OutputFlush(&slot_, &list), "OutputFlush", place);
        }
        SendList(&slot_, list, sink_, &totals_, place);
        observer_->PageFinished(page_);
    } catch (...) {
        FailPage();
        throw;
    }
    totals_.linesCut += height_ - printedLines_;
    totals_.linesPadded += padded;
    ++totals_.pages;
    state_ = State::kBetweenPages;
    return padded;
}

void JobSession::PrintPage(InkPage& page, int pages)
{
    StartPage(page.Width(), page.Height(), pages);
    try {
        for (int32_t y = 0; y < printedLines_; ++y) {
            page.Amounts(y, &NextLine());
            WriteLine();
        }
    } catch (...) {
        // A page that cannot be read to its end is not printed blank
        // below the failure: the job stops with the error.
        if (state_ == State::kInPage) FailPage();
        throw;
    }
    EndPage();
}

JobTotals JobSession::Finish()
{
    RequireState(State::kBetweenPages, "Finish");
    if (settings_.continuous == 1) {
        const Place end{-1, -1};
        try {
            OutputList* list = nullptr;
            Check(OutputFlush(&slot_, &list), "OutputFlush", end);
            SendList(&slot_, list, sink_, &totals_, end);
        } catch (...) {
            state_ = State::kFailed;
            throw;
        }
    }
    state_ = State::kFinished;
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
