// halftone_quality: prints flat patches of ink through the host's printing
// path (JobSession, the halftoning the printer stream gets) and through the
// frozen baseline error diffusion, for planes of 2, 3, 4 and 16 levels, and
// prints per input tone the tone, granularity, start-up band and edge
// figures of both side by side with a verdict against the targets.
//
// Usage: halftone_quality [--pictures DIR] [--width N] [--height N]
// With --pictures, every patch is also written as a PNG, the host's on the
// left and the baseline's on the right, ink dark, for a person to look at.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "halftone_quality_baseline.h"
#include "halftone_quality_metrics.h"
#include "host_error.h"
#include "job_driver.h"
#include "png_io.h"
#include "print_modes.h"

namespace rasterout::bench {
namespace {

using host::JobSettings;

// The plane depths measured, by their number of levels.
constexpr int kDepths[] = {2, 3, 4, 16};

// Settings tried, in order, for a plane of each depth.
struct Candidate {
    int16_t media;
    int16_t quality;
    const char* words;
};
constexpr Candidate kCandidates[] = {
    {0, 5, "--media 0 --quality fine"},
    {0, 10, "--media 0 --quality normal"},
};

// Gap in pixels between the host's patch and the baseline's in a picture.
constexpr int32_t kPictureGap = 16;

// What the command line asks for.
struct Options {
    int32_t width = 1024;
    int32_t height = 512;
    std::string pictures;  // folder for the patch pictures; empty for none
};

// A plane of one depth, and the settings that give it.
struct DepthPlane {
    int levels = 0;
    size_t candidate = 0;
    size_t plane = 0;
    std::string description;  // "plane C of --media 0 --quality fine (C4 M4 Y2 K1)"
};

// The figures of one input tone: the host's and the baseline's.
struct ToneRow {
    int byte = 0;  // the input as a raster byte value, 0..255
    double intended = 0;
    PatchFigures host;
    PatchFigures baseline;
    bool identical = false;  // the two patches have the same levels
};

// The input tones: 33 even steps from paper to full ink, as raster bytes,
// plus the faintest and the heaviest tone short of full.
std::vector<int> InputBytes()
{
    std::vector<int> bytes;
    for (int step = 0; step <= 32; ++step) bytes.push_back(static_cast<int>(std::lround(255.0 * step / 32.0)));
    bytes.push_back(1);
    bytes.push_back(254);
    std::sort(bytes.begin(), bytes.end());
    bytes.erase(std::unique(bytes.begin(), bytes.end()), bytes.end());
    return bytes;
}

// The settings of a candidate for patches `width` pixels wide.
JobSettings SettingsOf(const Candidate& candidate, int32_t width)
{
    JobSettings settings;
    settings.mediaCode = candidate.media;
    settings.qualityCode = candidate.quality;
    settings.resolution = 300;
    settings.width = width;
    return settings;
}

// Finds, for every depth, the first candidate's plane that has that many levels.
std::vector<DepthPlane> ChooseDepthPlanes(int32_t width)
{
    std::vector<DepthPlane> planes;
    for (int levels : kDepths) {
        DepthPlane chosen;
        for (size_t c = 0; c < std::size(kCandidates) && chosen.levels == 0; ++c) {
            const host::ModeFormat format = host::DescribeMode(SettingsOf(kCandidates[c], width));
            for (size_t p = 0; p < format.inputs.size(); ++p) {
                if (format.inputs[p].levels != levels) continue;
                chosen = {levels, c, p,
                          std::string("plane ") + format.inputs[p].letter + " of " + kCandidates[c].words + " (" +
                              host::DescribePlanes(format) + ")"};
                break;
            }
        }
        if (chosen.levels == 0) {
            throw host::HostError(host::kExitSettings,
                                  "no settings tried give a plane of " + std::to_string(levels) + " levels");
        }
        planes.push_back(chosen);
    }
    return planes;
}

// A page of one flat ink amount on every plane.
class FlatPage : public host::InkPage {
public:
    // A page of `width` x `height` pixels of ink amount `amount`.
    FlatPage(int32_t width, int32_t height, float amount) : width_(width), height_(height), amount_(amount) {}
    // The page's width.
    int32_t Width() const override { return width_; }
    // The page's height.
    int32_t Height() const override { return height_; }
    // Fills every plane of the line with the amount.
    void Inks(int32_t, host::InkLine* inks) override
    {
        for (std::vector<float>& plane : *inks) std::fill(plane.begin(), plane.end(), amount_);
    }

private:
    int32_t width_;
    int32_t height_;
    float amount_;
};

// Keeps the levels the host halftoned on the planes asked for, a patch per page.
class PatchCollector : public host::JobObserver {
public:
    // Collects planes `planes` (input plane numbers) of levels `levels`.
    PatchCollector(std::vector<size_t> planes, std::vector<int> levels)
        : planes_(std::move(planes)), levels_(std::move(levels))
    {
    }

