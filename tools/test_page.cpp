// Layout and drawing of the built-in test page.
#include "test_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rasterout::host {
namespace {

// Each glyph is kGlyphWidth columns by kGlyphHeight rows of dots; AddText scales every dot to a
// square of `scale` pixels and advances one extra column per character, so a character takes
// (kGlyphWidth + 1) * scale pixels across.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// A 5 x 7 dot font for the page's labels.
struct Glyph {
    char character;
    // One string per dot row, top first, each kGlyphWidth characters long; '#' is an inked dot and
    // anything else is blank.
    const char* rows[kGlyphHeight];
};

// Upper-case letters, digits, a few lower-case letters and punctuation. Any other character, space
// included, draws nothing but still takes its width in AddText.
constexpr Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'c', {"     ", "     ", " ### ", "#    ", "#    ", "#   #", " ### "}},
    {'m', {"     ", "     ", "## # ", "# # #", "# # #", "#   #", "#   #"}},
    {'k', {"#    ", "#    ", "#  # ", "# #  ", "##   ", "# #  ", "#  # "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'/', {"     ", "    #", "   # ", "  #  ", " #   ", "#    ", "     "}},
    {'%', {"##   ", "##  #", "   # ", "  #  ", " #   ", "#  ##", "   ##"}},
};

// The glyph of a character; null for a space or a character the font lacks.
const Glyph* GlyphOf(char character)
{
    // Linear search in table order; the first entry with the character wins.
    for (const Glyph& glyph : kFont) {
        if (glyph.character == character) return &glyph;
    }
    return nullptr;
}

// Pure hue `hue` (0..1 around the circle) at lightness `lightness`, full saturation.
void HueColor(float hue, float lightness, float* rgb)
{
    // Chroma of a fully saturated color at this lightness: 1 at lightness 0.5, falling to 0 at 0
    // and at 1. For example, lightness 0.9 gives 0.2.
    const float chroma = (1.0f - std::fabs(2.0f * lightness - 1.0f));
    const float sector = hue * 6.0f;
    // The middle component, which rises and falls within each sixth of the circle: at hue 0.25
    // (sector 1.5) it is chroma * 0.5.
    const float second = chroma * (1.0f - std::fabs(std::fmod(sector, 2.0f) - 1.0f));
    float red = 0;
    float green = 0;
    float blue = 0;
    // The whole sector picks which component is chroma and which is the middle one. Hue 1.0 gives
    // sector 6, and % 6 turns it into case 0, the same red as hue 0.
    switch (static_cast<int>(sector) % 6) {
    case 0: red = chroma; green = second; break;
    case 1: red = second; green = chroma; break;
    case 2: green = chroma; blue = second; break;
    case 3: green = second; blue = chroma; break;
    case 4: red = second; blue = chroma; break;
    default: red = chroma; blue = second; break;
    }
    // Lifts all three components to the lightness. At lightness 0.9 the base is 0.8, so pure red
    // comes out as (1.0, 0.8, 0.8).
    const float base = lightness - chroma / 2.0f;
    // The clamps keep float rounding from stepping outside 0..1.
    rgb[0] = std::clamp(red + base, 0.0f, 1.0f);
    rgb[1] = std::clamp(green + base, 0.0f, 1.0f);
    rgb[2] = std::clamp(blue + base, 0.0f, 1.0f);
}

// "C4 M4 Y2 k2"-style label of the input planes.
std::string PlaneLabel(const InputPlane& plane)
{
    // The plane letter, a space, then "3L" for a ternary plane or its bit count otherwise. A 4-bit
    // plane lettered C gives "C 4".
    return std::string(1, plane.letter) + " " + (plane.ternary ? std::string("3L") : std::to_string(plane.bits));
}

}  // namespace

int32_t DefaultTestPageWidth(const JobSettings& settings)
{
    // Only 300 and 600 are kept; any other resolution is taken as 360. The widths are therefore
    // 2400, 4800 or 2880 pixels.
    const int32_t resolution = settings.resolution == 300 || settings.resolution == 600 ? settings.resolution : 360;
    return 8 * resolution;
}

