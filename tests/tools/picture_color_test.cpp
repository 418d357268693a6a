// JPEG input and the colours of pictures: a picture tagged with an ICC
// profile reads as the sRGB that lcms2 makes of it (and prints as such),
// gray stays gray on sRGB's tone curve, CMYK JPEGs follow the Adobe
// marker's convention, JPEGs stand up as their Exif orientation says
// (a damaged Exif block changes nothing), and damaged JPEGs and unusable
// profiles fail with a message, in little memory.
#include <cstdio>  // before jpeglib.h

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image_page.h"
#include "image_reader.h"
#include "ink_conversion.h"
#include "print_modes.h"
#include "tool_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rasterout::testing;
using rasterout::host::AmountLine;
using rasterout::host::Image;
using rasterout::host::ImagePage;
using rasterout::host::PageSize;
using rasterout::host::PictureFile;

using Profile = std::vector<uint8_t>;

// --- profiles ----------------------------------------------------------

// The bytes of `profile`, which is closed.
Profile SaveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    Profile bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    return bytes;
}

// A wide-gamut RGB profile: the primaries of a common photographers'
// working space (far greener and a little redder than sRGB's), D65 white,
// a plain gamma of 2.2.
Profile WideRgbProfile()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    Profile bytes = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(gamma);
    return bytes;
}

// A gray profile of gamma 1.8: its mid grays are much darker than sRGB's.
Profile GrayProfile()
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    Profile bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    return bytes;
}

// The colours of the test press: inks to Lab, black darkest, each ink
// pulling a and b its own way.
int PressInksToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    const double c = in[0] / 65535.0;
    const double m = in[1] / 65535.0;
    const double y = in[2] / 65535.0;
    const double k = in[3] / 65535.0;
    cmsCIELab lab;
    lab.L = std::max(6.0, 96.0 - 60.0 * k - 25.0 * c - 35.0 * m - 8.0 * y);
    lab.a = (1.0 - k) * (60.0 * m - 35.0 * c - 5.0 * y);
    lab.b = (1.0 - k) * (70.0 * y - 45.0 * c - 20.0 * m);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// A CMYK press profile (output class, a table of 9 points a side from
// inks to Lab) as a version 2 profile, whose table is a lut16Type.
Profile CmykProfile()
{
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, PressInksToLab, nullptr, 0);
    cmsPipelineInsertStage(table, cmsAT_BEGIN, grid);
    cmsWriteTag(profile, cmsSigAToB0Tag, table);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(table);
    return SaveProfile(profile);
}

// Offset of the data of tag `signature` in a profile.
size_t ProfileTagOffset(const Profile& profile, uint32_t signature)
{
    const auto get32 = [&profile](size_t at) {
        return uint32_t{profile[at]} << 24 | uint32_t{profile[at + 1]} << 16 | uint32_t{profile[at + 2]} << 8 | profile[at + 3];
    };
    for (uint32_t i = 0; i < get32(128); ++i) {
        if (get32(132 + 12 * i) == signature) return get32(136 + 12 * i);
    }
    ADD_FAILURE() << "no tag";
    return 0;
}

// What the reader promises for `pixels` pixels of `format` tagged with
// `profile`, computed here with lcms2's own transform: 16-bit sRGB, three
// samples a pixel, perceptual intent with black point compensation.
std::vector<uint16_t> LcmsSrgb(const Profile& profile, cmsUInt32Number format, const void* samples, size_t pixels)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(from, format, to, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    EXPECT_NE(transform, nullptr);
    std::vector<uint16_t> rgb(3 * pixels);
    if (transform != nullptr) cmsDoTransform(transform, samples, rgb.data(), static_cast<cmsUInt32Number>(pixels));
    if (transform != nullptr) cmsDeleteTransform(transform);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return rgb;
}

// Largest difference between two runs of samples of the same length.
int MaxDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
    return most;
}

// --- picture files -------------------------------------------------------

// How a generated JPEG is made.
struct JpegFixture {
    int width = 16;
    int height = 8;
    J_COLOR_SPACE input = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK; JCS_UNKNOWN: two components
    J_COLOR_SPACE stored = JCS_UNKNOWN;  // JCS_UNKNOWN: libjpeg's choice; or JCS_YCCK
    bool progressive = false;
    bool adobeMarker = true;  // CMYK: with Adobe's marker (inks inverted) or without (as they are)
    int quality = 100;        // at 100 and without subsampling, flat 8 x 8 blocks decode exactly
    std::string app1;         // an Exif block, written as an APP1 marker
    Profile profile;          // written as ICC_PROFILE chunks
    // Sample `c` of pixel (x, y): light for gray and RGB, inks for CMYK.
    std::function<uint8_t(int x, int y, int c)> sample;
};

