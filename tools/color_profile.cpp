// Conversion to sRGB through Little CMS.
//
// The rendering intent is perceptual, with black point compensation: a
// profile made for photographs or for a press carries its perceptual table
// to bring its gamut into another device's gracefully, where a colorimetric
// intent would clip, and the printer then prints the picture's darkest
// black as full ink instead of the dark gray that the press's black is in
// sRGB.  For the matrix-and-curves profiles of cameras and working spaces
// (no perceptual table) lcms2 falls back to the colorimetric conversion,
// and there is no black point to move: their colours land where they are.
//
// Each conversion has its own lcms2 context, whose error handler keeps the
// first message in the conversion's state and whose memory handler counts
// what the profile costs: a profile is bounded in size, and a few bytes of
// it cannot make lcms2 set aside more than a multiple of them (a table's
// header claims its own size).
#include "color_profile.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_error.h"

namespace rasterout::host {
namespace {

// Memory lcms2 may take for a profile: enough for its working tables and
// the conversion's own (a CMYK conversion's precomputed grid takes about
// 2 MB), and a multiple of the profile's bytes for the tables it holds, a
// 16-bit table needing at most twice its 8-bit bytes.
constexpr size_t kProfileMemoryBase = size_t{16} << 20;
constexpr size_t kProfileMemoryPerByte = 8;

// Pixels converted by one call of lcms2 (which counts them in 32 bits).
constexpr size_t kPixelsPerCall = size_t{1} << 20;

// Throws the error of page `page` of `name` about its profile.
[[noreturn]] void ProfileError(const std::string& name, size_t page, const std::string& why)
{
    throw HostError(kExitFile, name + ": page " + std::to_string(page) + ": " + why);
}

// The colours of a profile's device side (a colour space signature), as a
// word for messages.
std::string ColorsWord(uint32_t space)
{
    if (space == cmsSigGrayData) return "gray";
    if (space == cmsSigRgbData) return "RGB";
    if (space == cmsSigCmykData) return "CMYK";
    // The signature's four letters, as the profile spells it.
    const uint32_t code = space;
    std::string word;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        word += c >= 0x20 && c < 0x7F ? c : '?';
    }
    while (!word.empty() && word.back() == ' ') word.pop_back();
    return "'" + word + "'";
}

// The profile colour space signature of a picture's decoded colours.
uint32_t SpaceOf(PictureColors colors)
{
    switch (colors) {
    case PictureColors::kGray: return cmsSigGrayData;
    case PictureColors::kCmyk: return cmsSigCmykData;
    case PictureColors::kRgb: break;
    }
    return cmsSigRgbData;
}

// Scales a product of two 8-bit complements (0..65025) to 0..65535.
uint16_t ScaleProduct(uint32_t product)
{
    return static_cast<uint16_t>((product * 65535u + 32512u) / 65025u);
}

}  // namespace

// What a conversion holds: its lcms2 context, the context's memory budget
// and first error, and the transform.
struct SrgbConversion::State {
    // Memory the context has and may have, in bytes.
    size_t used = 0;
    size_t limit = 0;
    bool overBudget = false;
    char error[512] = "";
    cmsPluginMemHandler memory{};
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;
    bool plainCmyk = false;  // CMYK without a profile

    ~State()
    {
        if (transform != nullptr) cmsDeleteTransform(transform);
        if (context != nullptr) cmsDeleteContext(context);
    }

    // lcms2's words for what went wrong, or `otherwise`.
    std::string Words(const std::string& otherwise) const
    {
        if (overBudget) return "its ICC profile needs more than the " + std::to_string(limit) + " bytes of memory it may use";
        if (error[0] != '\0') return std::string("lcms2: ") + error;
        return otherwise;
    }
};

