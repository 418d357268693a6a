// Drives the module through its exports and the model side by side with the
// same random jobs, and compares every status code, every listed entry byte
// for byte, and the host's pixel bytes after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/heap_testing.h"
#include "rasterout/rasterout.h"
#include "stream_model.h"

namespace {

namespace rm = rasterout_model;
using rm::Bytes;

constexpr int kSeedsPerShard = 40;
constexpr int kShards = 8;
constexpr int kFullBlockJobs = 12;
constexpr int kMaxWidth = 32767;

// Hex of at most `limit` bytes, with the total size when cut.
std::string HexDump(const uint8_t* data, size_t size, size_t limit = 40) {
    std::ostringstream text;
    static const char* digits = "0123456789ABCDEF";
    for (size_t i = 0; i < size && i < limit; ++i) {
        text << (i ? " " : "") << digits[data[i] >> 4] << digits[data[i] & 15];
    }
    if (size > limit) text << " ... (" << size << " bytes)";
    return text.str();
}

// Hex of a whole byte string, cut as above.
std::string HexDump(const Bytes& bytes, size_t limit = 40) { return HexDump(bytes.data(), bytes.size(), limit); }

// The random source of one job.
class Random {
  public:
    // Seeds the generator; the same seed always gives the same job.
    explicit Random(uint64_t seed) : engine_(seed * 0x9E3779B97F4A7C15ull + 12345) {}
    // A uniform integer from lo to hi, both included.
    int64_t Between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(engine_); }
    // True with probability p.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_) < p; }
    // A random byte.
    uint8_t Byte() { return static_cast<uint8_t>(Between(0, 255)); }
    // One element of a list.
    template <class T>
    const T& Pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(Between(0, static_cast<int64_t>(items.size()) - 1))];
    }

  private:
    std::mt19937_64 engine_;
};

// The ink options of one settings record.
struct InkOptions {
    int16_t quality;
    int16_t media;
    int16_t monochrome;
    int16_t altBlack;
    int16_t blackMix;
};

// Every option set worth trying, grouped by color mode and then by the
// layout of plane depths it gives, so that each layout is drawn as often.
const std::map<int, std::vector<std::vector<InkOptions>>>& OptionsByMode() {
    static const auto table = [] {
        std::map<int, std::map<std::string, std::vector<InkOptions>>> grouped;
        const int16_t qualities[] = {0, 5, 10, 15, 20, 7};
        const int16_t medias[] = {0, 7, 8, 27, 18, 15, 22, 24, 16, 28, 42, 31, 32, 36, 51, 50, 53, 54, 56, 99, -3};
        for (int16_t q : qualities) {
            for (int16_t m : medias) {
                for (int16_t mono = 0; mono <= 2; ++mono) {
                    for (int16_t alt = 0; alt <= 2; ++alt) {
                        for (int16_t mix = 0; mix <= 3; ++mix) {
                            const rm::ModeInfo info = rm::SelectMode(q, m, mono, alt, mix);
                            std::string layout;
                            for (int p = 0; p < info.inputPlanes; ++p) {
                                layout += std::to_string(info.shift[p]) + (info.ternary[p] ? "t" : "") + ",";
                            }
                            grouped[info.colorMode][layout].push_back({q, m, mono, alt, mix});
                        }
                    }
                }
            }
        }
        std::map<int, std::vector<std::vector<InkOptions>>> out;
        for (auto& [mode, layouts] : grouped) {
            for (auto& [layout, options] : layouts) out[mode].push_back(options);
        }
        return out;
    }();
    return table;
}

// Replaces pixel p of a line with a value.
void SetPixel(Bytes& bytes, int p, int shift, int value) {
    const int bits = 8 >> shift;
    const int at = 8 - bits * ((p & ((1 << shift) - 1)) + 1);
    const int mask = ((1 << bits) - 1) << at;
    bytes[p >> shift] = static_cast<uint8_t>((bytes[p >> shift] & ~mask) | ((value << at) & mask));
}

// One random job run through the module and the model at once.
class Job {
  public:
    // Prepares a job for one seed; a full job fills whole blocks with wide,
    // dense lines, as close to the block buffers' size as setup allows.
    Job(uint64_t seed, bool full) : rng_(seed), seed_(seed), full_(full) {}

    // Runs the whole job; returns false after the first disagreement.
    bool Run();

  private:
    // Settings of the job and of its pages.
    struct Plan {
        InkOptions ink{};
        int colorMode = 0;
        int16_t width = 1;
        int16_t resolution = 300;
        bool continuous = false;
    };