// The components of a JPEG's input colours.
int Components(J_COLOR_SPACE input)
{
    switch (input) {
    case JCS_GRAYSCALE: return 1;
    case JCS_CMYK: return 4;
    case JCS_UNKNOWN: return 2;
    default: return 3;
    }
}

// The bytes of a JPEG made as `fixture` says.
std::string MakeJpeg(const JpegFixture& fixture)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    const int components = Components(fixture.input);
    info.image_width = static_cast<JDIMENSION>(fixture.width);
    info.image_height = static_cast<JDIMENSION>(fixture.height);
    info.input_components = components;
    info.in_color_space = fixture.input;
    jpeg_set_defaults(&info);
    if (fixture.stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, fixture.stored);
    if (fixture.input == JCS_CMYK) info.write_Adobe_marker = fixture.adobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&info, fixture.quality, TRUE);
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    if (fixture.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (!fixture.app1.empty()) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(fixture.app1.data()),
                          static_cast<unsigned int>(fixture.app1.size()));
    }
    if (!fixture.profile.empty()) jpeg_write_icc_profile(&info, fixture.profile.data(), static_cast<unsigned int>(fixture.profile.size()));
    const bool inverted = fixture.input == JCS_CMYK && fixture.adobeMarker;
    std::vector<JSAMPLE> row(static_cast<size_t>(fixture.width * components));
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < fixture.width; ++x) {
            for (int c = 0; c < components; ++c) {
                const uint8_t value = fixture.sample(x, y, c);
                row[static_cast<size_t>(x * components + c)] = static_cast<JSAMPLE>(inverted ? 255 - value : value);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

// Offset of the first marker `code` (FF code) of a JPEG.
size_t JpegMarker(const std::string& bytes, uint8_t code)
{
    for (size_t at = 2; at + 4 <= bytes.size();) {
        if (static_cast<uint8_t>(bytes[at]) != 0xFF) break;
        if (static_cast<uint8_t>(bytes[at + 1]) == code) return at;
        at += 2 + (static_cast<size_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]));
    }
    ADD_FAILURE() << "no marker " << int{code};
    return 0;
}

// Offset of the first byte of entropy-coded data after the first SOS.
size_t ScanData(const std::string& bytes)
{
    const size_t sos = JpegMarker(bytes, 0xDA);
    return sos + 2 + (static_cast<size_t>(static_cast<uint8_t>(bytes[sos + 2])) << 8 | static_cast<uint8_t>(bytes[sos + 3]));
}

// Sets the height and width of a JPEG's frame header `sof` (FF C0 or C2).
void SetJpegSize(std::string* bytes, uint8_t sof, uint16_t width, uint16_t height)
{
    const size_t at = JpegMarker(*bytes, sof) + 5;
    (*bytes)[at] = static_cast<char>(height >> 8);
    (*bytes)[at + 1] = static_cast<char>(height);
    (*bytes)[at + 2] = static_cast<char>(width >> 8);
    (*bytes)[at + 3] = static_cast<char>(width);
}

// Big-endian 32-bit number.
std::string Big32(uint32_t value)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
    return bytes;
}

// A PNG chunk with its length and CRC.
std::string PngChunk(const std::string& type, const std::string& data)
{
    std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Big32(static_cast<uint32_t>(data.size())) + body + Big32(static_cast<uint32_t>(crc));
}

// An iCCP chunk holding `profile`, deflated.
std::string IccpChunk(const Profile& profile)
{
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    std::string deflated(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, profile.data(), static_cast<uLong>(profile.size()), 9), Z_OK);
    deflated.resize(size);
    return PngChunk("iCCP", std::string("test profile\0\0", 14) + deflated);
}

