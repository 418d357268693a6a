// Error-diffusion halftoning of ink planes, in integers, straight into the
// planes' packed lines.
#ifndef RASTEROUT_TOOLS_HALFTONER_H
#define RASTEROUT_TOOLS_HALFTONER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ink_conversion.h"

namespace rasterout::host {

// Units of error in one level step: the halftoner's integer scale.
inline constexpr int32_t kLevelStep = 2048;

// A plane's amount (0 .. kInkFull) in error units for a plane of `levels`
// levels: amount x (levels - 1) x kLevelStep / kInkFull, rounded through a
// 16-bit factor, so that whole levels' amounts land exactly on multiples
// of kLevelStep.  An amount that scales to 0 or to the top level prints as
// paper white or full ink.
int32_t ScaleAmount(int32_t amount, int levels);

// The error from above that a fresh start (see Halftoner) hands pixel x of
// line `line` of plane `plane`, whose scaled amount is `scaled`, when the
// neighbours' shares `shares` reached its position.
int32_t FreshStartError(int32_t x, int32_t line, int plane, int32_t scaled, int32_t shares);

// The levels of a plane and how its line is packed.
struct PlaneDepth {
    int levels = 2;  // 2 .. 2^bits
    int bits = 1;    // 1, 2 or 4 bits a pixel
};

// Serpentine Floyd-Steinberg error diffusion of up to kLanes planes of a
// line at once, one line at a time, each plane to levels 0 .. levels-1
// written packed at its bits per pixel.  The planes share nothing but the
// work: each is diffused exactly as it would be alone, so how planes are
// grouped changes no output.
//
// Amounts run from 0 to kInkFull and are scaled by ScaleAmount; the error
// is kept in the same integer units.  A pixel prints the level nearest to
// its amount plus the error reaching it, and passes on the difference:
// 7/16 to the next pixel, 3/16, 5/16 and the remainder (about 1/16) to the
// pixels behind, below and ahead in the next line, the shares rounded down
// so that no error is lost or made up and the mean tone is the amount.  At
// the two edges of a line the shares for the pixel beyond (7/16 and the
// remainder, or 3/16) go to the edge pixel's position in the next line.
//
// Paper white and full ink stay exact and pass no error on, so blank areas
// stay blank and solid areas solid.  Where error diffusion starts afresh
// (the top of a page, and below any pixel that was white, full ink or
// outside the span) a pixel takes FreshStartError, the error a settled
// diffusion would hold there with a deterministic noise, so highlights and
// shadows get their first dots at once rather than after a band of rows;
// the noise depends on the pixel's column and line and the plane's number,
// never on time or threads.  The pixels of a line outside its span cost
// nothing, and runs of white and full ink little.
class Halftoner {
public:
    // Planes diffused together, one a lane of the processor's vector registers.
    static constexpr int kLanes = 4;

    // Prepares `depths` (1 .. kLanes planes) of `width` pixels; their
    // numbers in the job are firstPlane, firstPlane + 1, ... (for the noise).
    Halftoner(int32_t width, const std::vector<PlaneDepth>& depths, int firstPlane);

    // Starts a new page.
    void Reset();

    // The next-line error of a diffusion, four planes a position.
    using Errors = int32_t __attribute__((vector_size(16)));
    // Eight pixels' levels of four planes, four bits a level, first pixel highest.
    using Nibbles = uint32_t __attribute__((vector_size(16)));

    // A line's levels as halftoned, before they are packed plane by plane.
    struct Levels {
        std::vector<Nibbles> groups;  // pixels 8g .. 8g+7 in entry g
        int32_t first = 0;            // the pixels halftoned; all others are 0
        int32_t end = 0;
        bool inked[kLanes] = {};      // a plane has a level other than 0
    };

    // Levels of the right size for Line.
    Levels MakeLevels() const;

    // Halftones the next line.  amounts[i] holds plane i's amounts (0 ..
    // kInkFull); pixels outside first .. end-1 must be paper white on every
    // plane and are not read.  Fills `levels`.
    void Line(const uint16_t* const* amounts, int32_t first, int32_t end, Levels* levels);

    // Writes plane `plane` of `levels` into `packed`, PackedBytes(width,
    // bits) bytes at the plane's depth.  Reads nothing Line changes, so it
    // may run beside Line on another thread.
    void Pack(const Levels& levels, int plane, uint8_t* packed) const;

    // Line, then Pack for every plane that has ink; sets inked[i] and leaves
    // the bytes of a plane without ink unwritten.
    void Line(const uint16_t* const* amounts, int32_t first, int32_t end, uint8_t* const* packed, bool* inked);

    // Planes of the group.
    int Planes() const { return static_cast<int>(depths_.size()); }
    // Width of the lines.
    int32_t Width() const { return width_; }

private:
    // Marks buffer positions from .. to-1 of the next line's error as fresh starts.
    void MarkFresh(int32_t from, int32_t to);

    int32_t width_;
    std::vector<PlaneDepth> depths_;
    int firstPlane_;
    int32_t line_ = 0;
    bool leftToRight_ = true;
    // Error reaching the current and the next line, position x at index
    // x + 1.  Outside its span [lo, hi) a buffer holds fresh starts.
    std::vector<Errors> errors_;
    std::vector<Errors> nextErrors_;
    int32_t errorsLo_ = 0;
    int32_t errorsHi_ = 0;
    int32_t nextLo_ = 0;
    int32_t nextHi_ = 0;
    Levels levels_;                 // the packing Line's levels
    std::vector<uint16_t> blank_;   // the amounts of a lane without a plane
};

}  // namespace rasterout::host

#endif