    // Starts a patch per collected plane.
    void PageStarted(int, int, int32_t width, int32_t lines) override
    {
        std::vector<LevelPatch> page;
        for (size_t i = 0; i < planes_.size(); ++i) {
            page.push_back({width, lines, levels_[i],
                            std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(lines), 0)});
        }
        pages_.push_back(std::move(page));
    }

    // Copies the line's levels of the collected planes.
    void LineHalftoned(int, int32_t line, const host::LevelLine& levels) override
    {
        for (size_t i = 0; i < planes_.size(); ++i) {
            LevelPatch& patch = pages_.back()[i];
            std::copy_n(levels[planes_[i]].begin(), patch.width,
                        patch.values.begin() + static_cast<ptrdiff_t>(line) * patch.width);
        }
    }

    // The patches: [page][collected plane].
    std::vector<std::vector<LevelPatch>>& Pages() { return pages_; }

private:
    std::vector<size_t> planes_;
    std::vector<int> levels_;
    std::vector<std::vector<LevelPatch>> pages_;
};

// Halftones one flat patch per input through the host's job path; returns
// patches[depth][input] for the depths whose plane comes from `candidate`.
void HalftoneThroughHost(size_t candidate, const std::vector<DepthPlane>& depths, const std::vector<int>& bytes,
                         const Options& options, std::vector<std::vector<LevelPatch>>* patches)
{
    std::vector<size_t> which;
    std::vector<size_t> planes;
    std::vector<int> levels;
    for (size_t d = 0; d < depths.size(); ++d) {
        if (depths[d].candidate != candidate) continue;
        which.push_back(d);
        planes.push_back(depths[d].plane);
        levels.push_back(depths[d].levels);
    }
    if (which.empty()) return;
    const JobSettings settings = SettingsOf(kCandidates[candidate], options.width);
    host::RequirePrintable(settings, options.width);
    PatchCollector collector(planes, levels);
    host::JobSession session(settings, [](const uint8_t*, size_t) {}, &collector);
    for (int byte : bytes) {
        FlatPage page(options.width, options.height, static_cast<float>(byte) / 255.0f);
        session.PrintPage(page, static_cast<int>(bytes.size()));
    }
    session.Finish();
    for (size_t i = 0; i < which.size(); ++i) {
        for (std::vector<LevelPatch>& page : collector.Pages()) (*patches)[which[i]].push_back(std::move(page[i]));
    }
}

// Halftones one flat patch with the baseline error diffusion.
LevelPatch HalftoneThroughBaseline(int levels, int byte, const Options& options)
{
    LevelPatch patch{options.width, options.height, levels,
                     std::vector<uint8_t>(static_cast<size_t>(options.width) * static_cast<size_t>(options.height))};
    const std::vector<float> amounts(static_cast<size_t>(options.width), static_cast<float>(byte) / 255.0f);
    BaselineFloydSteinberg halftoner(options.width, levels);
    halftoner.Reset();
    for (int32_t y = 0; y < options.height; ++y) {
        halftoner.Line(amounts.data(), &patch.values[static_cast<size_t>(y) * static_cast<size_t>(options.width)]);
    }
    return patch;
}

// Writes the host's and the baseline's patch side by side as a gray PNG.
void WritePicture(const std::string& folder, int levels, int byte, const LevelPatch& host, const LevelPatch& baseline)
{
    host::GrayPicture picture;
    picture.width = host.width + kPictureGap + baseline.width;
    picture.height = std::max(host.height, baseline.height);
    picture.bits = 8;
    picture.values.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height), 255);
    const auto paint = [&picture](const LevelPatch& patch, int32_t left) {
        for (int32_t y = 0; y < patch.height; ++y) {
            const uint8_t* levels = &patch.values[static_cast<size_t>(y) * static_cast<size_t>(patch.width)];
            uint8_t* grays = &picture.values[static_cast<size_t>(y) * static_cast<size_t>(picture.width) +
                                             static_cast<size_t>(left)];
            for (int32_t x = 0; x < patch.width; ++x) {
                grays[x] = static_cast<uint8_t>(std::lround(255.0 * (1.0 - Coverage(levels[x], patch.levels))));
            }
        }
    };
    paint(host, 0);
    paint(baseline, host.width + kPictureGap);
    char name[64];
    std::snprintf(name, sizeof name, "levels%02d-input%03d.png", levels, byte);
    host::WriteGrayPng((std::filesystem::path(folder) / name).string(), picture);
}

