// The printer's media table (tools/printer_media.h), which the printer
// application advertises, against the CUPS PPD, which lists the same
// printer for the CUPS filter: sizes, margins, resolutions and media types
// must agree, so that both print a page alike.
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "printer_media.h"

namespace {

using namespace rasterout::host;

// The PPD, opened and closed with the test.  The PPD interface is the only
// reader of the file's ImageableArea and choices, so its deprecation is
// silenced here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class PpdTest : public ::testing::Test {
protected:
    // Opens the PPD.
    void SetUp() override
    {
        ppd_ = ppdOpenFile(RASTEROUT_PPD);
        ASSERT_NE(ppd_, nullptr) << "cannot read " << RASTEROUT_PPD;
    }
    // Closes the PPD.
    void TearDown() override
    {
        if (ppd_ != nullptr) ppdClose(ppd_);
    }
    // The choice names of option `name`.
    std::set<std::string> Choices(const char* name) const
    {
        std::set<std::string> names;
        if (ppd_option_t* option = ppdFindOption(ppd_, name)) {
            for (int i = 0; i < option->num_choices; ++i) names.insert(option->choices[i].choice);
        }
        return names;
    }

    ppd_file_t* ppd_ = nullptr;
};

// Every page size of the PPD is in the table with the same dimensions, and
// its imageable area leaves the table's margins.
TEST_F(PpdTest, PageSizesAndMarginsAgree)
{
    ASSERT_GT(ppd_->num_sizes, 0);
    for (int i = 0; i < ppd_->num_sizes; ++i) {
        const ppd_size_t& size = ppd_->sizes[i];
        SCOPED_TRACE(size.name);
        const MediaSize* entry = nullptr;
        for (const MediaSize& media : kMediaSizes) {
            if (media.ppdName != nullptr && size.name == std::string(media.ppdName)) entry = &media;
        }
        ASSERT_NE(entry, nullptr) << "a PPD page size the printer application does not offer";
        const pwg_media_t* pwg = pwgMediaForPWG(entry->pwgName);
        ASSERT_NE(pwg, nullptr);
        // The PPD gives whole points; PWG sizes are in hundredths of mm.
        EXPECT_NEAR(size.width, pwg->width * 72.0 / 2540.0, 1.0);
        EXPECT_NEAR(size.length, pwg->length * 72.0 / 2540.0, 1.0);
        EXPECT_EQ(size.left, kMarginSidePoints);
        EXPECT_EQ(size.width - size.right, kMarginSidePoints);
        EXPECT_EQ(size.bottom, kMarginBottomPoints);
        EXPECT_EQ(size.length - size.top, kMarginTopPoints);
    }
    // And every table entry naming a PPD size is in the PPD.
    for (const MediaSize& media : kMediaSizes) {
        if (media.ppdName != nullptr) {
            EXPECT_NE(ppdPageSize(ppd_, media.ppdName), nullptr) << media.ppdName;
        }
        EXPECT_NE(pwgMediaForPWG(media.pwgName), nullptr) << media.pwgName;
    }
}

// The resolutions, media types and ink options are the PPD's choices.
TEST_F(PpdTest, ResolutionsMediaTypesAndInksAgree)
{
    std::set<std::string> resolutions;
    for (int dpi : kResolutions) resolutions.insert(std::to_string(dpi) + "dpi");
    EXPECT_EQ(Choices("Resolution"), resolutions);
    std::set<std::string> types;
    for (const MediaType& type : kMediaTypes) types.insert(type.ppdChoice);
    EXPECT_EQ(Choices("MediaType"), types);
    EXPECT_EQ(kMediaTypes[0].ppdChoice, std::string("Plain")) << "the first media type is the default";
    std::set<std::string> inks;
    for (const InkOptionName& ink : kInkOptions) inks.insert(ink.ppdChoice);
    EXPECT_EQ(Choices("InkOption"), inks);
    EXPECT_EQ(kInkOptions[0].ppdChoice, std::string("Standard")) << "the first ink option is the default";
}
#pragma GCC diagnostic pop

// Margins in pixels round up, so that nothing printed falls inside a
// margin, and the advertised margins in hundredths of mm round up too.
TEST(PrinterMedia, MarginsRoundOutwards)
{
    struct Case {
        int points;
        int dpi;
        int32_t pixels;
    };
    const Case cases[] = {{9, 300, 38}, {36, 300, 150}, {9, 600, 75}, {36, 600, 300}, {9, 360, 45}, {0, 600, 0}};
    for (const Case& c : cases) EXPECT_EQ(MarginPixels(c.points, c.dpi), c.pixels) << c.points << " @ " << c.dpi;
    EXPECT_EQ(MarginHundredthsMm(kMarginSidePoints), 318);     // 3.175 mm
    EXPECT_EQ(MarginHundredthsMm(kMarginBottomPoints), 1270);  // 12.7 mm exactly
}

// The printable area of a whole-sheet raster, and a page too small for
// the margins, which leaves nothing.
TEST(PrinterMedia, PrintableArea)
{
    const PrintableArea letter = PrintableAreaOf(2550, 3300, 300, 300);
    EXPECT_EQ(letter.left, 38);
    EXPECT_EQ(letter.top, 38);
    EXPECT_EQ(letter.width, 2550 - 76);
    EXPECT_EQ(letter.height, 3300 - 38 - 150);
    const PrintableArea tiny = PrintableAreaOf(70, 180, 300, 300);
    EXPECT_LE(tiny.width, 0);
    EXPECT_LE(tiny.height, 0);
}

}  // namespace