// Lays the page out as a list of bands (top row, bottom row, painter), stacked downward by
// `cursor`. Nothing is drawn here: Amounts runs the painters row by row later. All sizes are in
// units of a hundredth of the width.
TestPage::TestPage(const JobSettings& settings, const ModeFormat& format, int32_t width)
    : format_(format), converter_(format), width_(width), unit_(width / 100.0)
{
    // Converts units to pixels, rounded to nearest. At width 2880 a unit is 28.8 pixels, so at(2)
    // is 58 and at(0.6) is 17.
    const auto at = [this](double units) { return static_cast<int32_t>(std::lround(units * unit_)); };
    // The floor of 1 keeps text and rings drawable on very narrow pages, where these would
    // otherwise round to zero.
    const int32_t big = std::max(1, at(0.6));
    const int32_t small = std::max(1, at(0.3));
    const int32_t thick = std::max(1, at(0.15));

    int32_t cursor = at(2);
    // AddText returns the bottom row of the text, so each line of labels is placed below the last
    // with a gap.
    cursor = AddText(at(5), cursor, big, "RASTEROUT TEST PAGE") + at(1.5);
    std::string planes;
    for (const InputPlane& plane : format_.inputs) planes += "   " + PlaneLabel(plane);
    cursor = AddText(at(5), cursor, small, "COLOR MODE " + std::to_string(format_.colorMode) + planes) + at(1);
    const std::string details = "MEDIA " + std::to_string(settings.mediaCode) + "   QUALITY " +
                                std::to_string(settings.qualityCode) + "   " + std::to_string(format_.linesPerBlock) +
                                " LINES PER BLOCK   WIDTH " + std::to_string(width);
    cursor = AddText(at(5), cursor, small, details) + at(3);

    // One labelled ramp and level wedge per input plane, each followed by a 2-unit gap.
    for (size_t p = 0; p < format_.inputs.size(); ++p) cursor = AddInkStrip(cursor, p) + at(2);

    // Hues across, from light at the top to dark at the bottom, then a
    // neutral ramp: both go through the color conversion.
    cursor = AddText(at(5), cursor, small, "COLOR AND GRAY") + at(1);
    const int32_t hueTop = cursor;
    const int32_t hueBottom = cursor + at(8);
    const int32_t rampLeft = at(10);
    const int32_t rampRight = at(90);
    // Captures by value, because the lambda runs long after the constructor returns. Lightness
    // goes from 0.9 on the top row toward 0.1 at hueBottom, which is never reached. Each pixel is
    // converted on its own through PaintRgb.
    bands_.push_back({hueTop, hueBottom, [=, this](int32_t y, AmountLine* inks) {
                          const float lightness = 0.9f - 0.8f * static_cast<float>(y - hueTop) / static_cast<float>(hueBottom - hueTop);
                          float rgb[3];
                          for (int32_t x = rampLeft; x < rampRight; ++x) {
                              // Hue runs from 0 at rampLeft to just under 1 at the last pixel, so
                              // red is not repeated at the right edge.
                              HueColor(static_cast<float>(x - rampLeft) / static_cast<float>(rampRight - rampLeft), lightness, rgb);
                              PaintRgb(inks, x, x + 1, rgb[0], rgb[1], rgb[2]);
                          }
                      }});
    cursor = hueBottom + at(1);
    const int32_t grayTop = cursor;
    cursor += at(3);
    bands_.push_back({grayTop, cursor, [=, this](int32_t, AmountLine* inks) {
                          for (int32_t x = rampLeft; x < rampRight; ++x) {
                              // Dividing by the span minus one makes the first pixel exactly white
                              // (1) and the last exactly black (0).
                              const float value = 1.0f - static_cast<float>(x - rampLeft) / static_cast<float>(rampRight - rampLeft - 1);
                              PaintRgb(inks, x, x + 1, value, value, value);
                          }
                      }});
    cursor += at(3);

    // Lines of 1 to 4 pixels with equal gaps, then rows of 1-pixel lines and diagonals.
    cursor = AddText(at(5), cursor, small, "FINE LINES 1 2 3 4 PIXELS") + at(1);
    const int32_t linesTop = cursor;
    cursor += at(6);
    bands_.push_back({linesTop, cursor, [=, this](int32_t y, AmountLine* inks) {
                          // Four groups, each 13 units wide with its last 2 units left blank. In
                          // the group for pitch p, ink and gap alternate every p pixels: for pitch
                          // 3, pixels 0 to 2 are inked and 3 to 5 are not.
                          const int32_t group = at(13);
                          for (int32_t pitch = 1; pitch <= 4; ++pitch) {
                              const int32_t left = rampLeft + (pitch - 1) * group;
                              for (int32_t x = left; x < left + group - at(2); ++x) {
                                  if ((x - left) / pitch % 2 == 0) PaintRgb(inks, x, x + 1, 0, 0, 0);
                              }
                          }
                          const int32_t rowsLeft = rampLeft + 4 * group;
                          // Fifth group: solid 1-pixel horizontal lines on every other row of the
                          // band.
                          if ((y - linesTop) % 2 == 0) PaintRgb(inks, rowsLeft, rowsLeft + group - at(2), 0, 0, 0);
                          const int32_t diagonalLeft = rowsLeft + group;
                          for (int32_t x = diagonalLeft; x < rampRight; ++x) {
                              // Two families of 1-pixel diagonals, one running each way, spaced 6
                              // and 9 pixels apart. A negative difference that is a multiple of 9
                              // still gives remainder 0, so the second family continues left of
                              // its start.
                              if ((x - diagonalLeft + y - linesTop) % 6 == 0 || (x - diagonalLeft - (y - linesTop)) % 9 == 0) {
                                  PaintRgb(inks, x, x + 1, 0, 0, 0);
                              }
                          }
                      }});
    cursor += at(3);

    // Nothing at all on these lines: whole raster blocks the stream skips.
    cursor = AddText(at(5), cursor, small, "BLANK BAND - RASTER SKIPS BELOW") + at(20);

    // Solid patches of the primaries and a ring target.
    const int32_t patchTop = cursor;
    // Eight squares patchSize on a side, 1 unit apart, in RGB: cyan, magenta, yellow, red, green,
    // blue, black and mid gray.
    const int32_t patchSize = at(6);
    const float patches[][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}};
    bands_.push_back({patchTop, patchTop + patchSize, [=, this](int32_t, AmountLine* inks) {
                          int32_t x = rampLeft;
                          for (const auto& color : patches) {
                              PaintRgb(inks, x, x + patchSize, color[0], color[1], color[2]);
                              x += patchSize + at(1);
                          }
                      }});
    // The ring target sits at 80 units across, its top level with the patches. Its band covers 2 *
    // radius + 1 rows, centre row included.
    const int32_t radius = at(8);
    const int32_t centerX = at(80);
    const int32_t centerY = patchTop + radius;
    bands_.push_back({centerY - radius, centerY + radius + 1, [=, this](int32_t y, AmountLine* inks) {
                          for (int32_t x = centerX - radius; x <= centerX + radius; ++x) {
                              const double distance = std::hypot(x - centerX, y - centerY);
                              // Rings alternate ink and gap, each `thick` pixels wide, by
                              // whole-pixel distance; the period is at least 2. The centre is
                              // inked, because distance 0 is less than `thick`.
                              if (distance <= radius && static_cast<int32_t>(distance) % std::max(2, thick * 2) < std::max(1, thick)) {
                                  PaintRgb(inks, x, x + 1, 0, 0, 0);
                              }
                          }
                      }});
    // The ring (16 units tall) is taller than the patches (6 units), so the next layout position
    // is taken from the ring's bottom.
    cursor = centerY + radius + at(3);

    // Corner marks, so the printed area can be measured.
    height_ = cursor + at(4);
    const int32_t mark = at(3);
    const int32_t margin = at(1);
    // One band at the top and one at the bottom. Each paints an L of length `mark` and width
    // `thick` at both the left and right margins, giving four corner marks.
    for (const int32_t top : {margin, height_ - margin - mark}) {
        const bool upper = top == margin;
        bands_.push_back({top, top + mark, [=, this](int32_t y, AmountLine* inks) {
                              const bool bar = upper ? y < top + thick : y >= top + mark - thick;
                              const int32_t length = bar ? mark : thick;
                              PaintRgb(inks, margin, margin + length, 0, 0, 0);
                              PaintRgb(inks, width_ - margin - length, width_ - margin, 0, 0, 0);
                          }});
    }
}