    // Each export on both sides; the module's answer is compared at once.
    void OpenBoth();
    // Closes both contexts; the slot must come back empty.
    void CloseBoth();
    // OutputInitTwo on both sides.
    void InitTwo(const Bytes* record, int16_t size, const std::string& what);
    // OutputInitPart on both sides; returns the expected status.
    int InitPart(const Bytes* record, const std::string& what);
    // OutputProduceTwo on both sides; true when the line was taken.
    bool ProduceTwo(rm::LineData line, bool nullLine, bool nullOut, const std::string& what);
    // OutputProduce on both sides.
    void Produce();
    // OutputComplete on both sides.
    void Complete();
    // OutputFlush on both sides.
    void Flush(bool nullOut);
    // OutputFormFeed on both sides.
    void FormFeed(bool nullOut, int32_t pageLines);
    // One call a host should not make, or makes with bad arguments.
    void WrongCall();
    // The lines of one page with their completions and stray calls.
    void RunPage();
    // The flush of a normal page or the form feed of a continuous one.
    void EndOfPage();

    // A settings record; `garbage` fills the fields a page record does not use.
    Bytes Record(const Plan& plan, const InkOptions& ink, int16_t resolution, bool continuous, bool garbage);
    // A line width: mostly small, sometimes at or just past the room limit.
    int16_t ChooseWidth(const rm::ModeInfo& mode, int linesPerBlock);
    // The next line number, with gaps from none to past the list's limits.
    int64_t NextLineNumber();
    // One plane of a line: no data, an empty span, or a span with garbage beside it.
    rm::PlaneData MakePlane(int shift, bool ternary);
    // A line with one plane per input plane of the page's mode.
    rm::LineData MakeLine(int32_t number);
    // A short text of a line for the failure report.
    std::string Describe(const rm::LineData& line) const;

    // Compares two status codes and logs the call.
    bool Same(int real, int expected, const std::string& call);
    // Compares a list's count, entry lengths and bytes with the model's.
    void CompareList(const OutputList* out, const std::vector<Bytes>& expected, const std::string& call);
    // After a refused call the last list must still be intact until completed.
    void CheckListUnchanged(const std::string& call);
    // Reports the first disagreement of the job with its recent calls.
    void Fail(const std::string& message);
    // Keeps one line of the job's trace.
    void Log(const std::string& line) { trace_.push_back(std::to_string(trace_.size()) + ": " + line); }

    Random rng_;
    uint64_t seed_;
    bool full_;
    Plan plan_;
    rm::StreamModel model_;
    void* slot_ = nullptr;
    const OutputList* contextList_ = nullptr;
    std::vector<Bytes> live_;  // the last list's entries, valid until its completion
    bool liveValid_ = false;
    std::vector<std::string> trace_;
    bool failed_ = false;
};

void Job::Fail(const std::string& message) {
    if (failed_) return;
    failed_ = true;
    std::ostringstream text;
    text << "seed " << seed_ << ": " << message << "\ncalls of the job:\n";
    const size_t from = trace_.size() > 60 ? trace_.size() - 60 : 0;
    for (size_t i = from; i < trace_.size(); ++i) text << "  " << trace_[i] << "\n";
    ADD_FAILURE() << text.str();
}

bool Job::Same(int real, int expected, const std::string& call) {
    Log(call + " -> " + std::to_string(real));
    if (real == expected) return true;
    Fail(call + ": module returned " + std::to_string(real) + ", model expects " + std::to_string(expected));
    return false;
}

void Job::CompareList(const OutputList* out, const std::vector<Bytes>& expected, const std::string& call) {
    if (out == nullptr) {
        Fail(call + ": no list handed back");
        return;
    }
    if (contextList_ == nullptr) contextList_ = out;
    if (out != contextList_) Fail(call + ": the list record moved");
    std::ostringstream diff;
    bool same = out->count == static_cast<int16_t>(expected.size());
    if (same && out->count > 0) {
        same = out->entryArray != nullptr && out->entryArrayCopy == out->entryArray;
        if (!same) diff << "entry array pointers unset or different\n";
    }
    for (size_t k = 0; same && k < expected.size(); ++k) {
        const OutputEntry& entry = out->entryArray[k];
        if (entry.length != expected[k].size() || std::memcmp(entry.data, expected[k].data(), expected[k].size()) != 0) {
            same = false;
            diff << "entry " << k << " differs\n";
        }
    }
    if (same) return;
    diff << "expected " << expected.size() << " entries:\n";
    for (const Bytes& e : expected) diff << "    " << HexDump(e) << "\n";
    diff << "module listed " << out->count << " entries:\n";
    for (int k = 0; out->entryArray != nullptr && k < out->count && k < 130; ++k) {
        diff << "    " << HexDump(out->entryArray[k].data, out->entryArray[k].length) << "\n";
    }
    Fail(call + ": list differs\n" + diff.str());
}

