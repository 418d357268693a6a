// Fuzzing harness of the picture readers (PNG through libpng, TIFF through
// libtiff, JPEG through libjpeg and libexif, PNM, and their ICC profiles
// through lcms2): arbitrary bytes are opened as a picture file, measured and
// decoded page by page within a small pixel limit.  Refusing the input
// (HostError) or running out of memory for a page within the limit is a
// normal outcome; pages must match their measured sizes and hold exactly
// their samples.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "harnesses.h"
#include "host_error.h"
#include "image_reader.h"

namespace rasterout_fuzz {
namespace {

// Most pixels a page may have here: small enough that every picture within
// it decodes quickly and within the memory limit libFuzzer runs with.
constexpr int64_t kFuzzPixels = int64_t{1} << 22;

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* what, int64_t a = 0, int64_t b = 0)
{
    std::fprintf(stderr, "fuzz_images: %s (%" PRId64 ", %" PRId64 ")\n", what, a, b);
    std::abort();
}

}  // namespace

int FuzzImages(const uint8_t* data, std::size_t size)
{
    using rasterout::host::Image;
    using rasterout::host::PageSize;
    using rasterout::host::PictureFile;
    if (size == 0) return 0;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (stream == nullptr) return 0;
    try {
        const std::unique_ptr<PictureFile> file = PictureFile::FromStream(stream, "input", kFuzzPixels);
        const std::vector<PageSize> sizes = file->PageSizes();
        if (sizes.empty()) Fail("a picture file without pages");
        for (const PageSize& page : sizes) {
            if (page.width < 1 || page.height < 1 || int64_t{page.width} * page.height > kFuzzPixels) {
                Fail("a page beyond the limits", page.width, page.height);
            }
        }
        Image image;
        size_t pages = 0;
        while (file->NextPage(&image)) {
            if (pages >= sizes.size()) Fail("more pages than measured", static_cast<int64_t>(pages));
            const PageSize& size = sizes[pages++];
            if (image.width != size.width || image.height != size.height) Fail("a page of another size", image.width, size.width);
            if (image.channels != 1 && image.channels != 3) Fail("a page of odd channels", image.channels);
            const size_t samples = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * static_cast<size_t>(image.channels);
            if (image.samples.size() != samples) Fail("a page with missing samples", static_cast<int64_t>(image.samples.size()));
        }
        if (pages != sizes.size()) Fail("fewer pages than measured", static_cast<int64_t>(pages));
    } catch (const rasterout::host::HostError&) {
        // refused: the normal outcome for most inputs
    } catch (const std::bad_alloc&) {
        // a page within the limit that does not fit: not a finding
    }
    return 0;
}

}  // namespace rasterout_fuzz

#ifndef RASTEROUT_FUZZ_REPLAY
// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return rasterout_fuzz::FuzzImages(data, size);
}
#endif
