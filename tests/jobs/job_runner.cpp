// The job runner shared by the Linux golden writer and the Windows host.
#include "job_runner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

namespace rojobs {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kContexts = 4;
constexpr std::size_t kHexPerRow = 32;

// Settings fields a job may set, by the byte offset of their int16.
const std::map<std::string, int> kSettingsFields = {
    {"media", OUTPUT_SETTINGS_MEDIA_CODE},
    {"reserved", OUTPUT_SETTINGS_RESERVED_CODE},
    {"monochrome", OUTPUT_SETTINGS_MONOCHROME},
    {"resolution", OUTPUT_SETTINGS_RESOLUTION},
    {"continuous", OUTPUT_SETTINGS_CONTINUOUS},
    {"quality", OUTPUT_SETTINGS_QUALITY_CODE},
    {"altBlack", OUTPUT_SETTINGS_ALT_BLACK},
    {"blackMix", OUTPUT_SETTINGS_BLACK_MIX},
    {"width", OUTPUT_SETTINGS_WIDTH},
};

// One entry of a list the host still has to send: where the module said the
// bytes are, and what they were when the call returned.
struct ListedEntry {
    const uint8_t* data;
    Bytes copy;
};

// The host's side of one context.
struct HostContext {
    void* slot = nullptr;
    Bytes record = Bytes(OUTPUT_SETTINGS_SIZE, 0);  // the last job settings record
    bool continuous = false;
    std::vector<ListedEntry> listed;  // listed by the last call, not yet completed
    std::vector<Bytes> lastEntries;   // entries of the last successful producing call
    Bytes stream;
};

// A line of a job description taken apart: the command, its bare numbers and
// its key=value pairs in order.
struct Call {
    std::string command;
    std::vector<std::string> numbers;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string text;  // the call as written, comments and extra spaces removed
};

// A fault in a job description; the line is reported and skipped.
struct BadJobLine {
    std::string why;
};

// Splits one line of a job description; nullopt for blank and comment lines.
std::optional<Call> SplitLine(const std::string& line)
{
    std::istringstream in(line.substr(0, line.find('#')));
    Call call;
    std::string word;
    while (in >> word) {
        if (!call.text.empty()) call.text += ' ';
        call.text += word;
        if (call.command.empty()) {
            call.command = word;
            continue;
        }
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            call.numbers.push_back(word);
        } else {
            call.keys.emplace_back(word.substr(0, equals), word.substr(equals + 1));
        }
    }
    if (call.command.empty()) return std::nullopt;
    return call;
}

// A whole decimal (or 0x hexadecimal) number within [low, high].
int64_t ParseNumber(const std::string& text, int64_t low, int64_t high)
{
    if (text.empty()) throw BadJobLine{"empty number"};
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') throw BadJobLine{"not a number: " + text};
    if (value < low || value > high) throw BadJobLine{"out of range: " + text};
    return value;
}

// A number that fits an int16 field.
int16_t ParseInt16(const std::string& text)
{
    return static_cast<int16_t>(ParseNumber(text, INT16_MIN, INT16_MAX));
}

// Value of one hexadecimal digit, or -1.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes written as hexadecimal digits, two a byte, spaces allowed.
Bytes ParseHex(const std::string& text)
{
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        const int digit = HexDigit(c);
        if (digit < 0) throw BadJobLine{"not hexadecimal: " + text};
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) throw BadJobLine{"odd number of hexadecimal digits: " + text};
    return bytes;
}