void Job::CheckListUnchanged(const std::string& call) {
    if (!liveValid_ || contextList_ == nullptr) return;
    CompareList(contextList_, live_, call + " (refused; the previous list must stay)");
}

void Job::OpenBoth() {
    const int32_t real = OutputOpen(&slot_);
    Same(real, model_.Open(false), "OutputOpen");
    if (!failed_ && slot_ == nullptr) Fail("OutputOpen left the slot empty");
}

void Job::CloseBoth() {
    OutputClose(&slot_);
    model_.Close();
    Log("OutputClose");
    if (slot_ != nullptr) Fail("OutputClose left the slot set");
    liveValid_ = false;
}

void Job::InitTwo(const Bytes* record, int16_t size, const std::string& what) {
    if (failed_) return;
    const int real = OutputInitTwo(&slot_, record ? record->data() : nullptr, size);
    Same(real, model_.InitTwo(record ? record->data() : nullptr, size), "OutputInitTwo " + what);
}

int Job::InitPart(const Bytes* record, const std::string& what) {
    if (failed_) return rm::kBadArgument;
    const int real = OutputInitPart(&slot_, record ? record->data() : nullptr);
    const int expected = model_.InitPart(record ? record->data() : nullptr);
    Same(real, expected, "OutputInitPart " + what);
    return expected;
}

bool Job::ProduceTwo(rm::LineData line, bool nullLine, bool nullOut, const std::string& what) {
    if (failed_) return false;
    // The module works on its own copies of the pixels, each exactly as long
    // as the host must provide, so that a read past them is caught.
    std::vector<Bytes> hostPixels(line.planes.size());
    static uint8_t spare[4] = {0xA5, 0x5A, 0xA5, 0x5A};
    RasterLine raster{};
    raster.line = line.line;
    for (size_t i = 0; i < OUTPUT_MAX_INPUT_PLANES; ++i) {
        if (i < line.planes.size()) {
            const rm::PlaneData& p = line.planes[i];
            hostPixels[i] = p.pixels;
            raster.planes[i] = PlaneLine{p.hasPixels ? hostPixels[i].data() : nullptr, p.end, p.start, p.endBlank};
        } else {
            // Planes the job does not have are never read: make them invalid.
            raster.planes[i] = PlaneLine{spare, 2, 5, -7};
        }
    }
    static OutputList sentinel{};
    OutputList* out = &sentinel;
    const int real = OutputProduceTwo(&slot_, nullLine ? nullptr : &raster, nullOut ? nullptr : &out);
    const rm::CallResult expected = model_.ProduceTwo(nullLine ? nullptr : &line, nullOut);
    const std::string call = "OutputProduceTwo " + what + Describe(line);
    if (!Same(real, expected.status, call)) return false;
    if (expected.status == rm::kOk) {
        CompareList(out, expected.entries, call);
        live_ = expected.entries;
        liveValid_ = true;
    } else {
        if (!nullOut && out != &sentinel) Fail(call + ": a refused call wrote the list pointer");
        CheckListUnchanged(call);
    }
    for (size_t i = 0; i < line.planes.size() && !failed_; ++i) {
        if (line.planes[i].hasPixels && hostPixels[i] != line.planes[i].pixels) {
            Fail(call + ": host bytes of plane " + std::to_string(i) + " are " + HexDump(hostPixels[i], 64) +
                 ", expected " + HexDump(line.planes[i].pixels, 64));
        }
    }
    return !failed_ && expected.status == rm::kOk;
}

void Job::Produce() {
    if (failed_) return;
    Same(OutputProduce(&slot_), model_.Produce(), "OutputProduce");
}

void Job::Complete() {
    if (failed_) return;
    const int expected = model_.Complete();
    if (Same(OutputComplete(&slot_), expected, "OutputComplete") && expected == rm::kOk) liveValid_ = false;
}

void Job::Flush(bool nullOut) {
    if (failed_) return;
    static OutputList sentinel{};
    OutputList* out = &sentinel;
    const int real = OutputFlush(&slot_, nullOut ? nullptr : &out);
    const rm::CallResult expected = model_.Flush(nullOut);
    const std::string call = std::string("OutputFlush") + (nullOut ? " (null list)" : "");
    if (!Same(real, expected.status, call)) return;
    if (expected.status == rm::kOk) {
        CompareList(out, expected.entries, call);
        live_ = expected.entries;
        liveValid_ = true;
    } else {
        if (!nullOut && out != &sentinel) Fail(call + ": a refused call wrote the list pointer");
        CheckListUnchanged(call);
    }
}

