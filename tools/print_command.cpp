// rasterout print: pictures or the built-in test page to the printer stream.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host_error.h"
#include "image_page.h"
#include "image_reader.h"
#include "job_driver.h"
#include "output_file.h"
#include "png_io.h"
#include "progress_bar.h"
#include "test_page.h"

namespace rasterout::host {
namespace {

// Shows progress and keeps the halftoned planes for --dump-planes.
class PrintObserver : public JobObserver {
public:
    // Dumps into `folder` unless it is empty.
    PrintObserver(const ModeFormat& format, const std::string& folder, bool progress)
        : format_(format), folder_(folder), bar_(progress)
    {
    }

    // Makes room for the page's planes when dumping.
    void PageStarted(int page, int pages, int32_t width, int32_t lines) override
    {
        page_ = page;
        pages_ = pages;
        width_ = width;
        lines_ = lines;
        if (folder_.empty()) return;
        planes_.assign(format_.inputs.size(), std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(lines), 0));
    }

    // Levels only for dumping: the bar needs none.
    bool WantsLevels() const override { return !folder_.empty(); }

    // Moves the bar on and keeps the line's levels.
    void LineHalftoned(int, int32_t line, const LevelLine& levels) override
    {
        bar_.Update(page_, pages_, line, lines_);
        if (folder_.empty()) return;
        for (size_t p = 0; p < planes_.size(); ++p) {
            std::copy_n(levels[p].begin(), width_, planes_[p].begin() + static_cast<std::ptrdiff_t>(line) * width_);
        }
    }

    // Writes the page's planes when dumping.
    void PageFinished(int page) override
    {
        if (folder_.empty() || lines_ < 1) return;
        for (size_t p = 0; p < planes_.size(); ++p) {
            const InputPlane& plane = format_.inputs[p];
            WriteGrayPng(folder_ + "/" + PlaneFileName(page, static_cast<int>(p), std::string(1, plane.letter), false),
                         LevelsToPicture(planes_[p], width_, lines_, plane.bits));
        }
    }

    // Removes the bar before other messages.
    void Done() { bar_.Clear(); }

private:
    const ModeFormat& format_;
    std::string folder_;
    ProgressBar bar_;
    int page_ = 0;
    int pages_ = 0;
    int32_t width_ = 0;
    int32_t lines_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
};

}  // namespace

int RunPrint(CommandOptions& options)
{
    FinishSettings(&options);
    JobSettings& settings = options.settings;
    RequirePrintable(settings, 1);
    const ModeFormat format = DescribeMode(settings);
    for (const std::string& warning : IneffectiveOptions(settings)) Note(options, "warning: " + warning);

    // Every input is opened and its pages measured before anything prints:
    // the widest page sets the line width, the page count drives the
    // progress bar, and a picture that cannot print stops the job before it
    // starts.  The pages themselves are decoded one at a time as they print.
    const int32_t scaleWidth = settings.width;  // 0: pictures print at their own size
    std::vector<std::unique_ptr<PictureFile>> pictures;
    int64_t pages = 0;
    for (const std::string& input : options.inputs) {
        pictures.push_back(PictureFile::Open(input));
        const std::vector<PageSize> sizes = pictures.back()->PageSizes();
        for (size_t i = 0; i < sizes.size(); ++i) {
            const std::string what = (input == "-" ? std::string("standard input") : input) + ": page " + std::to_string(i + 1);
            const PageSize printed = PrintedSize(sizes[i], scaleWidth, what);
            if (scaleWidth == 0) settings.width = std::max(settings.width, printed.width);
        }
        pages += static_cast<int64_t>(sizes.size());
    }
    if (pictures.empty() && settings.width == 0) settings.width = DefaultTestPageWidth(settings);
    RequirePrintable(settings, settings.width);

    if (!options.dumpFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.dumpFolder, error);
        if (error) throw HostError(kExitFile, "cannot create " + options.dumpFolder + ": " + error.message());
    }
    OutputFile output(options.output);
    PrintObserver observer(format, options.dumpFolder, !options.quiet);
    JobSession session(settings, [&output](const uint8_t* data, size_t size) { output.Write(data, size); }, &observer);
    if (pictures.empty()) {
        TestPage page(settings, format, settings.width);
        session.PrintPage(page, 1);
    }
    const int pageCount = static_cast<int>(std::min<int64_t>(pages, std::numeric_limits<int>::max()));
    for (const std::unique_ptr<PictureFile>& picture : pictures) {
        // The picture moves into the page, whose end frees its samples
        // before the next page is decoded.
        Image image;
        while (picture->NextPage(&image)) {
            ImagePage page(std::move(image), scaleWidth, format);
            session.PrintPage(page, pageCount);
        }
    }
    const JobTotals totals = session.Finish();
    output.Commit();
    observer.Done();
    if (totals.linesCut > 0) {
        Note(options, "warning: " + std::to_string(totals.linesCut) + " lines past --page-lines " +
                          std::to_string(settings.pageLines) + " were not printed");
    }
    Note(options, "wrote " + options.output + ": " + std::to_string(totals.bytes) + " bytes, " +
                      std::to_string(totals.pages) + (totals.pages == 1 ? " page" : " pages") + ", color mode " +
                      std::to_string(format.colorMode) + " (" + DescribePlanes(format) + "), width " +
                      std::to_string(settings.width) + ", " + std::to_string(totals.linesSubmitted) +
                      " lines with ink, " + std::to_string(totals.blankLines) + " blank lines skipped");
    return kExitOk;
}

}  // namespace rasterout::host
