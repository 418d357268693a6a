// The driver data of the printer and the raster callbacks that print a
// job: every page PAPPL hands over is cut to the printable area, its lines
// separated into ink amounts and pushed to one JobSession for the job, and
// the printer stream written to the device.
#include "driver.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cups_settings.h"
#include "host_error.h"
#include "ink_conversion.h"
#include "job_driver.h"
#include "print_modes.h"
#include "printer_media.h"
#include "raster_line.h"

namespace rasterout::app {
namespace {

using host::HostError;

// Make and model, and the IEEE 1284 device ID the printer reports.
constexpr const char* kMakeAndModel = "Generic rasterout inkjet";
constexpr const char* kDeviceId = "MFG:rasterout;MDL:Generic rasterout inkjet;CMD:RASTEROUT;";

// The printer's own attributes: the ink option and photo quality.
constexpr const char* kInkAttribute = "ink-option";
constexpr const char* kPhotoAttribute = "photo-quality";

// The printer's own stream, accepted as it is and copied to the device.
constexpr const char* kNativeFormat = "application/vnd.rasterout";

// The application's one driver, as papplMainloop and the system list it.
pappl_pr_driver_t gDrivers[] = {
    {kDriverName, kMakeAndModel, kDeviceId, nullptr},
};

// What one job being printed holds between the callbacks.
struct JobState {
    filter::JobChoices choices;                // media type, quality, ink option and photo quality
    std::unique_ptr<host::JobSession> session;  // the module job of the current page
    host::JobSettings current;                 // the settings the session was opened with
    std::unique_ptr<host::InkConverter> converter;  // the current page's conversion
    filter::PixelFormat pixels;                // the current page's pixel layout
    host::PrintableArea area;                  // the current page's printed part
    std::vector<uint16_t> words;               // 16-bit samples of a line, aligned
};

// What a printer holds: the state of its job.  PAPPL runs one job at a
// time on a printer (see ConfigurePrinter), and a job it stops without
// calling rendjob is cleared when the next one starts or the printer goes.
struct PrinterState {
    std::unique_ptr<JobState> job;
};

// The printer state of `printer`, kept in its driver data's extension.
PrinterState* StateOf(pappl_printer_t* printer)
{
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(printer, &data) == nullptr) return nullptr;
    return static_cast<PrinterState*>(data.extension);
}

// Frees a printer's state when PAPPL deletes the printer.
void DeletePrinterState(pappl_printer_t* /*printer*/, pappl_pr_driver_data_t* data)
{
    delete static_cast<PrinterState*>(data->extension);
    data->extension = nullptr;
}

// Stops the job with `message` as its job-state-message; settings the
// printer cannot print (an error of kExitSettings) also set the reason
// document-unprintable-error.  Returns false for the callback to return.
bool Fail(pappl_job_t* job, JobState* state, const HostError& error)
{
    if (error.Code() == host::kExitSettings) {
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    }
    papplJobSetMessage(job, "%s", error.what());
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", error.what());
    // Stop the halftoning threads now rather than at the next job.
    if (state != nullptr) state->session.reset();
    return false;
}

// Fail for an unexpected exception.
bool FailUnexpected(pappl_job_t* job, JobState* state, const std::exception& error)
{
    return Fail(job, state, HostError(host::kExitModule, error.what()));
}

// The PPD choice of a keyword of the printer's in `table`; throws naming the
// attribute and the keywords it takes.
template <typename Entry, size_t N>
std::string ChoiceOf(const char* attribute, const char* keyword, const Entry (&table)[N])
{
    std::string known;
    for (const Entry& entry : table) {
        if (std::strcmp(entry.keyword, keyword) == 0) return entry.ppdChoice;
        known += known.empty() ? "" : ", ";
        known += entry.keyword;
    }
    throw HostError(host::kExitSettings, std::string(attribute) + " " + keyword +
                                             " is not a value of this printer (" + known + ")");
}

// The PPD MediaType choice of an IPP media-type keyword; empty media-type
// is plain paper.
std::string MediaTypeChoice(const char* keyword)
{
    if (keyword == nullptr || *keyword == '\0') return host::kMediaTypes[0].ppdChoice;
    return ChoiceOf("media-type", keyword, host::kMediaTypes);
}

// Reads job-wide choices through the CUPS filter's option reader from the
// printer's own values: a media-type keyword, an IPP print-quality value
// (0: none), an ink-option keyword and photo-quality ("true" or "false").
filter::JobChoices ReadChoices(const char* mediaType, int quality, const char* ink, const char* photo)
{
    cups_option_t* list = nullptr;
    int count = 0;
    const std::string mediaChoice = MediaTypeChoice(mediaType);
    count = cupsAddOption("MediaType", mediaChoice.c_str(), count, &list);
    const std::string qualityValue = std::to_string(quality);
    if (quality != 0) count = cupsAddOption("print-quality", qualityValue.c_str(), count, &list);
    try {
        const std::string inkChoice = ChoiceOf("ink-option", ink, host::kInkOptions);
        count = cupsAddOption("InkOption", inkChoice.c_str(), count, &list);
        count = cupsAddOption("PhotoQuality", photo, count, &list);
        filter::JobChoices choices = filter::ReadJobChoices(count, list, nullptr);
        cupsFreeOptions(count, list);
        return choices;
    } catch (...) {
        cupsFreeOptions(count, list);
        throw;
    }
}

// The job-wide choices of a job's attributes: media type, print quality,
// and the printer's ink-option and photo-quality attributes.
filter::JobChoices ReadChoices(const pappl_pr_options_t& options)
{
    const char* ink = cupsGetOption(kInkAttribute, options.num_vendor, options.vendor);
    const char* photo = cupsGetOption(kPhotoAttribute, options.num_vendor, options.vendor);
    return ReadChoices(options.media.type, static_cast<int>(options.print_quality),
                       ink != nullptr ? ink : host::kInkOptions[0].keyword, photo != nullptr ? photo : "false");
}

// The values of the printer's choices that print with some combination of
// the others, from the module's own tables: a value that never prints is
// not offered.  IPP cannot say which combinations print; a job asking for
// one that does not is refused with the words of the filter.
struct Offered {
    std::vector<const char*> mediaTypes;
    std::vector<const char*> inks;
    bool photo = false;
};

// Works out the offered values once; every printer shares them.
const Offered& OfferedValues()
{
    static const Offered offered = [] {
        Offered result;
        std::vector<bool> media(std::size(host::kMediaTypes));
        std::vector<bool> inks(std::size(host::kInkOptions));
        for (size_t m = 0; m < media.size(); ++m) {
            for (size_t i = 0; i < inks.size(); ++i) {
                for (const char* photo : {"false", "true"}) {
                    for (int quality : {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
                        host::JobSettings settings =
                            ReadChoices(host::kMediaTypes[m].keyword, quality, host::kInkOptions[i].keyword, photo)
                                .settings;
                        for (int dpi : host::kResolutions) {
                            for (int16_t monochrome : {int16_t{0}, int16_t{1}}) {
                                settings.resolution = static_cast<int16_t>(dpi);
                                settings.monochrome = monochrome;
                                bool pageFailed = false;
                                if (host::DescribeMode(settings).colorMode == 0 ||
                                    host::ProbeSetup(settings, 1, &pageFailed) != OUTPUT_OK) {
                                    continue;
                                }
                                media[m] = true;
                                inks[i] = true;
                                if (std::strcmp(photo, "true") == 0) result.photo = true;
                            }
                        }
                    }
                }
            }
        }
        for (size_t m = 0; m < media.size(); ++m) {
            if (media[m]) result.mediaTypes.push_back(host::kMediaTypes[m].keyword);
        }
        for (size_t i = 0; i < inks.size(); ++i) {
            if (inks[i]) result.inks.push_back(host::kInkOptions[i].keyword);
        }
        return result;
    }();
    return offered;
}

// True when a page needs a module job of its own, as in the CUPS filter:
// the module takes width, resolution and ink options once per job.
bool NeedsNewJob(const host::JobSettings& current, const host::JobSettings& page)
{
    return current.width != page.width || current.resolution != page.resolution ||
           current.monochrome != page.monochrome;
}

// Copies a document already in the printer's own stream to the device.
bool PrintFile(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device)
{
    const int fd = open(papplJobGetFilename(job), O_RDONLY);
    if (fd < 0) {
        papplJobSetMessage(job, "cannot open the document: %s", std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> buffer(65536);
    bool done = true;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            papplJobSetMessage(job, "cannot read the document: %s", std::strerror(errno));
            done = false;
            break;
        }
        if (papplDeviceWrite(device, buffer.data(), static_cast<size_t>(got)) < 0) {
            papplJobSetMessage(job, "cannot write the printer stream to the device");
            done = false;
            break;
        }
    }
    close(fd);
    papplDeviceFlush(device);
    return done;
}

// Fills a media-col of PWG size `pwgName` with the margins PAPPL can
// express: one value for left and right and one for top and bottom, the
// larger bottom margin for both (the page is cut to the real top margin).
void FillMedia(pappl_media_col_t* media, const char* pwgName)
{
    std::memset(media, 0, sizeof *media);
    if (const pwg_media_t* size = pwgMediaForPWG(pwgName)) {
        media->size_width = size->width;
        media->size_length = size->length;
    }
    std::snprintf(media->size_name, sizeof media->size_name, "%s", pwgName);
    std::snprintf(media->source, sizeof media->source, "%s", "main");
    std::snprintf(media->type, sizeof media->type, "%s", host::kMediaTypes[0].keyword);
    media->left_margin = media->right_margin = host::MarginHundredthsMm(host::kMarginSidePoints);
    media->top_margin = media->bottom_margin = host::MarginHundredthsMm(host::kMarginBottomPoints);
}

}  // namespace

// Opens the job's state at its start.
bool RasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/)
{
    PrinterState* printer = StateOf(papplJobGetPrinter(job));
    if (printer == nullptr) return false;
    printer->job = std::make_unique<JobState>();
    JobState* state = printer->job.get();
    papplJobSetData(job, state);
    try {
        state->choices = ReadChoices(*options);
    } catch (const HostError& error) {
        return Fail(job, state, error);
    } catch (const std::exception& error) {
        return FailUnexpected(job, state, error);
    }
    return true;
}