void Job::FormFeed(bool nullOut, int32_t pageLines) {
    if (failed_) return;
    static OutputList sentinel{};
    OutputList* out = &sentinel;
    const int real = OutputFormFeed(&slot_, nullOut ? nullptr : &out, pageLines);
    const rm::CallResult expected = model_.FormFeed(nullOut, pageLines);
    const std::string call =
        "OutputFormFeed pageLines " + std::to_string(pageLines) + (nullOut ? " (null list)" : "");
    if (!Same(real, expected.status, call)) return;
    if (expected.status == rm::kOk) {
        CompareList(out, expected.entries, call);
        live_ = expected.entries;
        liveValid_ = true;
    } else {
        if (!nullOut && out != &sentinel) Fail(call + ": a refused call wrote the list pointer");
        CheckListUnchanged(call);
    }
}

Bytes Job::Record(const Plan& plan, const InkOptions& ink, int16_t resolution, bool continuous, bool garbage) {
    rm::JobSettings s;
    s.qualityCode = ink.quality;
    s.mediaCode = ink.media;
    s.monochrome = ink.monochrome;
    s.altBlack = ink.altBlack;
    s.blackMix = ink.blackMix;
    s.resolution = resolution;
    s.continuous = continuous ? 1 : 0;
    s.width = plan.width;
    s.reservedCode = static_cast<int16_t>(rng_.Between(-100, 100));
    if (garbage) {
        // A page record's quality, media and width are not the page's: the
        // job keeps those from its settings call.
        s.qualityCode = static_cast<int16_t>(rng_.Between(-5, 40));
        s.mediaCode = static_cast<int16_t>(rng_.Between(-5, 60));
        s.width = static_cast<int16_t>(rng_.Between(-3, kMaxWidth));
    }
    return rm::SettingsRecord(s, garbage ? rng_.Byte() : 0);
}

int16_t Job::ChooseWidth(const rm::ModeInfo& mode, int linesPerBlock) {
    // The widest line whose worst-case block still fits the block buffers.
    int lo = 1;
    int hi = kMaxWidth;
    if (rm::BlockRoomFits(mode, hi, linesPerBlock)) {
        lo = hi;
    } else {
        while (lo + 1 < hi) {
            const int mid = (lo + hi) / 2;
            (rm::BlockRoomFits(mode, mid, linesPerBlock) ? lo : hi) = mid;
        }
    }
    const int widest = lo;
    if (full_) return static_cast<int16_t>(std::min(kMaxWidth, widest + (rng_.Chance(0.25) ? 1 : 0)));
    const double r = rng_.Between(0, 999) / 1000.0;
    if (r < 0.40) return static_cast<int16_t>(rng_.Between(1, 64));
    if (r < 0.70) return static_cast<int16_t>(rng_.Between(65, 1000));
    if (r < 0.85) return static_cast<int16_t>(rng_.Between(1001, 8000));
    if (r < 0.95) return static_cast<int16_t>(std::min(kMaxWidth, widest + static_cast<int>(rng_.Between(0, 1))));
    return static_cast<int16_t>(rng_.Between(1, kMaxWidth));
}

int64_t Job::NextLineNumber() {
    const int64_t lines = std::max(1, model_.linesPerBlock);
    const int64_t base = model_.lastLine + 1;
    int64_t gap = 0;
    const int r = static_cast<int>(rng_.Between(0, 99));
    if (full_) return std::min<int64_t>(base, std::numeric_limits<int32_t>::max());
    if (model_.lastLine < 0 && rng_.Chance(0.05)) {
        // A first line far down the page: at the pending-skip limit or past it.
        const int64_t blocks = rng_.Chance(0.5) ? 40000 : rm::kPendingSkipCap + rng_.Between(0, 1);
        return std::min<int64_t>(blocks * lines + rng_.Between(0, lines - 1), std::numeric_limits<int32_t>::max());
    }
    if (r < 55) {
        gap = 0;
    } else if (r < 75) {
        gap = rng_.Between(1, lines);
    } else if (r < 88) {
        gap = rng_.Between(lines, 4 * lines);
    } else if (r < 94) {
        const std::vector<int64_t> blocks = {32766, 32767, 32768, 65535};
        gap = rng_.Pick(blocks) * lines + rng_.Between(0, lines - 1);
    } else if (r < 97) {
        gap = rng_.Between(117, 130) * rm::kSkipPerCommand * lines;
    } else {
        gap = std::numeric_limits<int32_t>::max() - base - rng_.Between(0, 3);
    }
    int64_t line = std::min<int64_t>(base + std::max<int64_t>(gap, 0), std::numeric_limits<int32_t>::max());
    // Either way of counting a call's entries is allowed at the limit;
    // stay out of the band where they differ.
    if (model_.EntryLimitAmbiguous(static_cast<int32_t>(line))) line = base;
    return line;
}