// A 16-bit PNG of gray (channels 1) or RGB (3) `samples`, with an iCCP
// chunk of `profile` unless it is empty.
std::string MakePng(int width, int height, int channels, const std::vector<uint16_t>& samples, const Profile& profile)
{
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 16,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width * channels * 2));
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size() / 2; ++i) {
            const uint16_t value = samples[static_cast<size_t>(y * width * channels) + i];
            row[2 * i] = static_cast<png_byte>(value >> 8);
            row[2 * i + 1] = static_cast<png_byte>(value);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::string bytes(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    // The profile goes right after the header, before the image data.
    if (!profile.empty()) bytes.insert(8 + 12 + 13, IccpChunk(profile));
    return bytes;
}

// How a generated 8-bit TIFF is made.
struct TiffFixture {
    int width = 16;
    int height = 8;
    int channels = 3;  // 1 gray, 3 RGB, 4 CMYK
    bool planar = false;
    Profile profile;
    std::function<uint8_t(int x, int y, int c)> sample;
};

// Writes a TIFF made as `fixture` says.
void WriteTiff(const fs::path& path, const TiffFixture& fixture)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(fixture.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(fixture.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, fixture.channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 fixture.channels == 1 ? PHOTOMETRIC_MINISBLACK : fixture.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_SEPARATED);
    if (fixture.channels == 4) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, fixture.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
    if (!fixture.profile.empty()) TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(fixture.profile.size()), fixture.profile.data());
    std::vector<uint8_t> row(static_cast<size_t>(fixture.width * fixture.channels));
    for (int plane = 0; plane < (fixture.planar ? fixture.channels : 1); ++plane) {
        for (int y = 0; y < fixture.height; ++y) {
            size_t at = 0;
            for (int x = 0; x < fixture.width; ++x) {
                for (int c = 0; c < fixture.channels; ++c) {
                    if (!fixture.planar || c == plane) row[at++] = fixture.sample(x, y, c);
                }
            }
            TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane));
        }
    }
    TIFFClose(tiff);
}

// Reads the only page of the picture at `path`, checking its size against
// PageSizes.
Image ReadPicture(const fs::path& path)
{
    const std::unique_ptr<PictureFile> file = PictureFile::Open(path.string());
    const std::vector<PageSize> sizes = file->PageSizes();
    Image image;
    EXPECT_EQ(sizes.size(), 1u);
    EXPECT_TRUE(file->NextPage(&image));
    if (!sizes.empty()) {
        EXPECT_EQ(image.width, sizes[0].width);
        EXPECT_EQ(image.height, sizes[0].height);
    }
    EXPECT_FALSE(file->NextPage(&image));
    return image;
}

// Ink amounts of every pixel and plane of a page of `image` as printed
// in the default colour mode, through the host's ink conversion (0 where a
// line's span leaves paper white).
std::vector<uint16_t> InkAmounts(const Image& image)
{
    const rasterout::host::ModeFormat format = rasterout::host::DescribeMode(rasterout::host::JobSettings{});
    ImagePage page(image, 0, format);
    std::vector<uint16_t> amounts;
    AmountLine line = rasterout::host::MakeAmountLine(format.inputs.size(), page.Width());
    for (int32_t y = 0; y < page.Height(); ++y) {
        page.Amounts(y, &line);
        for (const std::vector<uint16_t>& plane : line.planes) {
            for (int32_t x = 0; x < page.Width(); ++x) {
                amounts.push_back(x >= line.first && x < line.end ? plane[static_cast<size_t>(x)] : 0);
            }
        }
    }
    return amounts;
}

// An image of `width` x `height` pixels holding `samples`.
Image MakeImage(int width, int height, int channels, std::vector<uint16_t> samples)
{
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.samples = std::move(samples);
    return image;
}

// A folder for the pictures of a test.
class PictureColorTest : public ::testing::Test {
protected:
    // Gives children of an instrumented build a small quarantine, which
    // would otherwise add every freed page to their peak memory.
    static void SetUpTestSuite()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string value = options != nullptr ? options : "";
        value += std::string(value.empty() ? "" : ":") + "quarantine_size_mb=16";
        setenv("ASAN_OPTIONS", value.c_str(), 1);
    }

    // Path of `name` in the folder.
    fs::path In(const std::string& name) const { return folder_.Path() / name; }

    ScratchFolder folder_;
};

// --- colour profiles -------------------------------------------------------

// Saturated colours, where a wide gamut differs most from sRGB, and grays.
uint8_t VividSample(int x, int y, int c)
{
    static const uint8_t colors[8][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                         {0, 200, 160}, {230, 40, 190}, {128, 128, 128}, {40, 90, 20}};
    const int index = (x / 8 + 2 * (y / 8)) % 8;
    return colors[index][c];
}

// A picture tagged with a wide-gamut profile, how it is written, and the
// same picture untagged.
struct TaggedPicture {
    const char* what;
    std::function<std::string(const Profile&)> bytes;  // tagged with the profile given, or untagged
};