// A small generator that gives the same bytes on every platform and compiler.
struct SplitMix {
    uint64_t state;
    // Next 64 random bits.
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Random line content made of runs, so that lines carry both literal and
// repeat codes and stretches of zero bytes: each run is 1 to 10 bytes of
// 00 (four in ten), FF (two in ten) or a random byte.
Bytes RandomRuns(uint64_t seed, std::size_t count)
{
    SplitMix random{seed};
    Bytes bytes;
    while (bytes.size() < count) {
        const uint64_t draw = random.Next();
        const std::size_t run = 1 + draw % 10;
        const uint64_t kind = (draw >> 8) % 10;
        const uint8_t value = kind < 4 ? 0x00 : kind < 6 ? 0xFF : static_cast<uint8_t>(draw >> 16);
        for (std::size_t i = 0; i < run && bytes.size() < count; ++i) {
            // Inside a random run every byte is drawn anew.
            bytes.push_back(kind >= 6 ? static_cast<uint8_t>(random.Next() >> 24) : value);
        }
    }
    return bytes;
}

// Bytes of a plane: pieces joined by '+', each hexadecimal digits,
// fill:HH:N, zeros:N or random:SEED[:N] (N defaults to `defaultCount`).
Bytes ParseBytes(const std::string& text, std::size_t defaultCount)
{
    Bytes bytes;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('+', begin);
        if (end == std::string::npos) end = text.size();
        const std::string token = text.substr(begin, end - begin);
        std::vector<std::string> fields;
        std::size_t fieldBegin = 0;
        while (true) {
            const std::size_t colon = token.find(':', fieldBegin);
            fields.push_back(token.substr(fieldBegin, colon - fieldBegin));
            if (colon == std::string::npos) break;
            fieldBegin = colon + 1;
        }
        Bytes piece;
        if (fields[0] == "fill" && fields.size() == 3) {
            const Bytes value = ParseHex(fields[1]);
            if (value.size() != 1) throw BadJobLine{"fill takes one byte: " + token};
            piece.assign(static_cast<std::size_t>(ParseNumber(fields[2], 0, 1 << 20)), value[0]);
        } else if (fields[0] == "zeros" && fields.size() == 2) {
            piece.assign(static_cast<std::size_t>(ParseNumber(fields[1], 0, 1 << 20)), 0);
        } else if (fields[0] == "random" && (fields.size() == 2 || fields.size() == 3)) {
            const uint64_t seed = static_cast<uint64_t>(ParseNumber(fields[1], 0, INT64_MAX));
            const std::size_t count =
                fields.size() == 3 ? static_cast<std::size_t>(ParseNumber(fields[2], 0, 1 << 20)) : defaultCount;
            piece = RandomRuns(seed, count);
        } else if (fields.size() == 1) {
            piece = ParseHex(token);
        } else {
            throw BadJobLine{"unknown bytes: " + token};
        }
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        begin = end + 1;
    }
    return bytes;
}

// Writes the bytes as rows of hexadecimal pairs under an entry label.
void AppendHex(std::string* out, const std::string& label, const Bytes& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    *out += label;
    const std::string indent(label.size(), ' ');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) *out += (i % kHexPerRow == 0) ? "\n" + indent : " ";
        *out += kDigits[bytes[i] >> 4];
        *out += kDigits[bytes[i] & 0x0F];
    }
    *out += '\n';
}

// Hexadecimal of bytes on one line, for error messages.
std::string HexLine(const Bytes& bytes)
{
    std::string text;
    AppendHex(&text, "", bytes);
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "nothing" : text;
}

