// A small, literal model of what the output module shows its host: the status
// code of every export, the entries of every output list with their exact
// bytes, and the rewriting of the host's pixel bytes in color mode 7.  It is
// written for clarity, one byte at a time, and shares no code with the module,
// so that the differential test can hold the two against each other.
#ifndef RASTEROUT_TESTS_MODEL_STREAM_MODEL_H
#define RASTEROUT_TESTS_MODEL_STREAM_MODEL_H

#include <array>
#include <cstdint>
#include <vector>

namespace rasterout_model {

using Bytes = std::vector<uint8_t>;

// Status codes of the int16 exports and of OutputOpen.
inline constexpr int kOk = 0;
inline constexpr int kWrongState = -1;
inline constexpr int kBadArgument = -128;
inline constexpr int kRefused = -256;
inline constexpr int32_t kOpenOk = 262;
inline constexpr int32_t kOpenFailed = static_cast<int32_t>(0xFFFF8106u);

inline constexpr int kSettingsSize = 389;
inline constexpr int kMaxEntries = 126;
inline constexpr int32_t kSkipPerCommand = 32767;
// The most blank blocks a page may hold back: 116 skip commands, a page
// header, a plane selection and eight plane blocks fill the 126 entries.
inline constexpr int64_t kPendingSkipCap = 116LL * kSkipPerCommand;
inline constexpr int kMaxBlockPayload = 62464 - 5;

// The fields of the host's settings record that the module reads.
struct JobSettings {
    int16_t mediaCode = 0;
    int16_t reservedCode = 0;
    int16_t monochrome = 0;
    int16_t resolution = 300;
    int16_t continuous = 0;
    int16_t qualityCode = 15;
    int16_t altBlack = 0;
    int16_t blackMix = 0;
    int16_t width = 0;
};

// Lays the settings out as the 389-byte little-endian record; the other
// bytes are filled with `filler` so that a reader of unknown offsets shows.
Bytes SettingsRecord(const JobSettings& settings, uint8_t filler = 0);

// The planes and pixel depths that a set of ink options selects.
struct ModeInfo {
    int colorMode = 0;                // 0 means not printable
    int inputPlanes = 0;
    int outputPlanes = 0;
    std::array<int, 8> shift{};       // per input plane: 3, 2 or 1 (1, 2, 4 bits)
    std::array<bool, 8> ternary{};    // per input plane: three levels, five to a byte
    int kPlane = -1;                  // plane of letter K, or -1
    int smallKPlane = -1;             // plane of letter k, or -1
};

// Chooses the color mode and the per-plane depths from the four settings.
ModeInfo SelectMode(int16_t qualityCode, int16_t mediaCode, int16_t monochrome, int16_t altBlack,
                    int16_t blackMix);

// Bits per pixel of output plane p of a mode (after the split in mode 7).
int OutputShift(const ModeInfo& mode, int plane);

// Largest bytes per line over a mode's output planes.
int MaxBytesPerLine(const ModeInfo& mode, int width);

// Whether the worst-case raster block of a page fits the module's buffers.
bool BlockRoomFits(const ModeInfo& mode, int width, int linesPerBlock);

// Run-length codes for `count` bytes, the byte-at-a-time reference coder.
Bytes PackRuns(const uint8_t* source, int count);

// One plane's line as it goes into a raster block: the bytes to code and
// the first and last byte that hold ink.
struct CodedInput {
    Bytes bytes;
    bool ink = false;
    int firstByte = 0;
    int lastByte = 0;
};

// The coded line inside a block: leading zero codes, runs, line end.
Bytes EncodeLine(const CodedInput& line);

// One plane of a host line as the model sees it.
struct PlaneData {
    bool hasPixels = false;  // false stands for a null pixel pointer
    Bytes pixels;
    int16_t end = 0;
    int16_t start = 0;
    int16_t endBlank = 0;
};

// Whether a plane carries data at all (non-null pixels and a non-empty span).
bool HasData(const PlaneData& plane);

// The line of a plane in a mode other than 7: pixels outside the valid span
// count as zero, three-level planes are packed five pixels to a byte.
CodedInput TakePlane(const PlaneData& plane, int shift, bool ternary);

// Color mode 7: rewrites the four input planes' bytes as the module does and
// returns the eight output lines.
std::array<CodedInput, 8> SplitEightPlanes(std::vector<PlaneData>& planes);

// One raster line of the host.
struct LineData {
    int32_t line = 0;
    std::vector<PlaneData> planes;  // one per input plane of the job
};

// What a producing call gave back: status and, on success, the entries.
struct CallResult {
    int status = kOk;
    std::vector<Bytes> entries;
};

// One output plane's open block, carry and line positions.
struct PlaneModel {
    Bytes block;  // payload of the open block (without its 5-byte header)
    Bytes carry;  // payload of the next block's first lines
    int previousLineInBlock = -1;
    int64_t previousBlock = 0;
    int currentLineInBlock = -1;
    int64_t currentBlock = 0;
};

// The model of one context, from OutputOpen to OutputClose.
struct StreamModel {
    bool open = false;
    int state = 0;
    int variant = 0;

