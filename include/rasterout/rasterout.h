/*
 * rasterout.h - the output module of an inkjet printer driver.
 *
 * A host rendering pipeline loads the library and drives one job per
 * context, one raster line at a time.  The module turns the halftoned ink
 * planes of each line into the printer's raster command stream and hands the
 * bytes back as gather lists (OutputList) that point into its own buffers.
 * The module does no input or output of its own.
 *
 * Call order of one job (anything else is refused with OUTPUT_REFUSED and
 * changes nothing):
 *
 *   OutputOpen(&slot)
 *   OutputInitTwo(&slot, settings, OUTPUT_SETTINGS_SIZE)      once per job
 *   for each page:
 *     OutputInitPart(&slot, settings)
 *     for each raster line, in increasing line order:
 *       OutputProduceTwo(&slot, &line, &list)
 *       send list->entryArray[0 .. list->count-1] to the printer, in order
 *       OutputComplete(&slot)
 *     OutputFlush(&slot, &list)        (normal job)
 *       or OutputFormFeed(&slot, &list, pageLines)   (continuous job)
 *     send the list, then OutputComplete(&slot)
 *   continuous job only: OutputFlush(&slot, &list), send, OutputComplete
 *   OutputClose(&slot)
 *
 * The bytes a list points to stay valid and unchanged until the next
 * OutputComplete or OutputClose of the same context.  One thread drives a
 * context at a time; different contexts may run on different threads.
 */
#ifndef RASTEROUT_RASTEROUT_H
#define RASTEROUT_RASTEROUT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define RASTEROUT_API
#elif defined(__GNUC__)
#define RASTEROUT_API __attribute__((visibility("default")))
#else
#define RASTEROUT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the int16 exports. */
#define OUTPUT_OK 0
#define OUTPUT_WRONG_STATE (-1)     /* settings given twice, or a form feed in a normal job */
#define OUTPUT_NO_MEMORY (-108)     /* an allocation failed; nothing changed */
#define OUTPUT_BAD_ARGUMENT (-128)  /* no context, bad argument, unprintable settings */
#define OUTPUT_REFUSED (-256)       /* call out of order; nothing changed */

/* Results of OutputOpen (int32). */
#define OUTPUT_OPEN_OK 262
#define OUTPUT_OPEN_FAILED ((int32_t)0xFFFF8106)

/* The host's settings record: OUTPUT_SETTINGS_SIZE bytes holding
 * little-endian int16 fields at these byte offsets.  Every other byte is
 * ignored. */
#define OUTPUT_SETTINGS_SIZE 389
#define OUTPUT_SETTINGS_MEDIA_CODE 2
#define OUTPUT_SETTINGS_RESERVED_CODE 14
#define OUTPUT_SETTINGS_MONOCHROME 16
#define OUTPUT_SETTINGS_RESOLUTION 18  /* 300: 8 lines a block, 600: 16, else 1 */
#define OUTPUT_SETTINGS_CONTINUOUS 26  /* 1: continuous job (form feeds between pages) */
#define OUTPUT_SETTINGS_QUALITY_CODE 94
#define OUTPUT_SETTINGS_ALT_BLACK 106
#define OUTPUT_SETTINGS_BLACK_MIX 108
#define OUTPUT_SETTINGS_WIDTH 128      /* line width in pixels, 1 to 32767 */

/* Most planes a host ever supplies for one line (color mode 6). */
#define OUTPUT_MAX_INPUT_PLANES 6

/* One plane's share of a raster line.  Pixels are packed first pixel in the
 * most significant bits; pixel p of a plane of b bits per pixel lies in byte
 * p * b / 8.  The valid pixels are start .. end - endBlank - 1, and pixels
 * must cover bytes 0 .. (end - endBlank - 1) * b / 8.  A plane with null
 * pixels, or with start == end, has no ink on the line and is not read.
 * Pixels outside the valid span never reach the printer.  In color mode 7
 * the module rewrites the host's bytes of the line in place (it clears the
 * bytes before start and the edge pixels outside the inked span). */
typedef struct PlaneLine {
    uint8_t* pixels;   /* byte 0 of the plane's line, or null */
    int16_t end;       /* one past the last pixel of the span */
    int16_t start;     /* first pixel of the span */
    int16_t endBlank;  /* pixels at the end of the span that carry nothing */
} PlaneLine;

/* One raster line: the line number within the page (counted from 0, strictly
 * increasing within a page) and one PlaneLine per input plane of the job's
 * color mode, in plane order.  Only the input planes are read, so a host may
 * pass a shorter record that holds just those. */
typedef struct RasterLine {
    int32_t line;
    PlaneLine planes[OUTPUT_MAX_INPUT_PLANES];
} RasterLine;

/* One gather entry: send length bytes from data. */
typedef struct OutputEntry {
    uint8_t* data;
    uint16_t length;
} OutputEntry;