void TestPage::PaintRgb(AmountLine* inks, int32_t x0, int32_t x1, float red, float green, float blue) const
{
    uint16_t amounts[OUTPUT_MAX_INPUT_PLANES];
    // One amount per input plane for this color; the array is sized for the most planes a format
    // can have.
    converter_.Pixel(red, green, blue, amounts);
    // Clips the span to the line. max(x0, x1) below turns a span that lies wholly left of the line
    // into an empty fill.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width_);
    // Every input plane is overwritten on the span, so a band painted later replaces what earlier
    // bands left there.
    for (size_t p = 0; p < format_.inputs.size(); ++p) {
        std::fill(inks->planes[p].begin() + x0, inks->planes[p].begin() + std::max(x0, x1), amounts[p]);
    }
}

int32_t TestPage::AddText(int32_t x, int32_t top, int32_t scale, const std::string& text)
{
    // The text band is kGlyphHeight * scale rows tall; each dot row covers `scale` rows of pixels.
    const int32_t bottom = top + kGlyphHeight * scale;
    bands_.push_back({top, bottom, [=, this](int32_t y, AmountLine* inks) {
                          // The dot row of the glyphs that page row y falls on. For example, scale
                          // 17 and y = top + 40 gives dot row 2.
                          const int row = (y - top) / scale;
                          int32_t left = x;
                          for (char character : text) {
                              if (const Glyph* glyph = GlyphOf(character)) {
                                  for (int column = 0; column < kGlyphWidth; ++column) {
                                      if (glyph->rows[row][column] == '#') {
                                          PaintRgb(inks, left + column * scale, left + (column + 1) * scale, 0, 0, 0);
                                      }
                                  }
                              }
                              left += (kGlyphWidth + 1) * scale;
                          }
                      }});
    return bottom;
}

