// Writes one test page twice: as PWG raster covering the whole sheet, as a
// client sends it to the printer application, and as CUPS raster of the
// printable area alone, as the CUPS chain hands it to the filter.  The
// pixels of the printable area are the same in both, and the strip outside
// it carries ink that must not reach the printer.  Given FULL.urf, the
// whole sheet is also written as Apple raster (image/urf), the same pixels
// in the other stream a phone sends.
//
//   make_test_raster PWG-MEDIA DPI srgb|sgray PAGES FULL.pwg PRINTABLE.ras [FULL.urf]
//
// Each page's pattern is shifted down a little from the last, so that a
// page printed twice or out of order shows.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The printer's margins in pixels at each resolution, worked out by hand
// from 9 points at the sides and top and 36 at the bottom, rounded up.
struct Margins {
    int dpi;
    unsigned side;
    unsigned top;
    unsigned bottom;
};
constexpr Margins kMargins[] = {{300, 38, 38, 150}, {600, 75, 75, 300}};

// The sample of channel `c` of pixel (x, y) of the printable area: bands
// of gradients, solid primaries and white, so that every ink is used and
// blank lines and spans occur.
unsigned char Sample(unsigned x, unsigned y, int c, int channels)
{
    if (y % 97 == 0) return 255;  // a blank line now and then
    const unsigned band = (y / 40) % 6;
    if (band == 5) return 255;  // paper white
    if (x % 300 < 20) return 255;
    if (channels == 1) return static_cast<unsigned char>((x * 7 + y * 3) % 256);
    switch (band) {
    case 0: return static_cast<unsigned char>(c == 0 ? x % 256 : c == 1 ? y % 256 : (x + y) % 256);
    case 1: return c == static_cast<int>(x / 100 % 3) ? 255 : 0;
    case 2: return static_cast<unsigned char>(x % 256);
    case 3: return 0;  // black
    default: return static_cast<unsigned char>((x * 3 + static_cast<unsigned>(c) * 85) % 256);
    }
}

// A raster file being written.
struct RasterFile {
    int fd = -1;
    cups_raster_t* raster = nullptr;
};

// Opens a raster file for writing in `mode`.
bool Open(const char* path, cups_mode_t mode, RasterFile* file)
{
    file->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file->fd < 0) return false;
    file->raster = cupsRasterOpen(file->fd, mode);
    return file->raster != nullptr;
}

// Writes one page: its header and its lines.
bool WritePage(RasterFile& file, cups_page_header2_t& header, const std::vector<std::vector<unsigned char>>& lines)
{
    bool written = cupsRasterWriteHeader2(file.raster, &header) != 0;
    for (size_t y = 0; written && y < lines.size(); ++y) {
        std::vector<unsigned char> line = lines[y];
        written = cupsRasterWritePixels(file.raster, line.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
    }
    return written;
}

// Closes a raster file; false when it could not be written whole.
bool Close(RasterFile& file)
{
    if (file.raster != nullptr) cupsRasterClose(file.raster);
    return file.fd >= 0 && close(file.fd) == 0;
}

}  // namespace

// Writes the two rasters of the page the arguments describe.
int main(int argc, char* argv[])
{
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: make_test_raster PWG-MEDIA DPI srgb|sgray PAGES FULL.pwg PRINTABLE.ras [FULL.urf]\n");
        return 2;
    }
    pwg_media_t* media = pwgMediaForPWG(argv[1]);
    const int dpi = std::atoi(argv[2]);
    const std::string color = argv[3];
    const int pages = std::atoi(argv[4]);
    const Margins* margins = nullptr;
    for (const Margins& m : kMargins) {
        if (m.dpi == dpi) margins = &m;
    }
    if (media == nullptr || margins == nullptr || (color != "srgb" && color != "sgray") || pages < 1) {
        std::fprintf(stderr, "make_test_raster: unknown media, resolution or color\n");
        return 2;
    }
    const char* type = color == "srgb" ? "srgb_8" : "sgray_8";
    const int channels = color == "srgb" ? 3 : 1;

    cups_page_header2_t full;
    if (cupsRasterInitPWGHeader(&full, media, type, dpi, dpi, "one-sided", nullptr) == 0) {
        std::fprintf(stderr, "make_test_raster: %s\n", cupsLastErrorString());
        return 1;
    }
    const unsigned width = full.cupsWidth - 2 * margins->side;
    const unsigned height = full.cupsHeight - margins->top - margins->bottom;

    cups_page_header2_t cropped = full;
    cropped.cupsWidth = width;
    cropped.cupsHeight = height;
    cropped.cupsBytesPerLine = width * static_cast<unsigned>(channels);
    // The Apple raster file header carries the page count.
    full.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages);
    RasterFile fullFile;
    RasterFile croppedFile;
    RasterFile appleFile;
    bool written = Open(argv[5], CUPS_RASTER_WRITE_PWG, &fullFile) &&
                   Open(argv[6], CUPS_RASTER_WRITE_COMPRESSED, &croppedFile) &&
                   (argc == 7 || Open(argv[7], CUPS_RASTER_WRITE_APPLE, &appleFile));
    for (int page = 0; written && page < pages; ++page) {
        // The whole sheet: ink in the margins (all black), the page's
        // pattern inside.
        std::vector<std::vector<unsigned char>> fullLines(full.cupsHeight,
                                                          std::vector<unsigned char>(full.cupsBytesPerLine, 0));
        std::vector<std::vector<unsigned char>> printable(height,
                                                          std::vector<unsigned char>(size_t{width} * channels));
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    const unsigned char value = Sample(x, y + static_cast<unsigned>(page) * 17, c, channels);
                    printable[y][size_t{x} * channels + c] = value;
                    fullLines[y + margins->top][size_t{x + margins->side} * channels + c] = value;
                }
            }
        }
        written = WritePage(fullFile, full, fullLines) && WritePage(croppedFile, cropped, printable) &&
                  (appleFile.raster == nullptr || WritePage(appleFile, full, fullLines));
    }
    written = Close(fullFile) && written;
    written = Close(croppedFile) && written;
    if (argc == 8) written = Close(appleFile) && written;
    if (!written) {
        std::fprintf(stderr, "make_test_raster: cannot write the rasters\n");
        return 1;
    }
    return 0;
}
