// The per-job record and the records it is built from.  Everything the module
// keeps between calls hangs from one OutputContext; there is no other state.
#ifndef RASTEROUT_CONTEXT_OUTPUT_CONTEXT_H
#define RASTEROUT_CONTEXT_OUTPUT_CONTEXT_H

#include <cstdint>

#include "rasterout/rasterout.h"

namespace rasterout {

inline constexpr int kPlaneSlots = 16;          // plane slots of a context; at most 8 are used
inline constexpr int kEntryCount = 126;         // entries of the one entry array of a context
inline constexpr int32_t kCommandChunkBytes = 80;
inline constexpr int32_t kBlockBytes = 62464;   // block and carry buffers, header included
inline constexpr int32_t kBlockHeaderBytes = 5; // 1B 28 46 lo hi
inline constexpr int32_t kMaxBlockPayload = kBlockBytes - kBlockHeaderBytes;
inline constexpr int32_t kMaxSkipPerCommand = 32767;
// Largest number of blank blocks a page may hold back: with it, the skip
// commands of any one call still leave room for a page header, a plane
// selection and eight plane blocks in the entry array.
inline constexpr int32_t kMaxPendingSkip = 116 * kMaxSkipPerCommand;

// One buffer of a chain.  Between calls only savedLength survives; start and
// cursor are re-derived from storage by ChunkChainRewind.
struct BufferChunk {
    uint8_t* start;
    BufferChunk* next;
    uint8_t* cursor;
    int32_t capacity;
    uint8_t* storage;
    BufferChunk* link;
    int32_t savedLength;
};

// Position and ink range of one plane's line.
struct LineState {
    int32_t firstByte;    // first non-zero byte, 0 for a blank line
    int32_t lastByte;     // last non-zero byte, 0 for a blank line
    int16_t lineInBlock;  // line mod linesPerBlock; -1 in previous: open block empty
    int32_t line;
    int32_t block;        // line / linesPerBlock
    int16_t inkFlag;      // kBlankLine or kInkedLine
};

inline constexpr int16_t kBlankLine = 1;
inline constexpr int16_t kInkedLine = -2;

struct PlaneState {
    BufferChunk block;    // the open raster block of the plane
    LineState previous;   // last line placed into the open block
    LineState current;    // the line being taken in
    int16_t pixelShift;   // log2 of pixels per byte of the host's data
    int16_t outputShift;  // the same for an output plane of color mode 7, else 0
    int16_t ternary;      // nonzero: 2-bit pixels of three levels, packed five to a byte
};

struct CallState {
    int16_t state;
    int16_t variant;
};

// What the last producing call did; OutputComplete acts on it.
enum LastAction : int16_t {
    kActionNone = 0,
    kActionAppend = 1,       // line joined the open block
    kActionFirstLate = 2,    // first line of the page, in a block after block 0
    kActionNewBlock = 3,     // line began a later block; the old one was listed
    kActionFlush = 4,
    kActionFormFeed = 5,
};

struct OutputContext {
    OutputList* list;
    OutputList* currentList;
    int16_t ringSize;                  // 0 until the first full page setup, then 1
    PlaneState planes[kPlaneSlots];
    BufferChunk carry[kPlaneSlots];    // first lines of a new block while the old one is listed
    BufferChunk commands;              // command sequences, one chunk each
    PlaneLine views[kPlaneSlots];      // the line being processed, per plane
    int16_t linesPerBlock;
    int16_t lastAction;
    int16_t headerState;               // 2 once the page header went out on this page
    int16_t planeSet;                  // plane-selection code last listed on this page
    int16_t continuousMode;
    int32_t pageLines;
    int32_t pendingSkip;               // blank blocks not yet sent as a raster skip
    int16_t colorMode;
    int16_t outputPlanes;
    int16_t inputPlanes;
    int16_t qualityCode;
    int16_t mediaCode;
    int16_t reservedCode;
    int16_t width;
    int16_t resolution;
    CallState* callState;
    uint8_t* lineBuffers[kPlaneSlots]; // bytes per line + 1, per output plane
    OutputEntry* entries;              // kEntryCount entries shared by every list
    // Bookkeeping of this implementation, after the shared fields.
    int32_t lastLineTaken;             // last line number taken on this page, -1 before
    int16_t bareProduce;               // 1 after OutputProduce: its completion recycles nothing
    int16_t simdPath;                  // code path of the hot loops (SimdPath), fixed when the context opens
};

inline constexpr int16_t kHeaderListed = 2;

}  // namespace rasterout

#endif
