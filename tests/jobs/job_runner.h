// Runs whole jobs, read from job-description files, through the ten exports
// of the module and writes a transcript of every call's result and every
// byte it listed.  The same runner is compiled into the Linux program that
// writes and checks the golden transcripts and into the Windows host program
// that loads rasterout.dll, so both platforms are held to one golden set.
// The format of a job description is in tests/jobs/README.md.
#ifndef RASTEROUT_TESTS_JOBS_JOB_RUNNER_H
#define RASTEROUT_TESTS_JOBS_JOB_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "rasterout/rasterout.h"

namespace rojobs {

// The ten exports as a host reaches them: through pointers it resolved itself.
struct Exports {
    int32_t (*open)(void** slot);
    int32_t (*init)(void);
    void (*close)(void** slot);
    int16_t (*initTwo)(void** slot, const void* settings, int16_t size);
    int16_t (*initPart)(void** slot, const void* settings);
    int16_t (*produce)(void** slot);
    int16_t (*produceTwo)(void** slot, RasterLine* line, OutputList** out);
    int16_t (*complete)(void** slot);
    int16_t (*flush)(void** slot, OutputList** out);
    int16_t (*formFeed)(void** slot, OutputList** out, int32_t pageLines);
};

// Everything one context sent to the printer, in order.
struct ContextStream {
    int context = 0;
    bool continuous = false;  // its job settings asked for a continuous job
    std::vector<uint8_t> bytes;
};

struct JobOutcome {
    std::string transcript;
    std::vector<ContextStream> streams;  // contexts that sent anything
    // Faults found while running: unreadable lines, unmet expectations,
    // listed bytes that changed before their completion.  A job with errors
    // fails whatever its golden transcript says.
    std::vector<std::string> errors;
};

// Runs the job described by `text` against `exports`.
JobOutcome RunJob(const Exports& exports, const std::string& text);

// Names of the job descriptions (NAME.job) in `directory`, sorted.
std::vector<std::string> ListJobs(const std::string& directory);

// Names of the golden transcripts (NAME.txt) in `directory`, sorted.
std::vector<std::string> ListGoldens(const std::string& directory);

// Reads a whole file as bytes; false when it cannot be read.
bool ReadTextFile(const std::string& path, std::string* text);

// Writes a whole file as bytes; false when it cannot be written.
bool WriteTextFile(const std::string& path, const std::string& text);

// The first line where two transcripts differ, described for a failure
// message; empty when they are equal (line ends CR LF and LF count alike).
std::string FirstDifference(const std::string& expected, const std::string& actual);

}  // namespace rojobs

#endif