/* The list a producing call returns; the printer stream is the concatenation
 * of entryArray[0 .. count-1]. */
typedef struct OutputList {
    int16_t count;
    OutputEntry* entryArrayCopy;
    OutputEntry* entryArray;
} OutputList;

/* Creates a context and stores it in *slot.  Returns OUTPUT_OPEN_OK, or
 * OUTPUT_OPEN_FAILED with *slot null (null slot or no memory). */
RASTEROUT_API int32_t OutputOpen(void** slot);

/* Inert; always returns OUTPUT_BAD_ARGUMENT. */
RASTEROUT_API int32_t OutputInit(void);

/* Releases the context in *slot and everything it owns, in any state, and
 * stores null in *slot.  Does nothing when slot or *slot is null. */
RASTEROUT_API void OutputClose(void** slot);

/* Takes the job's settings record (size must be OUTPUT_SETTINGS_SIZE) once
 * per context.  Returns 0; OUTPUT_WRONG_STATE when settings were already
 * taken; OUTPUT_BAD_ARGUMENT for a null record, a wrong size, a width below 1
 * or settings that select no printable color mode (a corrected retry then
 * succeeds). */
RASTEROUT_API int16_t OutputInitTwo(void** slot, const void* settings, int16_t size);

/* Sets up a page from a settings record (its ink options and resolution are
 * read).  Returns 0; OUTPUT_BAD_ARGUMENT for a null record, an unprintable
 * combination, a width whose worst-case raster block would not fit the
 * module's block buffers, or (in a continuous job) a color mode other than
 * the first page's; OUTPUT_NO_MEMORY when buffers cannot be allocated;
 * OUTPUT_REFUSED out of order.  A failed call changes nothing. */
RASTEROUT_API int16_t OutputInitPart(void** slot, const void* settings);

/* A producing call without a line: only passes through the call order.  Its
 * OutputComplete changes no buffer. */
RASTEROUT_API int16_t OutputProduce(void** slot);

/* Takes one raster line and stores the list of bytes to send in *out.
 * Returns 0; OUTPUT_BAD_ARGUMENT for null arguments, a plane descriptor
 * outside 0 <= start <= end - endBlank, end <= width, a negative line number
 * or one not above the last line of the page, or a call whose list would pass
 * 126 entries or whose pending raster skip would pass 3,800,972 blocks;
 * OUTPUT_NO_MEMORY when a command buffer cannot be allocated; OUTPUT_REFUSED
 * out of order.  A refused call changes nothing, *out included. */
RASTEROUT_API int16_t OutputProduceTwo(void** slot, RasterLine* line, OutputList** out);

/* Acknowledges that every byte of the last list was sent; recycles buffers. */
RASTEROUT_API int16_t OutputComplete(void** slot);

/* Ends the page (normal job) or the job (continuous job) and stores the
 * list of bytes to send in *out. */
RASTEROUT_API int16_t OutputFlush(void** slot, OutputList** out);

/* Page break of a continuous job: lists the page header and the open block
 * when it lies within pageLines (at least 1).  OUTPUT_WRONG_STATE in a
 * normal job. */
RASTEROUT_API int16_t OutputFormFeed(void** slot, OutputList** out, int32_t pageLines);

#ifdef __cplusplus
}
#endif

/* The records the host shares must keep the natural 64-bit layout. */
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(OutputList) == 24, "OutputList layout");
static_assert(offsetof(OutputList, count) == 0, "OutputList layout");
static_assert(offsetof(OutputList, entryArrayCopy) == 8, "OutputList layout");
static_assert(offsetof(OutputList, entryArray) == 16, "OutputList layout");
static_assert(sizeof(OutputEntry) == 16, "OutputEntry layout");
static_assert(offsetof(OutputEntry, data) == 0, "OutputEntry layout");
static_assert(offsetof(OutputEntry, length) == 8, "OutputEntry layout");
static_assert(sizeof(PlaneLine) == 16, "PlaneLine layout");
static_assert(offsetof(PlaneLine, pixels) == 0, "PlaneLine layout");
static_assert(offsetof(PlaneLine, end) == 8, "PlaneLine layout");
static_assert(offsetof(PlaneLine, start) == 10, "PlaneLine layout");
static_assert(offsetof(PlaneLine, endBlank) == 12, "PlaneLine layout");
static_assert(offsetof(RasterLine, line) == 0, "RasterLine layout");
static_assert(offsetof(RasterLine, planes) == 8, "RasterLine layout");
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
_Static_assert(sizeof(OutputList) == 24, "OutputList layout");
_Static_assert(offsetof(OutputList, entryArray) == 16, "OutputList layout");
_Static_assert(sizeof(OutputEntry) == 16, "OutputEntry layout");
_Static_assert(sizeof(PlaneLine) == 16, "PlaneLine layout");
_Static_assert(offsetof(RasterLine, planes) == 8, "RasterLine layout");
#endif

#endif /* RASTEROUT_RASTEROUT_H */