    // Job settings kept by OutputInitTwo.
    int16_t qualityCode = 0;
    int16_t mediaCode = 0;
    int16_t width = 0;
    int continuousMode = 0;

    // Page setup.
    ModeInfo mode;
    int ringSize = 0;
    int linesPerBlock = 0;
    std::array<PlaneModel, 8> planes{};

    // Per page stream state.
    int lastAction = 0;
    bool lastWasBareProduce = false;  // the last producing call carried no line
    int headerState = 0;
    int planeSet = 0;
    int64_t pendingSkip = 0;
    int64_t lastLine = -1;            // -1: no line taken on this page yet
    int32_t pageLines = 0;
    bool formFeedEmitted = false;

    // OutputOpen; a null slot pointer fails and leaves the model closed.
    int32_t Open(bool nullSlot);
    // OutputClose: the context is gone and every later call answers -128.
    void Close();
    // OutputInitTwo with a settings record (null allowed) and its size.
    int InitTwo(const uint8_t* record, int16_t size);
    // OutputInitPart with a page record (null allowed).
    int InitPart(const uint8_t* record);
    // OutputProduceTwo; in color mode 7 the line's pixel bytes are rewritten.
    CallResult ProduceTwo(LineData* line, bool nullOut);
    // OutputProduce, the producing call that carries no line.
    int Produce();
    // OutputComplete: the host has sent the last list.
    int Complete();
    // OutputFlush: the end of a page, or of a continuous job.
    CallResult Flush(bool nullOut);
    // OutputFormFeed: the page break of a continuous job.
    CallResult FormFeed(bool nullOut, int32_t pageLinesArgument);

    // True when a line with this number would land in the narrow band where
    // counting the call's entries exactly or by the worst case decides
    // differently; both ways are allowed, so random jobs stay out of it.
    bool EntryLimitAmbiguous(int32_t line) const;

    // Whether the call-order state admits an operation: 0, or the refusal code.
    int Check(int operation) const;
    // Moves the call-order state on after an admitted operation.
    void Advance(int operation);

  private:
    // Empties every block and carry and puts the line positions before line 0.
    void ResetLineStates();
    // Fills every plane's open block with blank lines up to its full length.
    void PadOpenBlocks();
    // Plane-selection code the open block will get once it is padded.
    int FinishedBlockCode() const;
    // Lists a padded open block with its pending skip and plane selection.
    void EmitBlock(std::vector<Bytes>& entries);
    // The 12-byte page header for this page's lines per block.
    Bytes PageHeader() const;
    // Entries a line beginning `block` lists, counted exactly.
    int ExactEntries(int64_t block) const;
    // Entries a line beginning `block` may list at most.
    int WorstEntries(int64_t block) const;
};

// Page header: I command, then J command with the lines per block.
Bytes HeaderBytes(int linesPerBlock);
// One raster-skip command of 1 to 32,767 blocks, count high byte first.
Bytes SkipBytes(int count);
// The skip commands for any number of blocks, 32,767 at most each.
std::vector<Bytes> SkipCommands(int64_t blocks);
// The plane-selection command of a code (and, for code 4, of the mode).
Bytes PlaneSelectBytes(int code, int colorMode);
// A raster block: header with the little-endian payload length, then payload.
Bytes BlockBytes(const Bytes& payload);

}  // namespace rasterout_model

#endif  // RASTEROUT_TESTS_MODEL_STREAM_MODEL_H