rm::PlaneData Job::MakePlane(int shift, bool ternary) {
    rm::PlaneData p;
    const int width = plan_.width;
    const double r = full_ ? 1.0 : rng_.Between(0, 999) / 1000.0;
    if (r < 0.12) {
        // No pixels: the descriptor is never looked at.
        p.hasPixels = false;
        p.start = static_cast<int16_t>(rng_.Between(-5, width + 5));
        p.end = static_cast<int16_t>(rng_.Between(-5, width + 5));
        p.endBlank = static_cast<int16_t>(rng_.Between(-5, 5));
        return p;
    }
    if (r < 0.20) {
        // An empty span: its bytes are never read or written.
        p.hasPixels = true;
        p.start = p.end = static_cast<int16_t>(rng_.Chance(0.8) ? rng_.Between(0, width) : rng_.Between(width + 1, width + 50));
        p.endBlank = static_cast<int16_t>(rng_.Between(-3, 3));
        for (int64_t i = rng_.Between(1, 8); i > 0; --i) p.pixels.push_back(rng_.Byte());
        return p;
    }
    p.hasPixels = true;
    if (full_ || rng_.Chance(0.6)) {
        p.start = 0;
        p.end = static_cast<int16_t>(width);
        p.endBlank = 0;
    } else {
        p.start = static_cast<int16_t>(rng_.Between(0, width));
        p.end = static_cast<int16_t>(rng_.Between(p.start, width));
        p.endBlank = static_cast<int16_t>(rng_.Chance(0.6) ? 0 : rng_.Between(0, p.end - p.start));
    }
    const int last = p.end - p.endBlank - 1;
    const int byteCount = last >= 0 ? (last >> shift) + 1 : 1;
    p.pixels.resize(static_cast<size_t>(byteCount));
    for (uint8_t& b : p.pixels) b = rng_.Byte();  // garbage everywhere, the span is cleared next
    if (full_ && !ternary) return p;  // random bytes code to the longest lines
    const int perByte = 1 << shift;
    for (int q = p.start; q <= last;) {
        if (q % perByte == 0 && q + perByte - 1 <= last) {
            p.pixels[q >> shift] = 0;
            q += perByte;
        } else {
            SetPixel(p.pixels, q, shift, 0);
            ++q;
        }
    }
    if (last < p.start) return p;
    const int bits = 8 >> shift;
    const int top = ternary ? 2 : (1 << bits) - 1;
    auto value = [&]() -> int {
        if (ternary && rng_.Chance(0.03)) return 3;  // a level the printer cannot take
        return static_cast<int>(rng_.Between(0, top));
    };
    const int span = last - p.start + 1;
    const double pattern = full_ ? 0.7 : rng_.Between(0, 999) / 1000.0;
    if (pattern < 0.25) return p;  // data, but no ink
    if (pattern < 0.65 || (span > 6000 && !full_)) {
        for (int64_t k = rng_.Between(1, 4); k > 0; --k) {
            const int at = static_cast<int>(rng_.Between(p.start, last));
            const int length = static_cast<int>(rng_.Between(1, std::min(400, last - at + 1)));
            const bool constant = rng_.Chance(0.5);
            const int v = std::max(1, value());
            for (int q = at; q < at + length; ++q) SetPixel(p.pixels, q, shift, constant ? v : value());
        }
    } else if (pattern < 0.85) {
        for (int q = p.start; q <= last; ++q) SetPixel(p.pixels, q, shift, value());
    } else {
        for (int q = p.start; q <= last;) {
            const int length = static_cast<int>(rng_.Between(1, 300));
            const int v = rng_.Chance(0.3) ? 0 : value();
            for (int end = std::min(last + 1, q + length); q < end; ++q) SetPixel(p.pixels, q, shift, v);
        }
    }
    return p;
}

rm::LineData Job::MakeLine(int32_t number) {
    rm::LineData line;
    line.line = number;
    const rm::ModeInfo& mode = model_.mode;
    for (int i = 0; i < mode.inputPlanes; ++i) line.planes.push_back(MakePlane(mode.shift[i], mode.ternary[i]));
    return line;
}

