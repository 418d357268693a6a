// The printer's command sequences.  Every command is 1B 28, a letter, a
// 16-bit little-endian parameter length and the parameters; the form feed is
// the single byte 0C.  Each sequence is written into a command chunk of its
// own and listed as one entry.
#ifndef RASTEROUT_STREAM_COMMANDS_H
#define RASTEROUT_STREAM_COMMANDS_H

#include <cstdint>

#include "context/output_context.h"
#include "context/stream_constants.h"

namespace rasterout {

inline constexpr int32_t kPageHeaderBytes = 12;
inline constexpr int32_t kSkipCommandBytes = 7;
inline constexpr uint8_t kFormFeed = 0x0C;

// What one producing call lists.  A call runs its listing steps twice over
// the same code: first counting, to check the entry array's limit and to
// reserve the command chunks before anything changes, then writing.  So the
// count cannot differ from what is listed.
struct Listing {
    OutputContext* context;
    bool writing;         // false: count only, change nothing
    int32_t entries;      // entries listed so far (or that would be)
    int32_t commands;     // command chunks filled so far (or that would be)
    int64_t pendingSkip;  // the context's pending skip as the steps leave it
    int16_t planeSet;     // the listed plane selection as the steps leave it
    int16_t status;       // OUTPUT_OK, or why a writing step could not list
};

// A listing of the context's current list, counting or writing, that starts
// from the context's pending skip and plane selection.
Listing StartListing(OutputContext* context, bool writing);

// True when a counted listing fits the entry array.
bool ListingFits(const Listing& plan);

// Ends a writing listing: stores the pending skip and plane selection the
// steps left in the context and returns the listing's status.
int16_t FinishListing(const Listing& listing);

// Lists a chunk's bytes as one entry.
void ListChunk(Listing& listing, const BufferChunk* chunk);

// Writes one raster-skip command for 1 to 32,767 blocks at `destination` and
// returns 7; writes nothing and returns 0 for a count of 0 or less.
int16_t WriteSkip(int16_t count, uint8_t* destination);

// Writes the 12-byte page header (I and J commands) for `linesPerBlock`.
void WritePageHeader(int16_t linesPerBlock, uint8_t* destination);

// Returns the plane-selection sequence of `code` (1 to 4; code 4 by color
// mode) and its length, or null for a code that selects nothing.
const uint8_t* PlaneSelectionSequence(int16_t code, int16_t colorMode, int32_t* length);

// Writes `length` bytes into the next free command chunk and lists it.
// The caller has reserved the chunks the counting run found; should none be
// free after all, the listing's status becomes OUTPUT_NO_MEMORY.
void ListCommand(Listing& listing, const uint8_t* bytes, int32_t length);

// Lists the page header for the context's lines per block (8 before any
// page setup) and points the list's entryArrayCopy at the entry array.
void ListPageHeader(Listing& listing);

// Lists the skip commands for `blocks` blank blocks (none for 0 or less).
void ListSkip(Listing& listing, int64_t blocks);

}  // namespace rasterout

#endif
