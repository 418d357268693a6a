// Replays the fuzzers' seed inputs and every saved crash reproducer through
// the harness code itself, built as an ordinary test.  A harness aborts on
// a broken promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "harnesses.h"

namespace {

namespace fs = std::filesystem;

struct Harness {
    const char* name;
    int (*run)(const uint8_t*, std::size_t);
};

#ifdef RASTEROUT_REPLAY_HOST
#define REPLAY_SUITE HostReplay
// The host's readers, built against the host library.
constexpr Harness kHarnesses[] = {
    {"images", rasterout_fuzz::FuzzImages},
    {"raster", rasterout_fuzz::FuzzRaster},
};
#else
#define REPLAY_SUITE Replay
// The module and the decoder, built against the module with the counting heap.
constexpr Harness kHarnesses[] = {
    {"exports", rasterout_fuzz::FuzzExports},
    {"decoder", rasterout_fuzz::FuzzDecoder},
    {"coder", rasterout_fuzz::FuzzCoder},
};
#endif

// The input files of one folder, in name order; none when it does not exist.
std::vector<fs::path> InputsIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(REPLAY_SUITE, SeedsAndReproducersPassEveryHarness)
{
    int replayed = 0;
    for (const Harness& harness : kHarnesses) {
        for (const fs::path& root : {fs::path(RASTEROUT_CORPUS_DIR), fs::path(RASTEROUT_REGRESSION_DIR)}) {
            for (const fs::path& file : InputsIn(root / harness.name)) {
                std::ifstream in(file, std::ios::binary);
                const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // In a child process, so that an input that still fails is
                // reported by name and the others are replayed all the same.
                EXPECT_EXIT(std::exit(harness.run(bytes.data(), bytes.size())), ::testing::ExitedWithCode(0), "")
                    << file.string();
                ++replayed;
            }
        }
    }
    EXPECT_GT(replayed, 0) << "no seed inputs found";
}

}  // namespace