std::string Job::Describe(const rm::LineData& line) const {
    std::ostringstream text;
    text << "line " << line.line << " [";
    for (size_t i = 0; i < line.planes.size(); ++i) {
        const rm::PlaneData& p = line.planes[i];
        text << (i ? " | " : "");
        if (!p.hasPixels) {
            text << "null";
        } else {
            text << p.start << ".." << p.end << "-" << p.endBlank << " {" << HexDump(p.pixels, 16) << "}";
        }
    }
    text << "]";
    return text.str();
}

void Job::WrongCall() {
    const int kind = static_cast<int>(rng_.Between(0, 12));
    const Bytes record = Record(plan_, plan_.ink, plan_.resolution, plan_.continuous, false);
    switch (kind) {
    case 0: {
        // A line whose plane descriptor breaks the host's bounds.
        const int64_t n = NextLineNumber();
        rm::LineData line = MakeLine(static_cast<int32_t>(n));
        if (line.planes.empty()) return;
        rm::PlaneData& p = line.planes[static_cast<size_t>(rng_.Between(0, static_cast<int64_t>(line.planes.size()) - 1))];
        p.hasPixels = true;
        p.pixels.assign(4, 0x77);
        const int w = plan_.width;
        switch (rng_.Between(0, 3)) {
        case 0: p.start = -1; p.end = static_cast<int16_t>(rng_.Between(1, w)); p.endBlank = 0; break;
        case 1: p.start = 0; p.end = static_cast<int16_t>(w); p.endBlank = -1; break;
        case 2:
            p.end = static_cast<int16_t>(rng_.Between(1, w));
            p.start = static_cast<int16_t>(rng_.Between(0, p.end - 1));
            p.endBlank = static_cast<int16_t>(p.end - p.start + rng_.Between(1, 3));
            break;
        default:
            // A span past the width; at the widest width a negative start instead.
            p.start = static_cast<int16_t>(w == kMaxWidth ? -2 : 0);
            p.end = static_cast<int16_t>(w == kMaxWidth ? w : w + 1);
            p.endBlank = 0;
            break;
        }
        ProduceTwo(line, false, false, "(bad descriptor) ");
        break;
    }
    case 1: {
        // A line number that is not above the last one, or negative.
        const int64_t n = model_.lastLine >= 0 && rng_.Chance(0.7) ? model_.lastLine - rng_.Between(0, 3)
                                                                    : -rng_.Between(1, 100);
        ProduceTwo(MakeLine(static_cast<int32_t>(n)), false, false, "(out of order) ");
        break;
    }
    case 2: ProduceTwo(MakeLine(static_cast<int32_t>(NextLineNumber())), true, false, "(null line) "); break;
    case 3: ProduceTwo(MakeLine(static_cast<int32_t>(NextLineNumber())), false, true, "(null list) "); break;
    case 4: Produce(); Complete(); break;
    case 5: Complete(); break;
    case 6: FormFeed(rng_.Chance(0.2), static_cast<int32_t>(rng_.Between(-2, 0))); break;
    case 7:
        // A form feed in the middle of a page: refused in a normal job, a
        // page break in a continuous one, which then goes on with a new page.
        FormFeed(false, static_cast<int32_t>(rng_.Between(1, 1000)));
        if (model_.state == 15) {
            Complete();
            InitPart(&record, "(after a form feed)");
        }
        break;
    case 8: InitTwo(&record, rm::kSettingsSize, "(again)"); break;
    case 9:
        if (model_.state != 2 && model_.state != 10) InitPart(&record, "(mid page)");
        break;
    case 10: Flush(true); break;
    case 11: InitPart(nullptr, "(null record)"); break;
    default: {
        // Every export on a slot that holds no context.
        void* none = nullptr;
        OutputList* out = nullptr;
        RasterLine raster{};
        Log("calls on an empty slot");
        if (OutputProduceTwo(&none, &raster, &out) != rm::kBadArgument || OutputProduce(&none) != rm::kBadArgument ||
            OutputComplete(&none) != rm::kBadArgument || OutputFlush(&none, &out) != rm::kBadArgument ||
            OutputFormFeed(&none, &out, 10) != rm::kBadArgument ||
            OutputInitTwo(&none, record.data(), rm::kSettingsSize) != rm::kBadArgument ||
            OutputInitPart(&none, record.data()) != rm::kBadArgument || out != nullptr) {
            Fail("an export on an empty slot did not answer -128 or wrote the list pointer");
        }
        break;
    }
    }
}