int32_t TestPage::AddInkStrip(int32_t top, size_t plane)
{
    // The same unit conversion as the constructor's, so strips line up with the hue and gray ramps
    // at 10 and 90 units.
    const auto at = [this](double units) { return static_cast<int32_t>(std::lround(units * unit_)); };
    const int32_t scale = std::max(1, at(0.5));
    AddText(at(2), top, scale, PlaneLabel(format_.inputs[plane]));
    const int32_t left = at(10);
    const int32_t right = at(90);
    const int32_t rampBottom = top + at(4);
    // A smooth ramp of this ink alone, from none to full.
    bands_.push_back({top, rampBottom, [=](int32_t, AmountLine* inks) {
                          // With steps as the pixel count minus one, the first pixel gets 0 and
                          // the last kInkFull. Adding steps / 2 rounds to nearest: over 11 pixels,
                          // pixel 5 gets (5 * kInkFull + 5) / 10.
                          const int32_t steps = std::max(1, right - left - 1);
                          for (int32_t x = left; x < right; ++x) {
                              inks->planes[plane][static_cast<size_t>(x)] =
                                  static_cast<uint16_t>(std::min(kInkFull, ((x - left) * kInkFull + steps / 2) / steps));
                          }
                      }});
    // One patch per level the plane takes: each prints as that level alone,
    // its amount a whole number of ink units.
    const int levels = format_.inputs[plane].levels;
    const int32_t wedgeTop = rampBottom + at(0.5);
    const int32_t wedgeBottom = wedgeTop + at(2.5);
    bands_.push_back({wedgeTop, wedgeBottom, [=](int32_t, AmountLine* inks) {
                          const int32_t gap = std::max(1, at(0.3));
                          // Patches for levels 1 to levels - 1; level 0, no ink, has none. With 4
                          // levels there are three patches, each a third of the span less a gap,
                          // at kInkFull / 3, 2 * kInkFull / 3 and kInkFull, with integer division
                          // truncating.
                          for (int level = 1; level < levels; ++level) {
                              const int32_t x0 = left + (right - left) * (level - 1) / (levels - 1);
                              const int32_t x1 = left + (right - left) * level / (levels - 1) - gap;
                              const auto amount = static_cast<uint16_t>(level * kInkFull / (levels - 1));
                              for (int32_t x = x0; x < x1; ++x) inks->planes[plane][static_cast<size_t>(x)] = amount;
                          }
                      }});
    return wedgeBottom;
}

void TestPage::Amounts(int32_t y, AmountLine* amounts)
{
    // Every row starts with no ink in any plane; only bands covering y add any. Bands run in the
    // order they were added, so later ones overwrite earlier ones.
    for (std::vector<uint16_t>& plane : amounts->planes) std::fill(plane.begin(), plane.end(), 0);
    for (const Band& band : bands_) {
        if (y >= band.top && y < band.bottom) band.paint(y, amounts);
    }
    // The whole width is reported as the line's extent, even when the row is blank.
    amounts->first = 0;
    amounts->end = width_;
}

void TestPage::Inks(int32_t y, InkLine* inks)
{
    // The amount line is kept between calls and rebuilt only when the plane count changes. Each
    // plane of `inks` must hold width_ values.
    if (line_.planes.size() != inks->size()) line_ = MakeAmountLine(inks->size(), width_);
    Amounts(y, &line_);
    // Amounts become fractions: 0 stays 0.0 and kInkFull becomes 1.0.
    for (size_t p = 0; p < inks->size(); ++p) {
        for (int32_t x = 0; x < width_; ++x) {
            (*inks)[p][static_cast<size_t>(x)] = static_cast<float>(line_.planes[p][static_cast<size_t>(x)]) / kInkFull;
        }
    }
}

}  // namespace rasterout::host