TEST_F(PictureColorTest, WideGamutPicturesReadAndPrintAsTheirSrgbColours)
{
    // Flat blocks of 8 x 8: JPEG's lossy coding keeps them (nearly) as
    // they are, and the comparison is with the untagged JPEG anyway.
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    std::vector<uint16_t> raw16;  // the 16-bit PNG's samples
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) raw16.push_back(static_cast<uint16_t>(VividSample(x, y, c) * 257 + (x * 37 + y * 11 + c) % 200));
        }
    }
    const TaggedPicture pictures[] = {
        {"16-bit PNG", [&](const Profile& profile) { return MakePng(kWidth, kHeight, 3, raw16, profile); }},
        {"8-bit TIFF",
         [&](const Profile& profile) {
             TiffFixture fixture;
             fixture.width = kWidth;
             fixture.height = kHeight;
             fixture.profile = profile;
             fixture.sample = VividSample;
             WriteTiff(In("written.tif"), fixture);
             return ReadFile(In("written.tif"));
         }},
        {"baseline JPEG",
         [&](const Profile& profile) {
             JpegFixture fixture;
             fixture.width = kWidth;
             fixture.height = kHeight;
             fixture.profile = profile;
             fixture.sample = VividSample;
             return MakeJpeg(fixture);
         }},
        {"progressive JPEG, subsampled",
         [&](const Profile& profile) {
             JpegFixture fixture;
             fixture.width = kWidth;
             fixture.height = kHeight;
             fixture.progressive = true;
             fixture.quality = 85;
             fixture.profile = profile;
             fixture.sample = [](int x, int y, int c) { return static_cast<uint8_t>(VividSample(x, y, c) ^ ((x + y) & 7)); };
             return MakeJpeg(fixture);
         }},
    };
    const Profile wide = WideRgbProfile();
    for (const TaggedPicture& picture : pictures) {
        SCOPED_TRACE(picture.what);
        // The untagged twin reads as its samples are: the raw colours.
        WriteFile(In("plain"), picture.bytes({}));
        WriteFile(In("tagged"), picture.bytes(wide));
        const Image raw = ReadPicture(In("plain"));
        const Image tagged = ReadPicture(In("tagged"));
        ASSERT_EQ(raw.channels, 3);
        ASSERT_EQ(tagged.channels, 3);
        ASSERT_EQ(tagged.samples.size(), raw.samples.size());
        const std::vector<uint16_t> expected = LcmsSrgb(wide, TYPE_RGB_16, raw.samples.data(), raw.samples.size() / 3);
        EXPECT_LE(MaxDifference(tagged.samples, expected), 1);
        // The conversion does something: saturated greens and reds lie
        // far outside sRGB.
        EXPECT_GT(MaxDifference(raw.samples, expected), 4000);

        // The ink conversion sees the converted colours, not the raw ones.
        const std::vector<uint16_t> inks = InkAmounts(tagged);
        const std::vector<uint16_t> expectedInks = InkAmounts(MakeImage(kWidth, kHeight, 3, expected));
        const std::vector<uint16_t> rawInks = InkAmounts(raw);
        EXPECT_LE(MaxDifference(inks, expectedInks), 2);
        EXPECT_GT(MaxDifference(rawInks, expectedInks), 2000);
    }

    // Through the program: the tagged PNG prints the very stream of an
    // untagged PNG of the colours lcms2 makes of it.
    const std::vector<uint16_t> converted = LcmsSrgb(wide, TYPE_RGB_16, raw16.data(), raw16.size() / 3);
    WriteFile(In("tagged.png"), MakePng(kWidth, kHeight, 3, raw16, wide));
    WriteFile(In("converted.png"), MakePng(kWidth, kHeight, 3, converted, {}));
    WriteFile(In("raw.png"), MakePng(kWidth, kHeight, 3, raw16, {}));
    for (const char* name : {"tagged", "converted", "raw"}) {
        const RunResult result = RunProgram(folder_.Path(), std::string("print ") + name + ".png -o " + name + ".prn --quiet");
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    EXPECT_TRUE(ReadFile(In("tagged.prn")) == ReadFile(In("converted.prn"))) << "the streams differ";
    EXPECT_FALSE(ReadFile(In("tagged.prn")) == ReadFile(In("raw.prn"))) << "the profile changed nothing";
}