void Job::EndOfPage() {
    if (failed_) return;
    if (model_.variant == 0) {
        if (rng_.Chance(0.1)) FormFeed(false, 100);
        Flush(rng_.Chance(0.05));
        Flush(false);
        Complete();
        return;
    }
    const int64_t lines = std::max(1, model_.linesPerBlock);
    const int64_t open = model_.planes[0].previousBlock;
    const double r = rng_.Between(0, 999) / 1000.0;
    int64_t pageLines = 0;
    if (r < 0.35) {
        pageLines = model_.lastLine + 1 + rng_.Between(0, 2 * lines);
    } else if (r < 0.65) {
        pageLines = open * lines + rng_.Between(-1, 1) + (rng_.Chance(0.5) ? lines : 0);
    } else if (r < 0.85) {
        pageLines = rng_.Between(1, std::max<int64_t>(1, model_.lastLine));
    } else {
        pageLines = std::numeric_limits<int32_t>::max() - rng_.Between(0, 2);
    }
    pageLines = std::clamp<int64_t>(pageLines, 1, std::numeric_limits<int32_t>::max());
    if (rng_.Chance(0.05)) FormFeed(true, static_cast<int32_t>(pageLines));
    FormFeed(false, static_cast<int32_t>(pageLines));
    Complete();
}

void Job::RunPage() {
    const bool wide = plan_.width > 4000;
    const int blockLines = std::max(1, model_.linesPerBlock);
    const int lineCount = static_cast<int>(full_ ? rng_.Between(blockLines, 2 * blockLines + 1)
                                                 : rng_.Between(0, wide ? 5 : 30));
    for (int k = 0; k < lineCount && !failed_; ++k) {
        if (!full_ && rng_.Chance(0.08)) WrongCall();
        if (failed_) return;
        const int64_t n = NextLineNumber();
        const bool accepted = ProduceTwo(MakeLine(static_cast<int32_t>(n)), false, false, "");
        if (failed_) return;
        if (!accepted) continue;
        if (rng_.Chance(0.04)) ProduceTwo(MakeLine(static_cast<int32_t>(NextLineNumber())), false, false, "(no completion) ");
        if (rng_.Chance(0.03)) Flush(false);
        Complete();
        if (rng_.Chance(0.03)) Complete();
        if (rng_.Chance(0.04)) {
            Produce();
            Complete();
        }
        if (model_.lastLine == std::numeric_limits<int32_t>::max()) break;
    }
}