// Stores a little-endian int16 field of a settings record.
void PutInt16(Bytes* record, int offset, int16_t value)
{
    (*record)[static_cast<std::size_t>(offset)] = static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xFF);
    (*record)[static_cast<std::size_t>(offset) + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// Reads a little-endian int16 field of a settings record.
int16_t GetInt16(const Bytes& record, int offset)
{
    const auto low = record[static_cast<std::size_t>(offset)];
    const auto high = record[static_cast<std::size_t>(offset) + 1];
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

// One plane of a line as the host holds it while the call runs.
struct HostPlane {
    bool given = false;
    bool hasBytes = false;
    Bytes pixels;
    int64_t start = 0;
    std::optional<int64_t> end;
    int64_t endBlank = 0;
};

// Drives the exports through one job and keeps the transcript.
class Runner {
  public:
    explicit Runner(const Exports& exports) : exports_(exports) {}

    // Runs every line of the job description.
    JobOutcome Run(const std::string& text)
    {
        std::istringstream in(text);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::optional<Call> call = SplitLine(line);
            if (!call) continue;
            try {
                Perform(*call);
            } catch (const BadJobLine& bad) {
                Error("line " + std::to_string(number) + " cannot be read (" + bad.why + "): " + call->text);
            }
        }
        for (int c = 0; c < kContexts; ++c) {
            if (contexts_[c].slot == nullptr) continue;
            exports_.close(&contexts_[c].slot);
            outcome_.transcript += "end of job: close ctx=" + std::to_string(c) + '\n';
        }
        for (int c = 0; c < kContexts; ++c) {
            if (contexts_[c].stream.empty()) continue;
            outcome_.streams.push_back(ContextStream{c, contexts_[c].continuous, contexts_[c].stream});
        }
        return outcome_;
    }

  private:
    // Records a fault of the job or of the module's behaviour towards the host.
    void Error(const std::string& what)
    {
        outcome_.errors.push_back(what);
        outcome_.transcript += "! " + what + '\n';
    }

    // Takes the key out of the call and returns its value, if present.
    static std::optional<std::string> TakeKey(Call* call, const std::string& key)
    {
        for (auto it = call->keys.begin(); it != call->keys.end(); ++it) {
            if (it->first != key) continue;
            std::string value = it->second;
            call->keys.erase(it);
            return value;
        }
        return std::nullopt;
    }

    // Refuses keys and numbers that a command did not take.
    static void RefuseLeftovers(const Call& call, std::size_t numbers)
    {
        if (call.numbers.size() != numbers) throw BadJobLine{"wrong number of plain arguments"};
        if (!call.keys.empty()) throw BadJobLine{"unknown key " + call.keys.front().first};
    }

    // The slot argument a call passes: the context's own slot, a slot that
    // holds null (slot=null), or no slot at all (slot=none).
    void** SlotArgument(Call* call, HostContext* context)
    {
        const std::optional<std::string> slot = TakeKey(call, "slot");
        if (!slot) return &context->slot;
        if (*slot == "null") {
            nullSlot_ = nullptr;
            return &nullSlot_;
        }
        if (*slot == "none") return nullptr;
        throw BadJobLine{"slot is null or none"};
    }

    // The context a call names with ctx=, context 0 by default.
    HostContext* ContextOf(Call* call)
    {
        const std::optional<std::string> index = TakeKey(call, "ctx");
        return &contexts_[index ? ParseNumber(*index, 0, kContexts - 1) : 0];
    }

    // True when key=null was given; any other value is refused.
    static bool NullKey(Call* call, const std::string& key)
    {
        const std::optional<std::string> value = TakeKey(call, key);
        if (value && *value != "null") throw BadJobLine{key + " takes only null"};
        return value.has_value();
    }

    // Applies the settings fields of a call to a record.
    static void ApplyFields(Call* call, Bytes* record)
    {
        for (const auto& [name, offset] : kSettingsFields) {
            const std::optional<std::string> value = TakeKey(call, name);
            if (value) PutInt16(record, offset, ParseInt16(*value));
        }
    }

    // Makes the call one line of the job describes.
    void Perform(Call call)
    {
        HostContext* context = ContextOf(&call);
        const std::string& command = call.command;
        if (command == "open") return Open(call, context);
        if (command == "init") {
            RefuseLeftovers(call, 0);
            return Result(call.text, exports_.init());
        }
        if (command == "close") return Close(call, context);
        if (command == "settings") return Settings(call, context);
        if (command == "page") return Page(call, context);
        if (command == "produce") {
            void** slot = SlotArgument(&call, context);
            RefuseLeftovers(call, 0);
            return Result(call.text, exports_.produce(slot));
        }
        if (command == "line") return Line(call, context);
        if (command == "complete") return Complete(call, context);
        if (command == "flush" || command == "formfeed") return EndOfPage(call, context);
        if (command == "expect") return Expect(call, context);
        throw BadJobLine{"unknown command " + command};
    }

    // Records a call that returns only a status.
    void Result(const std::string& text, int64_t result)
    {
        outcome_.transcript += text + " -> " + std::to_string(result) + '\n';
    }

    // OutputOpen; the slot must be set exactly when the call succeeds.
    void Open(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        RefuseLeftovers(call, 0);
        const int32_t result = exports_.open(slot);
        Result(call.text, result);
        if (slot == &context->slot && (result == OUTPUT_OPEN_OK) != (context->slot != nullptr)) {
            Error("OutputOpen returned " + std::to_string(result) + " but the slot does not agree");
        }
    }

    // OutputClose, with what it left in the slot.
    void Close(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        RefuseLeftovers(call, 0);
        exports_.close(slot);
        const char* left = slot == nullptr ? "no slot" : *slot == nullptr ? "slot null" : "slot kept";
        outcome_.transcript += call.text + " -> " + left + '\n';
        if (slot == &context->slot) context->listed.clear();
    }

    // OutputInitTwo with a record built from defaults and the call's fields.
    void Settings(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        const bool nullRecord = NullKey(&call, "record");
        int16_t size = OUTPUT_SETTINGS_SIZE;
        if (const std::optional<std::string> value = TakeKey(&call, "size")) size = ParseInt16(*value);
        uint8_t fill = 0;
        if (const std::optional<std::string> value = TakeKey(&call, "fill")) {
            fill = static_cast<uint8_t>(ParseNumber(*value, 0, 255));
        }
        Bytes record(OUTPUT_SETTINGS_SIZE, fill);
        for (const auto& [name, offset] : kSettingsFields) PutInt16(&record, offset, 0);
        PutInt16(&record, OUTPUT_SETTINGS_QUALITY_CODE, 15);
        PutInt16(&record, OUTPUT_SETTINGS_RESOLUTION, 300);
        PutInt16(&record, OUTPUT_SETTINGS_WIDTH, 64);
        ApplyFields(&call, &record);
        RefuseLeftovers(call, 0);
        const int16_t result = exports_.initTwo(slot, nullRecord ? nullptr : record.data(), size);
        Result(call.text, result);
        if (slot == &context->slot && !nullRecord) {
            context->record = record;
            if (result == OUTPUT_OK) context->continuous = GetInt16(record, OUTPUT_SETTINGS_CONTINUOUS) == 1;
        }
    }

    // OutputInitPart with the job's record, changed by the call's fields.
    void Page(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        const bool nullRecord = NullKey(&call, "record");
        Bytes record = context->record;
        ApplyFields(&call, &record);
        RefuseLeftovers(call, 0);
        Result(call.text, exports_.initPart(slot, nullRecord ? nullptr : record.data()));
    }

    // OutputProduceTwo with the planes the call describes; planes it does not
    // name have null pixels and an empty span.
    void Line(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        const bool nullLine = NullKey(&call, "line");
        const bool nullOut = NullKey(&call, "out");
        if (call.numbers.size() != 1) throw BadJobLine{"line takes one line number"};
        const int32_t number = static_cast<int32_t>(ParseNumber(call.numbers[0], INT32_MIN, INT32_MAX));
        const int64_t width = GetInt16(context->record, OUTPUT_SETTINGS_WIDTH);

        std::array<HostPlane, OUTPUT_MAX_INPUT_PLANES> planes{};
        HostPlane* plane = nullptr;
        std::optional<std::string> bytesText[OUTPUT_MAX_INPUT_PLANES];
        for (const auto& [key, value] : call.keys) {
            if (key == "plane") {
                const auto index = static_cast<std::size_t>(ParseNumber(value, 0, OUTPUT_MAX_INPUT_PLANES - 1));
                plane = &planes[index];
                plane->given = true;
                continue;
            }
            if (plane == nullptr) throw BadJobLine{"key " + key + " before plane="};
            if (key == "bytes") {
                bytesText[plane - planes.data()] = value;
            } else if (key == "start") {
                plane->start = ParseInt16(value);
            } else if (key == "end") {
                plane->end = ParseInt16(value);
            } else if (key == "endBlank") {
                plane->endBlank = ParseInt16(value);
            } else {
                throw BadJobLine{"unknown key " + key};
            }
        }

        RasterLine line{};
        line.line = number;
        for (std::size_t i = 0; i < planes.size(); ++i) {
            HostPlane& host = planes[i];
            if (!host.given) continue;
            const int64_t end = host.end.value_or(width);
            // Room for the widest pixels (4 bits) over the width and the span,
            // so that a plane given only its first bytes is zero after them.
            const std::size_t room = static_cast<std::size_t>((std::max(width, end) * 4 + 7) / 8 + 1);
            if (bytesText[i] && *bytesText[i] != "null") {
                host.hasBytes = true;
                host.pixels = ParseBytes(*bytesText[i], room - 1);
                if (host.pixels.size() < room) host.pixels.resize(room, 0);
            }
            line.planes[i].pixels = host.hasBytes ? host.pixels.data() : nullptr;
            line.planes[i].start = static_cast<int16_t>(host.start);
            line.planes[i].end = static_cast<int16_t>(end);
            line.planes[i].endBlank = static_cast<int16_t>(host.endBlank);
        }

        OutputList* list = Sentinel();
        const int16_t result = exports_.produceTwo(slot, nullLine ? nullptr : &line, nullOut ? nullptr : &list);
        ListResult(call.text, context, slot, result, nullOut ? nullptr : list);
    }

    // OutputFlush, or OutputFormFeed with its page length.
    void EndOfPage(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        const bool nullOut = NullKey(&call, "out");
        OutputList* list = Sentinel();
        int16_t result = 0;
        if (call.command == "flush") {
            RefuseLeftovers(call, 0);
            result = exports_.flush(slot, nullOut ? nullptr : &list);
        } else {
            RefuseLeftovers(call, 1);
            const auto pageLines = static_cast<int32_t>(ParseNumber(call.numbers[0], INT32_MIN, INT32_MAX));
            result = exports_.formFeed(slot, nullOut ? nullptr : &list, pageLines);
        }
        ListResult(call.text, context, slot, result, nullOut ? nullptr : list);
    }

    // A pointer value no module would store: shows whether *out was written.
    OutputList* Sentinel() { return &sentinel_; }

    // Records a producing call: its result and, when it stored a list, the
    // entries; a successful call's bytes go to the printer stream.
    void ListResult(const std::string& text, HostContext* context, void** slot, int16_t result, OutputList* list)
    {
        std::string line = text + " -> " + std::to_string(result);
        if (list == nullptr) {
            outcome_.transcript += line + '\n';
            return;
        }
        if (list == Sentinel()) {
            outcome_.transcript += line + ", list not written\n";
            if (result == OUTPUT_OK) Error("a successful call stored no list");
            return;
        }
        if (list->count < 0 || list->count > 126 || (list->count > 0 && list->entryArray == nullptr)) {
            outcome_.transcript += line + ", list of " + std::to_string(list->count) + '\n';
            Error("the list has an impossible entry count or no entries");
            return;
        }
        outcome_.transcript += line + ", list of " + std::to_string(list->count) + '\n';
        std::vector<ListedEntry> entries;
        for (int i = 0; i < list->count; ++i) {
            const OutputEntry& entry = list->entryArray[i];
            Bytes copy(entry.data, entry.data + entry.length);
            AppendHex(&outcome_.transcript, "  [" + std::to_string(i) + "] ", copy);
            entries.push_back(ListedEntry{entry.data, std::move(copy)});
        }
        if (result != OUTPUT_OK || slot != &context->slot) return;
        context->lastEntries.clear();
        for (const ListedEntry& entry : entries) {
            context->lastEntries.push_back(entry.copy);
            context->stream.insert(context->stream.end(), entry.copy.begin(), entry.copy.end());
        }
        context->listed = std::move(entries);
    }

    // OutputComplete, after checking that what the host sent is still there:
    // listed bytes must stay unchanged until their completion.
    void Complete(Call call, HostContext* context)
    {
        void** slot = SlotArgument(&call, context);
        RefuseLeftovers(call, 0);
        const bool own = slot == &context->slot;
        if (own) {
            for (std::size_t i = 0; i < context->listed.size(); ++i) {
                const ListedEntry& entry = context->listed[i];
                if (std::memcmp(entry.data, entry.copy.data(), entry.copy.size()) != 0) {
                    Error("entry " + std::to_string(i) + " changed before its completion");
                }
            }
        }
        const int16_t result = exports_.complete(slot);
        Result(call.text, result);
        if (own && result == OUTPUT_OK) context->listed.clear();
    }

    // Compares the last successful producing call's entries with bytes worked
    // out by hand: "expect HEX" for their concatenation, "expect A | B | C"
    // entry by entry, "expect nothing" for an empty list.
    void Expect(const Call& call, HostContext* context)
    {
        if (!call.keys.empty()) throw BadJobLine{"unknown key " + call.keys.front().first};
        std::vector<Bytes> expected;
        const bool nothing = call.numbers.size() == 1 && call.numbers[0] == "nothing";
        if (!nothing) {
            std::string entry;
            for (const std::string& word : call.numbers) {
                if (word == "|") {
                    expected.push_back(ParseHex(entry));
                    entry.clear();
                } else {
                    entry += word;
                }
            }
            expected.push_back(ParseHex(entry));
        }
        std::vector<Bytes> actual = context->lastEntries;
        if (expected.size() == 1) {
            Bytes joined;
            for (const Bytes& bytes : actual) joined.insert(joined.end(), bytes.begin(), bytes.end());
            actual.assign(1, joined);
        }
        if (actual == expected) {
            outcome_.transcript += "expect ok\n";
            return;
        }
        const auto describe = [](const std::vector<Bytes>& entries) {
            std::string text;
            for (const Bytes& bytes : entries) text += (text.empty() ? "" : " | ") + HexLine(bytes);
            return text.empty() ? std::string("nothing") : text;
        };
        Error("expected " + describe(expected) + ", got " + describe(context->lastEntries));
    }

    const Exports& exports_;
    HostContext contexts_[kContexts];
    void* nullSlot_ = nullptr;
    OutputList sentinel_{};
    JobOutcome outcome_;
};

// File names in a directory that end in `suffix`, without it, sorted.
std::vector<std::string> ListWithSuffix(const std::string& directory, const std::string& suffix)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

JobOutcome RunJob(const Exports& exports, const std::string& text)
{
    Runner runner(exports);
    return runner.Run(text);
}

std::vector<std::string> ListJobs(const std::string& directory)
{
    return ListWithSuffix(directory, ".job");
}

std::vector<std::string> ListGoldens(const std::string& directory)
{
    return ListWithSuffix(directory, ".txt");
}

bool ReadTextFile(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> want = LinesOf(expected);
    const std::vector<std::string> got = LinesOf(actual);
    const auto shorten = [](const std::string& line) {
        return line.size() > 160 ? line.substr(0, 160) + "..." : line;
    };
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string* a = i < want.size() ? &want[i] : nullptr;
        const std::string* b = i < got.size() ? &got[i] : nullptr;
        if (a != nullptr && b != nullptr && *a == *b) continue;
        return "line " + std::to_string(i + 1) + ": expected \"" + (a ? shorten(*a) : "<end>") + "\", got \"" +
               (b ? shorten(*b) : "<end>") + "\"";
    }
    return {};
}

}  // namespace rojobs