// Checks the page header, cuts the page to the printable area and starts
// the page on the job's session, opening a new one when the page's width,
// resolution or color differ from the last.
bool RasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page)
{
    auto* state = static_cast<JobState*>(papplJobGetData(job));
    if (state == nullptr) return false;
    try {
        const cups_page_header2_t& header = options->header;
        const int number = static_cast<int>(page);
        filter::PageFormat format = filter::ReadPageHeader(header, state->choices, number);
        const host::PrintableArea area =
            host::PrintableAreaOf(static_cast<int32_t>(header.cupsWidth), static_cast<int32_t>(header.cupsHeight),
                                  static_cast<int>(header.HWResolution[0]), static_cast<int>(header.HWResolution[1]));
        if (area.width < 1 || area.height < 1) {
            throw HostError(host::kExitSettings,
                            "page " + std::to_string(number) + " of " + std::to_string(header.cupsWidth) + " x " +
                                std::to_string(header.cupsHeight) + " pixels has nothing inside the printer's margins (" +
                                std::to_string(host::kMarginSidePoints) + " points at the sides and top, " +
                                std::to_string(host::kMarginBottomPoints) + " at the bottom): choose a larger media");
        }
        format.settings.width = area.width;
        if (state->session == nullptr || NeedsNewJob(state->current, format.settings)) {
            if (state->session != nullptr) state->session->Finish();
            state->session.reset();
            filter::RequirePrintablePage(format, state->choices);
            auto sink = [state, device](const uint8_t* data, size_t size) {
                if (papplDeviceWrite(device, data, size) < 0) {
                    throw HostError(host::kExitFile, "cannot write the printer stream to the device");
                }
            };
            state->session = std::make_unique<host::JobSession>(format.settings, sink, nullptr);
            state->current = format.settings;
            const host::ModeFormat mode = host::DescribeMode(format.settings);
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Color mode %d (%s), %d dpi, %d pixels wide", mode.colorMode,
                        host::DescribePlanes(mode).c_str(), format.settings.resolution, format.settings.width);
        }
        state->converter = std::make_unique<host::InkConverter>(host::DescribeMode(format.settings));
        state->pixels = format.pixels;
        state->area = area;
        state->session->StartPage(area.width, area.height, static_cast<int>(options->num_pages));
    } catch (const HostError& error) {
        return Fail(job, state, error);
    } catch (const std::exception& error) {
        return FailUnexpected(job, state, error);
    }
    return true;
}