// "+0.0012"-style signed figure.
std::string Signed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.4f", value);
    return text;
}

// "yes" or "no".
const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Prints the table of one depth and its checks; returns true when every target is met.
bool ReportDepth(const DepthPlane& depth, const std::vector<ToneRow>& rows, const Options& options)
{
    std::printf("\n== %d levels: %s; patches %d x %d ==\n", depth.levels, depth.description.c_str(), options.width,
                options.height);
    std::printf("%5s %7s %7s %8s %8s %7s %7s %6s %8s %8s %8s %8s  %s\n", "byte", "input", "tone", "error", "b-error",
                "grain", "b-grain", "ratio", "band", "b-band", "edge", "b-edge", "result");
    bool allMet = true;
    std::vector<double> hostTones;
    std::vector<double> baselineTones;
    int identical = 0;
    double worstError = 0;
    double worstBaselineError = 0;
    double worstRatio = 0;
    bool whiteExact = true;
    bool solidExact = true;
    bool baselineWhiteExact = true;
    bool baselineSolidExact = true;
    for (const ToneRow& row : rows) {
        const PatchFigures& h = row.host;
        const PatchFigures& b = row.baseline;
        std::string failures;
        const auto fail = [&failures](const char* what) {
            failures += failures.empty() ? std::string(what) : std::string(",") + what;
        };
        if (!ToneMeetsTarget(h.tone, row.intended)) fail("tone");
        if (!GranularityMeetsTarget(h.granularity, b.granularity)) fail("grain");
        if (!ArtifactMeetsTarget(h.band, b.band)) fail("band");
        if (!ArtifactMeetsTarget(WorseEdge(h), WorseEdge(b))) fail("edge");
        if (row.byte == 0) {
            whiteExact = h.allWhite;
            baselineWhiteExact = b.allWhite;
            if (!h.allWhite) fail("white");
        }
        if (row.byte == 255) {
            solidExact = h.allSolid;
            baselineSolidExact = b.allSolid;
            if (!h.allSolid) fail("solid");
        }
        allMet = allMet && failures.empty();
        hostTones.push_back(h.tone);
        baselineTones.push_back(b.tone);
        identical += row.identical ? 1 : 0;
        worstError = std::max(worstError, std::fabs(h.tone - row.intended));
        worstBaselineError = std::max(worstBaselineError, std::fabs(b.tone - row.intended));
        const bool hasRatio = b.granularity > 0;
        if (hasRatio) worstRatio = std::max(worstRatio, h.granularity / b.granularity);
        char ratio[16] = "-";
        if (hasRatio) std::snprintf(ratio, sizeof ratio, "%.2f", h.granularity / b.granularity);
        std::printf("%5d %7.4f %7.4f %8s %8s %7.4f %7.4f %6s %8s %8s %8s %8s  %s\n", row.byte, row.intended, h.tone,
                    Signed(h.tone - row.intended).c_str(), Signed(b.tone - row.intended).c_str(), h.granularity,
                    b.granularity, ratio, Signed(h.band).c_str(), Signed(b.band).c_str(), Signed(WorseEdge(h)).c_str(),
                    Signed(WorseEdge(b)).c_str(), failures.empty() ? "ok" : failures.c_str());
    }
    const bool monotonic = NonDecreasing(hostTones);
    allMet = allMet && monotonic;
    std::printf("white exact: %s (baseline %s); solid exact: %s (baseline %s); tone monotonic: %s (baseline %s)\n",
                YesNo(whiteExact), YesNo(baselineWhiteExact), YesNo(solidExact), YesNo(baselineSolidExact),
                YesNo(monotonic), YesNo(NonDecreasing(baselineTones)));
    std::printf("largest |tone error| %.4f (baseline %.4f); largest granularity ratio %.2f; "
                "patches identical to the baseline: %d of %zu\n",
                worstError, worstBaselineError, worstRatio, identical, rows.size());
    std::printf("check levels-%d %s\n", depth.levels, allMet ? "PASS" : "FAIL");
    return allMet;
}