bool Job::Run() {
    rasterout::HeapTestingReset();
    OpenBoth();

    // The job's settings: a color mode (0 for settings that print nothing),
    // then one option set of one depth layout of that mode.
    const auto& options = OptionsByMode();
    const std::vector<int> modes = {0, 1, 1, 3, 3, 3, 4, 4, 4, 5, 5, 5, 7, 7, 7, 7};
    const std::vector<int> printable = {1, 3, 3, 4, 4, 5, 7, 7, 7};
    plan_.colorMode = rng_.Pick(full_ ? printable : modes);
    plan_.ink = rng_.Pick(rng_.Pick(options.at(plan_.colorMode)));
    const std::vector<int16_t> resolutions = {300, 300, 300, 600, 600, 600, 360, 720, 0};
    plan_.resolution = full_ ? (rng_.Chance(0.5) ? 300 : 600) : rng_.Pick(resolutions);
    plan_.continuous = !full_ && rng_.Chance(0.25);
    const int lines = plan_.continuous || plan_.resolution == 300 ? 8 : plan_.resolution == 600 ? 16 : 1;
    const rm::ModeInfo mode = rm::SelectMode(plan_.ink.quality, plan_.ink.media, plan_.ink.monochrome,
                                             plan_.ink.altBlack, plan_.ink.blackMix);
    plan_.width = mode.colorMode == 0 ? static_cast<int16_t>(rng_.Between(1, 100)) : ChooseWidth(mode, lines);
    std::ostringstream about;
    about << "mode " << plan_.colorMode << " (quality " << plan_.ink.quality << " media " << plan_.ink.media
          << " mono " << plan_.ink.monochrome << " alt " << plan_.ink.altBlack << " mix " << plan_.ink.blackMix
          << ") width " << plan_.width << " resolution " << plan_.resolution << (plan_.continuous ? " continuous" : "");
    Log("job: " + about.str());

    const Bytes record = Record(plan_, plan_.ink, plan_.resolution, plan_.continuous, false);
    if (rng_.Chance(0.15)) WrongCall();
    if (rng_.Chance(0.25)) {
        // A settings call that must be refused first and leave room for a retry.
        switch (rng_.Between(0, 3)) {
        case 0: InitTwo(&record, static_cast<int16_t>(rm::kSettingsSize - 1), "(size 388)"); break;
        case 1: InitTwo(nullptr, rm::kSettingsSize, "(null record)"); break;
        case 2: {
            Plan narrow = plan_;
            narrow.width = static_cast<int16_t>(rng_.Between(-3, 0));
            const Bytes bad = Record(narrow, plan_.ink, plan_.resolution, plan_.continuous, false);
            InitTwo(&bad, rm::kSettingsSize, "(width " + std::to_string(narrow.width) + ")");
            break;
        }
        default: {
            const InkOptions dead = rng_.Pick(rng_.Pick(options.at(0)));
            const Bytes bad = Record(plan_, dead, plan_.resolution, plan_.continuous, false);
            InitTwo(&bad, rm::kSettingsSize, "(unprintable)");
            break;
        }
        }
    }
    InitTwo(&record, rm::kSettingsSize, about.str());
    if (model_.state != 2 && model_.state != 10) {
        CloseBoth();
        return !failed_;
    }

    const int pages = static_cast<int>(rng_.Between(1, full_ ? 1 : 3));
    for (int page = 0; page < pages && !failed_; ++page) {
        if (rng_.Chance(0.1)) WrongCall();
        // Most pages repeat the job's record; some change the ink options or
        // the resolution, and quality, media and width are garbage there.
        InkOptions ink = plan_.ink;
        if (!full_ && rng_.Chance(0.2)) {
            ink.monochrome = static_cast<int16_t>(rng_.Between(0, 2));
            ink.altBlack = static_cast<int16_t>(rng_.Between(0, 2));
            ink.blackMix = static_cast<int16_t>(rng_.Between(0, 3));
        }
        const int16_t resolution = !full_ && rng_.Chance(0.2) ? rng_.Pick(resolutions) : plan_.resolution;
        const bool pageContinuous = !full_ && rng_.Chance(0.1) ? !plan_.continuous : plan_.continuous;
        const Bytes pageRecord = Record(plan_, ink, resolution, pageContinuous, rng_.Chance(0.3));
        int status = InitPart(&pageRecord, "page " + std::to_string(page));
        if (status != rm::kOk && !failed_) {
            const Bytes plain = Record(plan_, plan_.ink, 360, false, false);
            status = InitPart(&plain, "page " + std::to_string(page) + " (retry)");
        }
        if (status != rm::kOk) break;
        RunPage();
        if (rng_.Chance(0.03)) break;  // closed in the middle of a page
        EndOfPage();
    }
    if (model_.variant == 1 && !failed_ && rng_.Chance(0.9)) {
        Flush(false);
        Complete();
        if (rng_.Chance(0.2)) WrongCall();
    }
    CloseBoth();
    if (!failed_ && rng_.Chance(0.05)) WrongCall();  // every call on a closed slot answers -128
    const rasterout::HeapCounters heap = rasterout::HeapTestingCounters();
    if (!failed_ && heap.liveBlocks != 0) {
        Fail("the closed context left " + std::to_string(heap.liveBlocks) + " blocks allocated");
    }
    return !failed_;
}

// One shard of seeds per test, so that a run can be split.
class DifferentialJobs : public ::testing::TestWithParam<int> {};

// Random jobs in every printable mode: the module must agree with the model
// on every status, every listed byte and every host pixel byte.
TEST_P(DifferentialJobs, ModuleAgreesWithModel) {
    int failures = 0;
    for (int k = 0; k < kSeedsPerShard && failures < 3; ++k) {
        Job job(static_cast<uint64_t>(GetParam() * kSeedsPerShard + k + 1), false);
        if (!job.Run()) ++failures;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialJobs, ::testing::Range(0, kShards));

// Whole blocks of the widest lines setup accepts, in dense random data, and
// lines one pixel wider, which setup must refuse.
TEST(DifferentialFullBlocks, WidestLinesFillBlocks) {
    int failures = 0;
    for (int k = 0; k < kFullBlockJobs && failures < 3; ++k) {
        Job job(static_cast<uint64_t>(100000 + k), true);
        if (!job.Run()) ++failures;
    }
}

// The exports that take no context from a slot.
TEST(DifferentialExports, OpenWithoutSlotAndInertInit) {
    rm::StreamModel model;
    EXPECT_EQ(OutputOpen(nullptr), model.Open(true));
    EXPECT_EQ(OutputInit(), rm::kBadArgument);
    void* none = nullptr;
    OutputClose(&none);
    OutputClose(nullptr);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
