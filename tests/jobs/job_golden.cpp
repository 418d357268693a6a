// Writes or checks the golden transcripts of the job descriptions against
// the shipped shared library.  Every stream a job sends must also decode as
// a valid printer stream, so a golden cannot record a malformed one.
//
//   job_golden --jobs tests/jobs --write tests/jobs/golden
//   job_golden --jobs tests/jobs --check tests/jobs/golden
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

#include "decode/stream_decoder.h"
#include "job_runner.h"

namespace {

// The exports of the library this program is linked with.
rojobs::Exports LinkedExports()
{
    return rojobs::Exports{OutputOpen,     OutputInit,       OutputClose,    OutputInitTwo, OutputInitPart,
                           OutputProduce,  OutputProduceTwo, OutputComplete, OutputFlush,   OutputFormFeed};
}

// Faults of a job's outcome: the runner's own and streams that do not decode.
std::vector<std::string> FaultsOf(const rojobs::JobOutcome& outcome)
{
    std::vector<std::string> faults = outcome.errors;
    for (const rojobs::ContextStream& stream : outcome.streams) {
        rasterout::decode::DecodeOptions options;
        options.continuous = stream.continuous;
        rasterout::decode::DecodeError error;
        if (!rasterout::decode::DecodeStream(stream.bytes.data(), stream.bytes.size(), options, nullptr, &error)) {
            faults.push_back("the stream of ctx=" + std::to_string(stream.context) + " does not decode at byte " +
                             std::to_string(error.offset) + ": expected " + error.expected);
        }
    }
    return faults;
}

}  // namespace

// Runs every job, then writes or checks its golden transcript.
int main(int argc, char** argv)
{
    CLI::App app{"Writes or checks the golden transcripts of whole jobs"};
    std::string jobsDirectory;
    std::string writeDirectory;
    std::string checkDirectory;
    std::string only;
    app.add_option("--jobs", jobsDirectory, "folder of the job descriptions (NAME.job)")->required();
    auto* write = app.add_option("--write", writeDirectory, "write NAME.txt for every job into this folder");
    auto* check = app.add_option("--check", checkDirectory, "compare every job with NAME.txt in this folder");
    app.add_option("--only", only, "run only the job of this name");
    write->excludes(check);
    check->excludes(write);
    CLI11_PARSE(app, argc, argv);
    if (writeDirectory.empty() == checkDirectory.empty()) {
        std::fprintf(stderr, "give one of --write and --check\n");
        return 2;
    }

    const rojobs::Exports exports = LinkedExports();
    const std::vector<std::string> jobs = rojobs::ListJobs(jobsDirectory);
    int passed = 0;
    int failed = 0;
    const auto fail = [&failed](const std::string& name, const std::string& why) {
        std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
        ++failed;
    };
    if (jobs.empty()) fail("jobs", "no job descriptions in " + jobsDirectory);

    for (const std::string& name : jobs) {
        if (!only.empty() && name != only) continue;
        std::string text;
        if (!rojobs::ReadTextFile(jobsDirectory + "/" + name + ".job", &text)) {
            fail(name, "cannot read the job description");
            continue;
        }
        const rojobs::JobOutcome outcome = rojobs::RunJob(exports, text);
        const std::vector<std::string> faults = FaultsOf(outcome);
        if (!faults.empty()) {
            for (const std::string& fault : faults) fail(name, fault);
            continue;
        }
        if (!writeDirectory.empty()) {
            if (!rojobs::WriteTextFile(writeDirectory + "/" + name + ".txt", outcome.transcript)) {
                fail(name, "cannot write the golden transcript");
                continue;
            }
        } else {
            std::string golden;
            if (!rojobs::ReadTextFile(checkDirectory + "/" + name + ".txt", &golden)) {
                fail(name, "no golden transcript");
                continue;
            }
            const std::string difference = rojobs::FirstDifference(golden, outcome.transcript);
            if (!difference.empty()) {
                fail(name, difference);
                continue;
            }
        }
        std::printf("PASS %s\n", name.c_str());
        ++passed;
    }

    // A golden whose job is gone would never be checked again.
    const std::string goldens = writeDirectory.empty() ? checkDirectory : writeDirectory;
    if (only.empty()) {
        for (const std::string& name : rojobs::ListGoldens(goldens)) {
            if (std::find(jobs.begin(), jobs.end(), name) == jobs.end()) fail(name, "golden transcript without a job");
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