// Reads the command line; exits with usage on anything it does not know.
Options ReadOptions(int argc, char** argv)
{
    Options options;
    const auto usage = [argv]() {
        std::fprintf(stderr, "Usage: %s [--pictures DIR] [--width N (64..8192)] [--height N (64..8192)]\n", argv[0]);
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (word == "--pictures") {
            options.pictures = value;
        } else if (word == "--width" || word == "--height") {
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || number < 64 || number > 8192) usage();
            (word == "--width" ? options.width : options.height) = static_cast<int32_t>(number);
        } else {
            usage();
        }
    }
    return options;
}

// Measures every depth and prints the report; returns the exit status.
int Run(const Options& options)
{
    const PatchGeometry geometry;
    const std::vector<int> bytes = InputBytes();
    const std::vector<DepthPlane> depths = ChooseDepthPlanes(options.width);
    std::vector<std::vector<LevelPatch>> patches(depths.size());
    for (size_t c = 0; c < std::size(kCandidates); ++c) HalftoneThroughHost(c, depths, bytes, options, &patches);
    if (!options.pictures.empty()) std::filesystem::create_directories(options.pictures);

    std::printf("Halftone quality: flat patches through the host's job path (\"host\") and the frozen float\n"
                "serpentine Floyd-Steinberg (\"b-\": baseline).  Coverage of a pixel is level / (levels - 1).\n"
                "tone: mean coverage of the body (the patch less its first %d rows and %d columns each side);\n"
                "error: tone - input; grain: standard deviation of the mean coverage of the body's %dx%d cells;\n"
                "ratio: grain / b-grain; band: rows 0..%d minus the tone; edge: the worse of the %d-column side\n"
                "edges minus the tone.  Targets: |error| <= %.3f, grain <= %.2f x b-grain + %.3f, |band| and\n"
                "|edge| <= baseline's + %.3f, white and solid exact over the whole patch, tone monotonic.\n",
                geometry.bandRows, geometry.edgeColumns, geometry.cell, geometry.cell, geometry.bandRows - 1,
                geometry.edgeColumns, kToneTolerance, kGranularityFactor, kGranularitySlack, kArtifactSlack);

    int met = 0;
    for (size_t d = 0; d < depths.size(); ++d) {
        std::vector<ToneRow> rows;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const LevelPatch& host = patches[d].at(i);
            const LevelPatch baseline = HalftoneThroughBaseline(depths[d].levels, bytes[i], options);
            ToneRow row;
            row.byte = bytes[i];
            row.intended = bytes[i] / 255.0;
            row.host = MeasurePatch(host, geometry);
            row.baseline = MeasurePatch(baseline, geometry);
            row.identical = host.values == baseline.values;
            rows.push_back(row);
            if (!options.pictures.empty()) WritePicture(options.pictures, depths[d].levels, bytes[i], host, baseline);
        }
        met += ReportDepth(depths[d], rows, options) ? 1 : 0;
    }
    std::printf("\n%d of %zu depths meet their targets\n", met, depths.size());
    return 0;
}

}  // namespace
}  // namespace rasterout::bench

int main(int argc, char** argv)
{
    try {
        return rasterout::bench::Run(rasterout::bench::ReadOptions(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halftone_quality: %s\n", error.what());
        return 1;
    }
}