TEST_F(PictureColorTest, GrayPicturesWithAGrayProfileStayGrayOnTheSrgbCurve)
{
    constexpr int kWidth = 32;
    constexpr int kHeight = 8;
    const auto ramp = [](int x, int, int) { return static_cast<uint8_t>(x * 255 / (kWidth - 1)); };
    const Profile gray = GrayProfile();
    const std::function<std::string(const Profile&)> writers[] = {
        [&](const Profile& profile) {
            std::vector<uint16_t> samples;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) samples.push_back(static_cast<uint16_t>(ramp(x, y, 0) * 257));
            }
            return MakePng(kWidth, kHeight, 1, samples, profile);
        },
        [&](const Profile& profile) {
            TiffFixture fixture;
            fixture.width = kWidth;
            fixture.height = kHeight;
            fixture.channels = 1;
            fixture.profile = profile;
            fixture.sample = ramp;
            WriteTiff(In("written.tif"), fixture);
            return ReadFile(In("written.tif"));
        },
        [&](const Profile& profile) {
            JpegFixture fixture;
            fixture.width = kWidth;
            fixture.height = kHeight;
            fixture.input = JCS_GRAYSCALE;
            fixture.profile = profile;
            fixture.sample = ramp;
            return MakeJpeg(fixture);
        },
    };
    for (const auto& write : writers) {
        SCOPED_TRACE(&write - writers);
        WriteFile(In("plain"), write({}));
        WriteFile(In("tagged"), write(gray));
        const Image raw = ReadPicture(In("plain"));
        const Image tagged = ReadPicture(In("tagged"));
        ASSERT_EQ(raw.channels, 1);
        ASSERT_EQ(tagged.channels, 1);
        // lcms2's sRGB of the same grays is neutral: its green is the gray
        // on sRGB's tone curve.
        const std::vector<uint16_t> rgb = LcmsSrgb(gray, TYPE_GRAY_16, raw.samples.data(), raw.samples.size());
        std::vector<uint16_t> expected;
        for (size_t i = 0; i < raw.samples.size(); ++i) expected.push_back(rgb[3 * i + 1]);
        EXPECT_LE(MaxDifference(tagged.samples, expected), 1);
        EXPECT_GT(MaxDifference(raw.samples, expected), 4000);
        EXPECT_EQ(tagged.samples.front(), 0);
        EXPECT_EQ(tagged.samples.back(), 65535);
    }
}

// Inks of the CMYK fixtures: flat 8 x 8 blocks of ink mixes, from none to
// all four at full.
uint8_t InkSample(int x, int y, int c)
{
    static const uint8_t mixes[8][4] = {{0, 0, 0, 0},     {255, 0, 0, 0},    {0, 255, 0, 0},  {0, 0, 255, 0},
                                        {30, 60, 90, 20}, {200, 180, 0, 40}, {0, 0, 0, 255},  {255, 255, 255, 255}};
    return mixes[(x / 8 + 4 * (y / 8)) % 8][c];
}

// A CMYK picture: how it is written from the inks of InkSample, and how
// far from the inks it decodes (JPEG's YCCK rounds its colour transform).
struct CmykPicture {
    const char* what;
    std::function<std::string(const Profile&)> bytes;
    int slack;
};

TEST_F(PictureColorTest, CmykPicturesConvertThroughTheirProfileOrPlainly)
{
    constexpr int kWidth = 32;
    constexpr int kHeight = 16;
    const auto jpeg = [](bool adobe, J_COLOR_SPACE stored, bool progressive) {
        return [=](const Profile& profile) {
            JpegFixture fixture;
            fixture.width = kWidth;
            fixture.height = kHeight;
            fixture.input = JCS_CMYK;
            fixture.stored = stored;
            fixture.adobeMarker = adobe;
            fixture.progressive = progressive;
            fixture.profile = profile;
            fixture.sample = InkSample;
            return MakeJpeg(fixture);
        };
    };
    const auto tiff = [this](bool planar) {
        return [this, planar](const Profile& profile) {
            TiffFixture fixture;
            fixture.width = kWidth;
            fixture.height = kHeight;
            fixture.channels = 4;
            fixture.planar = planar;
            fixture.profile = profile;
            fixture.sample = InkSample;
            WriteTiff(In("written.tif"), fixture);
            return ReadFile(In("written.tif"));
        };
    };
    const CmykPicture pictures[] = {
        {"JPEG with Adobe's marker, inks inverted", jpeg(true, JCS_UNKNOWN, false), 0},
        {"JPEG without the marker, inks as they are", jpeg(false, JCS_UNKNOWN, false), 0},
        {"progressive JPEG with Adobe's marker", jpeg(true, JCS_UNKNOWN, true), 0},
        {"YCCK JPEG", jpeg(true, JCS_YCCK, false), 2},
        {"TIFF, inks side by side", tiff(false), 0},
        {"TIFF, inks in four planes", tiff(true), 0},
    };
    std::vector<uint8_t> inks;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 4; ++c) inks.push_back(InkSample(x, y, c));
        }
    }
    const size_t pixels = inks.size() / 4;
    // Without a profile: what the inks leave of white, channel by channel.
    std::vector<uint16_t> plain;
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < 3; ++c) plain.push_back(static_cast<uint16_t>((255 - inks[4 * i + c]) * (255 - inks[4 * i + 3]) * 65535.0 / 65025.0 + 0.5));
    }
    const Profile press = CmykProfile();
    const std::vector<uint16_t> profiled = LcmsSrgb(press, TYPE_CMYK_8, inks.data(), pixels);
    EXPECT_GT(MaxDifference(plain, profiled), 10000);
    for (const CmykPicture& picture : pictures) {
        SCOPED_TRACE(picture.what);
        WriteFile(In("plain"), picture.bytes({}));
        WriteFile(In("tagged"), picture.bytes(press));
        const Image untagged = ReadPicture(In("plain"));
        const Image tagged = ReadPicture(In("tagged"));
        ASSERT_EQ(untagged.channels, 3);
        ASSERT_EQ(tagged.channels, 3);
        // An ink level off is 257 at most on a channel of the plain
        // conversion, and libtiff's own plain conversion rounds to 8 bits.
        EXPECT_LE(MaxDifference(untagged.samples, plain), 257 * (picture.slack + 1));
        EXPECT_LE(MaxDifference(tagged.samples, profiled), picture.slack == 0 ? 1 : 600);
    }
}

