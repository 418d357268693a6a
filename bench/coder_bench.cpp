// The line coder against its references on the same lines: the module's
// EncodeLine, the byte-at-a-time reference coder of the tests, libtiff's
// PackBits encoder writing a TIFF to memory, and memcpy of the bytes.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_content.h"
#include "context/output_context.h"
#include "raster/run_length.h"
#include "reference_coder.h"

namespace robench {
namespace {

constexpr int kLinesPerBlock = 16;  // a raster block at 600 dpi

// The lines every coder case codes: each plane line of color mode 3's pool
// (1-bit C M Y K, 620 bytes a line), whole, from first byte to last.
struct Corpus {
    int lineBytes = 0;
    std::vector<const uint8_t*> lines;

    // Input bytes of one pass over the corpus.
    int64_t Bytes() const { return static_cast<int64_t>(lineBytes) * static_cast<int64_t>(lines.size()); }
};

// The corpus of a content kind, built on first use.
const Corpus& CorpusFor(ContentKind kind)
{
    static Corpus corpora[kContentKinds.size()];
    Corpus& corpus = corpora[static_cast<std::size_t>(kind)];
    if (corpus.lines.empty()) {
        PagePool& pool = PoolFor(MeasuredModes()[0], kind);
        corpus.lineBytes = pool.bytesPerLine[0];
        for (int row = 0; row < kPoolLines; ++row) {
            for (std::size_t p = 0; p < pool.planes.size(); ++p) corpus.lines.push_back(pool.Line(static_cast<int>(p), row));
        }
    }
    return corpus;
}

// A raster block buffer of the module's size, emptied every kLinesPerBlock lines.
struct Block {
    std::vector<uint8_t> storage = std::vector<uint8_t>(static_cast<std::size_t>(rasterout::kBlockBytes));
    rasterout::BufferChunk chunk{};
    int64_t payload = 0;  // payload bytes of every block emptied so far

    // Starts with a bare block header in the buffer.
    Block()
    {
        chunk.storage = chunk.start = storage.data();
        chunk.capacity = rasterout::kBlockBytes;
        chunk.cursor = chunk.start;
        Empty();
    }
    // Counts the payload and puts back a bare block header.
    void Empty()
    {
        payload += chunk.cursor - chunk.start - (chunk.cursor == chunk.start ? 0 : rasterout::kBlockHeaderBytes);
        const uint8_t header[rasterout::kBlockHeaderBytes] = {0x1B, 0x28, 0x46, 0x00, 0x00};
        std::memcpy(storage.data(), header, sizeof header);
        chunk.cursor = chunk.start + rasterout::kBlockHeaderBytes;
    }
};

// Reports bytes per second of input and the coded size as a fraction of it.
void ReportCoder(benchmark::State& state, const Corpus& corpus, int64_t codedBytes)
{
    const int64_t input = static_cast<int64_t>(state.iterations()) * corpus.Bytes();
    state.SetBytesProcessed(input);
    state.counters["coded_fraction"] = input > 0 ? static_cast<double>(codedBytes) / static_cast<double>(input) : 0.0;
}

// Writes every line of the corpus into `block` with `writeLine`, sixteen
// lines to a block, once per benchmark iteration, and reports the payload.
template <typename WriteLine>
void RunBlocks(benchmark::State& state, const Corpus& corpus, WriteLine writeLine)
{
    Block block;
    for (auto _ : state) {
        int inBlock = 0;
        for (const uint8_t* line : corpus.lines) {
            if (inBlock == kLinesPerBlock) {
                block.Empty();
                inBlock = 0;
            }
            writeLine(line, &block.chunk);
            ++inBlock;
        }
        benchmark::ClobberMemory();
        block.Empty();
    }
    ReportCoder(state, corpus, block.payload);
}

// The module's line coder over whole lines, sixteen lines to a block, on
// the code path a context would take on this machine.
void CoderCase(benchmark::State& state, ContentKind kind)
{
    const Corpus& corpus = CorpusFor(kind);
    const rasterout::LineState whole{0, corpus.lineBytes - 1, 0, 0, 0, rasterout::kInkedLine};
    const int16_t path = rasterout::ChooseSimdPath();
    RunBlocks(state, corpus, [&whole, path](const uint8_t* line, rasterout::BufferChunk* chunk) {
        rasterout::EncodeLine(whole, chunk, line, path);
    });
}

// The byte-at-a-time reference coder of the tests on the same lines.
void ReferenceCase(benchmark::State& state, ContentKind kind)
{
    const Corpus& corpus = CorpusFor(kind);
    int64_t coded = 0;
    for (auto _ : state) {
        for (const uint8_t* line : corpus.lines) {
            const std::vector<uint8_t> codes = rotest::ReferencePackRuns(line, corpus.lineBytes);
            benchmark::DoNotOptimize(codes.data());
            coded += static_cast<int64_t>(codes.size()) + 1;  // and the line end, as EncodeLine writes it
        }
    }
    ReportCoder(state, corpus, coded);
}

// A growing file in memory behind libtiff's client I/O.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    uint64_t size = 0;
};

// Reads from the memory file.
tmsize_t MemoryRead(thandle_t handle, void* data, tmsize_t count)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const uint64_t available = file->position < file->size ? file->size - file->position : 0;
    const uint64_t taken = std::min<uint64_t>(available, static_cast<uint64_t>(count));
    std::memcpy(data, file->bytes.data() + file->position, taken);
    file->position += taken;
    return static_cast<tmsize_t>(taken);
}