// Separates line `y` of the page into ink amounts and pushes it, when it
// lies inside the printable area.
bool RasterWriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/, unsigned y,
               const unsigned char* line)
{
    auto* state = static_cast<JobState*>(papplJobGetData(job));
    if (state == nullptr || state->session == nullptr) return false;
    const int64_t row = int64_t{y} - state->area.top;
    if (row < 0 || row >= state->area.height) return true;
    try {
        const size_t skip = static_cast<size_t>(state->area.left) * static_cast<size_t>(state->pixels.channels) *
                            static_cast<size_t>(state->pixels.bits / 8);
        host::RasterLineToAmounts(*state->converter, line + skip, state->pixels.channels, state->pixels.bits,
                                  state->pixels.inkIsHigh, state->area.width, &state->words,
                                  &state->session->NextLine());
        state->session->WriteLine();
    } catch (const HostError& error) {
        return Fail(job, state, error);
    } catch (const std::exception& error) {
        return FailUnexpected(job, state, error);
    }
    return true;
}

// Ends the page: lines the page did not deliver print blank.
bool RasterEndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/, unsigned /*page*/)
{
    auto* state = static_cast<JobState*>(papplJobGetData(job));
    if (state == nullptr || state->session == nullptr) return false;
    try {
        state->session->EndPage();
    } catch (const HostError& error) {
        return Fail(job, state, error);
    } catch (const std::exception& error) {
        return FailUnexpected(job, state, error);
    }
    return true;
}