// --- Exif orientation --------------------------------------------------------

// An APP1 Exif block whose first IFD holds one entry of `count` values of
// `type` for tag `tag`, the first value `value`; big-endian ("MM") or
// little-endian ("II").
std::string ExifBlock(uint16_t value, bool bigEndian = false, uint16_t type = 3, uint32_t count = 1, uint16_t tag = 0x0112)
{
    const auto number = [bigEndian](uint32_t field, int size) {
        std::string bytes;
        for (int i = 0; i < size; ++i) {
            const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
            bytes += static_cast<char>(field >> shift);
        }
        return bytes;
    };
    std::string block("Exif\0\0", 6);
    block += bigEndian ? "MM" : "II";
    block += number(42, 2) + number(8, 4);
    block += number(1, 2);                                             // one entry
    block += number(tag, 2) + number(type, 2) + number(count, 4);      // tag, type, count
    block += number(value, 2) + number(0, 2);                          // the value, in the entry
    block += number(0, 4);                                             // no next IFD
    return block;
}

// Where stored pixel (x, y) of a w x h picture shows when the picture
// stands as Exif orientation `orientation` says: 1 row 0 at the top and
// column 0 at the left; 2 top, right; 3 bottom, right; 4 bottom, left;
// 5 left, top; 6 right, top; 7 right, bottom; 8 left, bottom.
std::pair<int, int> Shown(int orientation, int x, int y, int w, int h)
{
    switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
    }
}

TEST_F(PictureColorTest, JpegsStandAsTheirExifOrientationSays)
{
    // An odd width, so that a mirror has a middle column, of more columns
    // than the reader turns sideways at a time (32), on a picture wider
    // than tall, so that no orientation can pass for another.
    constexpr int kWidth = 37;
    constexpr int kHeight = 6;
    JpegFixture fixture;
    fixture.width = kWidth;
    fixture.height = kHeight;
    fixture.sample = [](int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? 7 * x : c == 1 ? 45 * y + 10 : 250 - 6 * x - 3 * y); };
    WriteFile(In("stored.jpg"), MakeJpeg(fixture));
    const Image stored = ReadPicture(In("stored.jpg"));
    ASSERT_EQ(stored.width, kWidth);
    ASSERT_EQ(stored.height, kHeight);
    // Every pixel of the stored picture differs from every other.
    std::set<std::vector<uint16_t>> distinct;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) distinct.insert({stored.At(x, y, 0), stored.At(x, y, 1), stored.At(x, y, 2)});
    }
    ASSERT_EQ(distinct.size(), static_cast<size_t>(kWidth * kHeight));

    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + (bigEndian ? ", big-endian" : ""));
            fixture.app1 = ExifBlock(static_cast<uint16_t>(orientation), bigEndian);
            WriteFile(In("turned.jpg"), MakeJpeg(fixture));
            const std::vector<PageSize> sizes = PictureFile::Open(In("turned.jpg").string())->PageSizes();
            const bool sideways = orientation >= 5;
            ASSERT_EQ(sizes.size(), 1u);
            EXPECT_EQ(sizes[0].width, sideways ? kHeight : kWidth);
            EXPECT_EQ(sizes[0].height, sideways ? kWidth : kHeight);
            const Image shown = ReadPicture(In("turned.jpg"));
            ASSERT_EQ(shown.width, sizes[0].width);
            ASSERT_EQ(shown.height, sizes[0].height);
            ASSERT_EQ(shown.channels, 3);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const auto [sx, sy] = Shown(orientation, x, y, kWidth, kHeight);
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(shown.At(sx, sy, c), stored.At(x, y, c)) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(PictureColorTest, DamagedOrOddExifBlocksLeaveThePictureAsStored)
{
    JpegFixture fixture;
    fixture.width = 9;
    fixture.height = 4;
    fixture.input = JCS_GRAYSCALE;
    fixture.sample = [](int x, int y, int) { return static_cast<uint8_t>(25 * x + 7 * y); };
    WriteFile(In("stored.jpg"), MakeJpeg(fixture));
    const Image stored = ReadPicture(In("stored.jpg"));
    std::string noEntries = ExifBlock(6);
    noEntries[14] = '\0';  // the orientation entry follows an IFD of none
    std::string ifdPastTheEnd = ExifBlock(6);
    ifdPastTheEnd[10] = '\x7f';  // the first IFD far beyond the block
    const struct {
        const char* what;
        std::string app1;
    } blocks[] = {
        {"no TIFF header", std::string("Exif\0\0", 6) + "garbage that is no TIFF header"},
        {"cut in the middle of its IFD", ExifBlock(6).substr(0, 20)},
        {"an IFD of no entries", noEntries},
        {"IFD past the end of the block", ifdPastTheEnd},
        {"orientation 0", ExifBlock(0)},
        {"orientation 9", ExifBlock(9)},
        {"orientation as text", ExifBlock(0x36, false, 2, 2)},
        {"orientation of no values", ExifBlock(6, false, 3, 0)},
        {"XMP, not Exif", std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)},
    };
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.what);
        fixture.app1 = block.app1;
        WriteFile(In("odd.jpg"), MakeJpeg(fixture));
        const Image image = ReadPicture(In("odd.jpg"));
        EXPECT_EQ(image.width, stored.width);
        EXPECT_EQ(image.height, stored.height);
        EXPECT_TRUE(image.samples == stored.samples);
    }
}