// Writes to the memory file, growing it as needed.
tmsize_t MemoryWrite(thandle_t handle, void* data, tmsize_t count)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const uint64_t end = file->position + static_cast<uint64_t>(count);
    if (end > file->bytes.size()) file->bytes.resize(std::max<uint64_t>(end, 2 * file->bytes.size()));
    std::memcpy(file->bytes.data() + file->position, data, static_cast<std::size_t>(count));
    file->position = end;
    file->size = std::max(file->size, end);
    return count;
}

// Moves the memory file's position.
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR) offset += file->position;
    if (whence == SEEK_END) offset += file->size;
    file->position = offset;
    return offset;
}

// Nothing to release: the memory file outlives the TIFF handle.
int MemoryClose(thandle_t) { return 0; }

// Size of the memory file.
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }

// The memory file is never mapped.
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }

// Counterpart of MemoryMap.
void MemoryUnmap(thandle_t, void*, toff_t) {}

// libtiff's PackBits encoder: the lines as the rows of an 8-bit grey image,
// sixteen rows to a strip, written to a TIFF in memory.
void PackBitsCase(benchmark::State& state, ContentKind kind)
{
    const Corpus& corpus = CorpusFor(kind);
    MemoryFile file;
    file.bytes.resize(static_cast<std::size_t>(corpus.Bytes()) * 2 + 65536);
    int64_t coded = 0;
    for (auto _ : state) {
        file.position = 0;
        file.size = 0;
        TIFF* tiff = TIFFClientOpen("memory", "wm", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                    MemorySize, MemoryMap, MemoryUnmap);
        if (tiff == nullptr) {
            state.SkipWithError("TIFFClientOpen failed");
            break;
        }
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(corpus.lineBytes));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(corpus.lines.size()));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kLinesPerBlock));
        bool written = true;
        for (std::size_t row = 0; row < corpus.lines.size() && written; ++row) {
            written = TIFFWriteScanline(tiff, const_cast<uint8_t*>(corpus.lines[row]), static_cast<uint32_t>(row), 0) == 1;
        }
        TIFFClose(tiff);
        if (!written) {
            state.SkipWithError("TIFFWriteScanline failed");
            break;
        }
        coded += static_cast<int64_t>(file.size);
    }
    ReportCoder(state, corpus, coded);
}

// memcpy of the same lines into a block buffer: every byte read once and written once.
void MemcpyCase(benchmark::State& state, ContentKind kind)
{
    const Corpus& corpus = CorpusFor(kind);
    RunBlocks(state, corpus, [&corpus](const uint8_t* line, rasterout::BufferChunk* chunk) {
        std::memcpy(chunk->cursor, line, static_cast<std::size_t>(corpus.lineBytes));
        chunk->cursor += corpus.lineBytes;
    });
}

}  // namespace

void RegisterCoderBenchmarks()
{
    for (ContentKind kind : kContentKinds) {
        const std::string content = ContentName(kind);
        benchmark::RegisterBenchmark(("coder/" + content).c_str(), CoderCase, kind);
        benchmark::RegisterBenchmark(("reference/" + content).c_str(), ReferenceCase, kind);
        benchmark::RegisterBenchmark(("packbits/" + content).c_str(), PackBitsCase, kind);
        benchmark::RegisterBenchmark(("memcpy_lines/" + content).c_str(), MemcpyCase, kind);
    }
}

}  // namespace robench