// Ends the job's module job, flushes the device and clears the job's state.
bool RasterEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device)
{
    auto* state = static_cast<JobState*>(papplJobGetData(job));
    if (state == nullptr) return false;
    bool done = true;
    try {
        if (state->session != nullptr) state->session->Finish();
    } catch (const HostError& error) {
        done = Fail(job, state, error);
    } catch (const std::exception& error) {
        done = FailUnexpected(job, state, error);
    }
    papplDeviceFlush(device);
    papplJobSetData(job, nullptr);
    if (PrinterState* printer = StateOf(papplJobGetPrinter(job))) printer->job.reset();
    return done;
}

pappl_pr_driver_t* Drivers(int* count)
{
    *count = static_cast<int>(std::size(gDrivers));
    return gDrivers;
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* /*deviceUri*/,
                    const char* /*deviceId*/, pappl_pr_driver_data_t* data, ipp_t** attributes, void* /*context*/)
{
    if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName != nullptr ? driverName : "");
        return false;
    }
    const Offered* values = nullptr;
    try {
        values = &OfferedValues();
    } catch (const std::exception& error) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "The printer's choices cannot be read: %s", error.what());
        return false;
    }
    const Offered& offered = *values;
    if (offered.mediaTypes.empty() || offered.inks.empty()) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No media type prints with any setting.");
        return false;
    }
    data->extension = new PrinterState;
    data->delete_cb = DeletePrinterState;
    data->printfile_cb = PrintFile;
    data->rstartjob_cb = RasterStartJob;
    data->rstartpage_cb = RasterStartPage;
    data->rwriteline_cb = RasterWriteLine;
    data->rendpage_cb = RasterEndPage;
    data->rendjob_cb = RasterEndJob;
    data->format = kNativeFormat;

    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kMakeAndModel);
    data->ppm = 1;
    data->ppm_color = 1;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_POSTCARD;
    // Portrait, as IPP/1.1 clients expect a value of 3 to 6 here; a picture
    // is then printed upright as it comes rather than turned to the page.
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_COLOR;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // 8-bit sRGB and gray only: PAPPL 1.3.1 mishandles 1-bit black input.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;

    data->num_resolution = 0;
    for (int dpi : host::kResolutions) {
        data->x_resolution[data->num_resolution] = dpi;
        data->y_resolution[data->num_resolution] = dpi;
        ++data->num_resolution;
    }
    data->x_default = data->y_default = host::kResolutions[0];

    data->borderless = false;
    data->left_right = host::MarginHundredthsMm(host::kMarginSidePoints);
    data->bottom_top = host::MarginHundredthsMm(host::kMarginBottomPoints);
    data->num_media = 0;
    for (const host::MediaSize& size : host::kMediaSizes) data->media[data->num_media++] = size.pwgName;
    data->num_source = 1;
    data->source[0] = "main";
    FillMedia(&data->media_default, host::kMediaSizes[0].pwgName);
    data->num_type = 0;
    for (const char* type : offered.mediaTypes) data->type[data->num_type++] = type;
    std::snprintf(data->media_default.type, sizeof data->media_default.type, "%s", offered.mediaTypes[0]);
    data->media_ready[0] = data->media_default;

    // The ink option and photo quality, as attributes of the printer's own
    // (ink-option-supported, -default; photo-quality-supported, -default).
    if (*attributes == nullptr) *attributes = ippNew();
    ippAddStrings(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "ink-option-supported",
                  static_cast<int>(offered.inks.size()), nullptr, offered.inks.data());
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "ink-option-default", nullptr, offered.inks[0]);
    // One side only: a back side would come as it is.  One conversion of
    // the printer's own: the printer chooses the rendering intent.
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    data->num_vendor = 0;
    data->vendor[data->num_vendor++] = kInkAttribute;
    if (offered.photo) {
        ippAddBoolean(*attributes, IPP_TAG_PRINTER, "photo-quality-supported", 1);
        ippAddBoolean(*attributes, IPP_TAG_PRINTER, "photo-quality-default", 0);
        data->vendor[data->num_vendor++] = kPhotoAttribute;
    }
    return true;
}

const char* AutoAddCallback(const char* /*deviceInfo*/, const char* /*deviceUri*/, const char* deviceId,
                            void* /*context*/)
{
    if (deviceId == nullptr) return nullptr;
    // The command set is what tells this printer apart.
    return std::strstr(deviceId, "CMD:RASTEROUT") != nullptr ? kDriverName : nullptr;
}

void ConfigurePrinter(pappl_printer_t* printer, void* /*context*/)
{
    // PAPPL 1.3.1 can start one pending job on two threads when jobs
    // arrive together, and the second crashes; one active job at a time
    // avoids it (and the printer prints one job at a time anyway).
    papplPrinterSetMaxActiveJobs(printer, 1);
}

}  // namespace rasterout::app