// --- damage --------------------------------------------------------------

// A damaged picture or one with an unusable profile: its bytes and the
// words its error must hold besides the file's name and page.
struct Damage {
    const char* what;
    std::string bytes;
    std::vector<std::string> words;
};

TEST_F(PictureColorTest, DamagedJpegsAndUnusableProfilesFailWithAMessageInLittleMemory)
{
    JpegFixture fixture;
    fixture.width = 96;
    fixture.height = 64;
    fixture.quality = 90;
    fixture.sample = [](int x, int y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 50) ^ (x * y)); };
    const std::string baseline = MakeJpeg(fixture);
    fixture.progressive = true;
    const std::string progressive = MakeJpeg(fixture);
    fixture.progressive = false;

    std::string corrupt = baseline;
    const size_t scan = ScanData(corrupt);
    for (size_t i = 0; i < 24; ++i) corrupt[scan + 200 + i] = static_cast<char>(i % 2 == 0 ? 0xFF : 0xD3);

    fixture.profile = WideRgbProfile();
    std::string badSignature = MakeJpeg(fixture);
    badSignature[badSignature.find("ICC_PROFILE") + 14 + 36] = 'x';  // 'acsp' of the profile's header
    std::string badChunk = MakeJpeg(fixture);
    badChunk[badChunk.find("ICC_PROFILE") + 12] = 2;  // chunk 2 of 1

    fixture.profile = CmykProfile();
    const std::string cmykOnRgb = MakeJpeg(fixture);
    // A table of 70 points a side claims 70^4 x 3 x 2 bytes (144 MB) in a
    // profile of a few kilobytes.
    Profile hugeTable = CmykProfile();
    hugeTable[ProfileTagOffset(hugeTable, cmsSigAToB0Tag) + 10] = 70;
    fixture.input = JCS_CMYK;
    fixture.sample = InkSample;
    fixture.profile = hugeTable;
    const std::string hugeTableJpeg = MakeJpeg(fixture);
    fixture.profile.clear();
    fixture.input = JCS_UNKNOWN;
    const std::string twoComponents = MakeJpeg(fixture);

    // Headers of 11000 x 11000 gray and a few bytes of data: sequential,
    // decoded as the data comes, and progressive, gathered whole first.
    JpegFixture small;
    small.input = JCS_GRAYSCALE;
    small.sample = [](int x, int y, int) { return static_cast<uint8_t>(x * y); };
    std::string hugeBaseline = MakeJpeg(small);
    SetJpegSize(&hugeBaseline, 0xC0, 11000, 11000);
    hugeBaseline.resize(ScanData(hugeBaseline) + 8);
    small.progressive = true;
    std::string hugeProgressive = MakeJpeg(small);
    SetJpegSize(&hugeProgressive, 0xC2, 11000, 11000);
    hugeProgressive.resize(ScanData(hugeProgressive) + 8);

    std::vector<uint16_t> rgb(3 * 16 * 8, 30000);
    std::string cmykPng = MakePng(16, 8, 3, rgb, CmykProfile());
    std::string badCrcPng = MakePng(16, 8, 3, rgb, WideRgbProfile());
    badCrcPng[8 + 12 + 13 + 30] ^= 0x20;  // within the iCCP chunk's deflated profile
    TiffFixture tiff;
    tiff.profile = CmykProfile();
    tiff.sample = VividSample;
    WriteTiff(In("written.tif"), tiff);
    const std::string cmykOnRgbTiff = ReadFile(In("written.tif"));
    tiff.channels = 1;
    tiff.profile = WideRgbProfile();
    WriteTiff(In("written.tif"), tiff);
    const std::string rgbOnGrayTiff = ReadFile(In("written.tif"));

    const Damage damages[] = {
        {"baseline JPEG cut in half", baseline.substr(0, baseline.size() / 2), {"libjpeg", "Premature end of JPEG file"}},
        {"progressive JPEG cut in half", progressive.substr(0, progressive.size() / 2), {"libjpeg", "Premature end of JPEG file"}},
        {"JPEG without its end marker", baseline.substr(0, baseline.size() - 2), {"libjpeg", "Premature end of JPEG file"}},
        {"JPEG with markers in its entropy-coded data", corrupt, {"libjpeg", "Corrupt JPEG data"}},
        {"JPEG of two components", twoComponents, {"2 components", "libjpeg does not know"}},
        {"ICC profile whose signature is damaged", badSignature, {"lcms2"}},
        {"ICC profile chunks out of order", badChunk, {"libjpeg", "bad ICC marker"}},
        {"CMYK profile on an RGB JPEG", cmykOnRgb, {"ICC profile describes CMYK colours", "RGB samples"}},
        {"CMYK profile on an RGB PNG", cmykPng, {"libpng", "iCCP"}},
        {"PNG profile that fails its CRC", badCrcPng, {"libpng", "iCCP", "CRC"}},
        {"CMYK profile on an RGB TIFF", cmykOnRgbTiff, {"ICC profile describes CMYK colours", "RGB samples"}},
        {"RGB profile on a gray TIFF", rgbOnGrayTiff, {"ICC profile describes RGB colours", "gray samples"}},
        {"profile whose table claims 144 MB", hugeTableJpeg, {"ICC profile needs more than the", "bytes of memory"}},
        {"sequential JPEG header of 11000 x 11000, few bytes of data", hugeBaseline, {"libjpeg", "Premature end"}},
        {"progressive JPEG header of 11000 x 11000, few bytes of data", hugeProgressive,
         {"needs 242000000 bytes of memory", "more than the limit of"}},
    };
    const int64_t quiet = RunProgram(folder_.Path(), "modes").peakKiB;
    const std::set<std::string> before = [this] {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path())) names.insert(entry.path().filename().string());
        return names;
    }();
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        WriteFile(In("damaged"), damage.bytes);
        const RunResult result = RunProgram(folder_.Path(), "print damaged -o out.prn --quiet");
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_EQ(result.signal, 0);
        EXPECT_NE(result.output.find("damaged: page 1: "), std::string::npos) << result.output;
        for (const std::string& word : damage.words) EXPECT_NE(result.output.find(word), std::string::npos) << word << "\n" << result.output;
        EXPECT_FALSE(fs::exists(In("out.prn")));
        // Well below anything a header or a table claims, with room for
        // AddressSanitizer's shadow.
        EXPECT_LT(result.peakKiB, quiet + 48 * 1024) << "a run without pictures: " << quiet << " KiB";
    }
}

// --- inputs ----------------------------------------------------------------

TEST_F(PictureColorTest, JpegsFromAPipePrintAsTheirFiles)
{
    JpegFixture fixture;
    fixture.width = 40;
    fixture.height = 24;
    fixture.progressive = true;
    fixture.app1 = ExifBlock(6);
    fixture.profile = WideRgbProfile();
    fixture.sample = VividSample;
    WriteFile(In("photo.jpg"), MakeJpeg(fixture));
    const RunResult file = RunProgram(folder_.Path(), "print photo.jpg -o file.prn --quiet");
    ASSERT_EQ(file.exitCode, 0) << file.output;
    const RunResult piped = RunCommand(folder_.Path(), "cat photo.jpg | '" RASTEROUT_PROGRAM "' print - -o piped.prn --quiet");
    ASSERT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_TRUE(ReadFile(In("file.prn")) == ReadFile(In("piped.prn"))) << "the streams differ";
    // The page is as wide as the picture stands: 24 pixels.
    const RunResult described = RunProgram(folder_.Path(), "print photo.jpg -o file.prn");
    EXPECT_NE(described.output.find("width 24"), std::string::npos) << described.output;
}

}  // namespace