namespace {

using State = SrgbConversion::State;

// What precedes each block lcms2 is given: its size and the budget it
// counts against (none for the context's own first blocks, if lcms2 takes
// them before the context knows its state).  16 bytes, so blocks keep
// malloc's alignment.
struct BlockHeader {
    size_t size;
    State* budget;
};
static_assert(sizeof(BlockHeader) == 16);

// The state of the conversion `context` belongs to, or null.
State* StateOf(cmsContext context)
{
    return context != nullptr ? static_cast<State*>(cmsGetContextUserData(context)) : nullptr;
}

// lcms2's allocator: a block of `size` bytes within the context's budget,
// or null (lcms2 then fails the call that needed it).
void* BudgetMalloc(cmsContext context, cmsUInt32Number size)
{
    State* budget = StateOf(context);
    if (budget != nullptr) {
        if (size > budget->limit - budget->used) {
            budget->overBudget = true;
            return nullptr;
        }
        budget->used += size;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (header == nullptr) {
        if (budget != nullptr) budget->used -= size;
        return nullptr;
    }
    header->size = size;
    header->budget = budget;
    return header + 1;
}

// lcms2's deallocator: gives the block's bytes back to its budget.
void BudgetFree(cmsContext, void* block)
{
    if (block == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    if (header->budget != nullptr) header->budget->used -= header->size;
    std::free(header);
}

// lcms2's reallocator, within the budget: a new block with the old one's
// bytes, the old one freed; null (the old one kept) when refused.
void* BudgetRealloc(cmsContext context, void* block, cmsUInt32Number size)
{
    void* moved = BudgetMalloc(context, size);
    if (moved == nullptr || block == nullptr) return moved;
    const BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    std::memcpy(moved, block, std::min<size_t>(header->size, size));
    BudgetFree(context, block);
    return moved;
}

// lcms2's error handler: keeps the first message of the context's conversion.
void KeepLcmsError(cmsContext context, cmsUInt32Number, const char* text)
{
    State* state = StateOf(context);
    if (state != nullptr && state->error[0] == '\0') std::snprintf(state->error, sizeof state->error, "%s", text);
}

// A profile opened in a context, closed when it goes.
struct Profile {
    cmsHPROFILE handle = nullptr;
    ~Profile()
    {
        if (handle != nullptr) cmsCloseProfile(handle);
    }
};

// sRGB's tone curve for gray: the parametric curve of sRGB's definition
// (type 4: a power of 2.4 above a linear toe).
cmsToneCurve* SrgbToneCurve(cmsContext context)
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(context, 4, parameters);
}

}  // namespace

SrgbConversion::SrgbConversion(const std::vector<uint8_t>& profile, PictureColors colors, const std::string& name,
                               size_t page)
    : state_(std::make_unique<State>())
{
    State& state = *state_;
    if (profile.empty()) {
        state.plainCmyk = colors == PictureColors::kCmyk;
        return;
    }
    if (profile.size() > kMaxProfileBytes) {
        ProfileError(name, page, "its ICC profile of " + std::to_string(profile.size()) +
                                     " bytes is too large: the limit is " + std::to_string(kMaxProfileBytes) + " bytes");
    }
    state.limit = kProfileMemoryBase + kProfileMemoryPerByte * profile.size();
    state.memory.base.Magic = cmsPluginMagicNumber;
    state.memory.base.ExpectedVersion = LCMS_VERSION;
    state.memory.base.Type = cmsPluginMemHandlerSig;
    state.memory.MallocPtr = BudgetMalloc;
    state.memory.FreePtr = BudgetFree;
    state.memory.ReallocPtr = BudgetRealloc;
    state.context = cmsCreateContext(&state.memory, &state);
    if (state.context == nullptr) throw std::bad_alloc();
    cmsSetLogErrorHandlerTHR(state.context, KeepLcmsError);

    Profile input;
    input.handle = cmsOpenProfileFromMemTHR(state.context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (input.handle == nullptr) ProfileError(name, page, state.Words("lcms2 cannot read its ICC profile"));
    // Signatures are taken as numbers: a profile may hold any four bytes
    // there, which are no value of lcms2's enumerations.
    const auto kind = static_cast<uint32_t>(cmsGetDeviceClass(input.handle));
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass) {
        const char* what = kind == cmsSigLinkClass ? "a device link" : kind == cmsSigAbstractClass ? "an abstract profile" : "a named colour list";
        ProfileError(name, page, std::string("its ICC profile is ") + what + ", not a description of the picture's colours");
    }
    const auto space = static_cast<uint32_t>(cmsGetColorSpace(input.handle));
    if (space != SpaceOf(colors)) {
        ProfileError(name, page, "its ICC profile describes " + ColorsWord(space) + " colours, but the picture holds " +
                                     ColorsWord(SpaceOf(colors)) + " samples");
    }

    Profile output;
    cmsUInt32Number inputFormat = TYPE_RGB_16;
    cmsUInt32Number outputFormat = TYPE_RGB_16;
    if (colors == PictureColors::kGray) {
        // Gray stays one channel: gray on sRGB's tone curve, white at D65
        // like sRGB's.
        cmsToneCurve* curve = SrgbToneCurve(state.context);
        cmsCIExyY white{0.3127, 0.3290, 1.0};
        if (curve != nullptr) output.handle = cmsCreateGrayProfileTHR(state.context, &white, curve);
        if (curve != nullptr) cmsFreeToneCurve(curve);
        inputFormat = TYPE_GRAY_16;
        outputFormat = TYPE_GRAY_16;
    } else {
        output.handle = cmsCreate_sRGBProfileTHR(state.context);
        if (colors == PictureColors::kCmyk) inputFormat = TYPE_CMYK_8;
    }
    if (output.handle == nullptr) ProfileError(name, page, state.Words("lcms2 cannot make the sRGB profile"));
    state.transform = cmsCreateTransformTHR(state.context, input.handle, inputFormat, output.handle, outputFormat,
                                            INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
    if (state.transform == nullptr) ProfileError(name, page, state.Words("lcms2 cannot convert through its ICC profile"));
}

SrgbConversion::~SrgbConversion() = default;

bool SrgbConversion::Tagged() const
{
    return state_->transform != nullptr;
}

void SrgbConversion::Convert(uint16_t* samples, size_t pixels) const
{
    if (state_->transform == nullptr) return;
    // lcms2 converts in place when both sides have the same layout.
    const size_t channels = static_cast<size_t>(T_CHANNELS(cmsGetTransformInputFormat(state_->transform)));
    for (size_t done = 0; done < pixels; done += kPixelsPerCall) {
        const size_t count = std::min(kPixelsPerCall, pixels - done);
        uint16_t* at = samples + done * channels;
        cmsDoTransform(state_->transform, at, at, static_cast<cmsUInt32Number>(count));
    }
}

void SrgbConversion::CmykToRgb(const uint8_t* cmyk, size_t pixels, uint16_t* rgb) const
{
    if (state_->transform != nullptr) {
        for (size_t done = 0; done < pixels; done += kPixelsPerCall) {
            const size_t count = std::min(kPixelsPerCall, pixels - done);
            cmsDoTransform(state_->transform, cmyk + 4 * done, rgb + 3 * done, static_cast<cmsUInt32Number>(count));
        }
        return;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* ink = cmyk + 4 * i;
        const uint32_t paper = 255u - ink[3];
        for (size_t c = 0; c < 3; ++c) rgb[3 * i + c] = ScaleProduct((255u - ink[c]) * paper);
    }
}

void ConvertToSrgb(const std::vector<uint8_t>& profile, Image* image, const std::string& name, size_t page)
{
    if (profile.empty()) return;
    const SrgbConversion conversion(profile, image->channels == 1 ? PictureColors::kGray : PictureColors::kRgb, name, page);
    const size_t width = static_cast<size_t>(image->width);
    const size_t stride = width * static_cast<size_t>(image->channels);
    for (size_t y = 0; y < static_cast<size_t>(image->height); ++y) conversion.Convert(image->samples.data() + y * stride, width);
}

}  // namespace rasterout::host
