// Every allocation of every job made to fail in turn: the refused call
// answers the documented code and changes nothing, the job either goes on
// (the retried call succeeds and the stream is the one of an undisturbed
// run) or is closed, and no block stays live.
#include <gtest/gtest.h>

#include <cstdio>

#include "decode/stream_decoder.h"
#include "platform/heap_testing.h"
#include "reliability_jobs.h"

namespace {

using reltest::JobRun;
using reltest::OnFailure;

// Joins a run's fault messages, one per line, for assertion output.
std::string Faults(const JobRun& run)
{
    std::string text;
    for (const std::string& fault : run.faults) text += fault + "\n";
    return text;
}

TEST(AllocationSweep, EveryAllocationOfEveryJobCanFail)
{
    int64_t points = 0;
    for (const reltest::JobPlan& plan : reltest::AllJobs()) {
        // Counters start from zero so the allocation count below covers only this job's
        // undisturbed run.
        rasterout::HeapTestingReset();
        // The undisturbed run, with no failure planned, sets both how many allocation points to
        // sweep and the stream every retried run must reproduce.
        const JobRun reference = reltest::RunJob(plan, OnFailure::kRetry);
        ASSERT_TRUE(reference.faults.empty()) << Faults(reference);
        const int64_t allocations = rasterout::HeapTestingCounters().allocations;
        ASSERT_EQ(rasterout::HeapTestingCounters().liveBlocks, 0) << plan.name;

        // The reference stream must decode cleanly: a continuous job as one page, any other job as
        // one page per planned page.
        rasterout::decode::DecodeOptions options;
        options.colorMode = plan.colorMode;
        options.continuous = plan.settings.continuous == 1;
        rasterout::decode::DecodedStream decoded;
        rasterout::decode::DecodeError error;
        ASSERT_TRUE(rasterout::decode::DecodeStream(reference.stream.data(), reference.stream.size(), options,
                                                    &decoded, &error))
            << plan.name << ": " << error.expected << " at " << error.offset;
        EXPECT_EQ(decoded.pages.size(), options.continuous ? 1u : static_cast<std::size_t>(plan.pages)) << plan.name;

        // Each allocation point is failed once with a retry and once with a close, every run on
        // fresh counters.
        for (int64_t nth = 1; nth <= allocations; ++nth) {
            for (OnFailure onFailure : {OnFailure::kRetry, OnFailure::kClose}) {
                const bool retry = onFailure == OnFailure::kRetry;
                rasterout::HeapTestingReset();
                rasterout::HeapTestingFailAt(nth);
                const JobRun run = reltest::RunJob(plan, onFailure);
                rasterout::HeapTestingFailAt(0);
                const std::string where = std::string(plan.name) + ", allocation " + std::to_string(nth) +
                                          (retry ? ", retried" : ", closed");
                EXPECT_TRUE(run.faults.empty()) << where << "\n" << Faults(run);
                // The planned failure falls within the reference run's allocations, so exactly one
                // call must have been refused.
                EXPECT_EQ(run.refusedCalls, 1) << where;
                EXPECT_EQ(rasterout::HeapTestingCounters().liveBlocks, 0) << where;
                if (retry) {
                    // Retrying the refused call must leave the job byte-identical to the
                    // undisturbed run.
                    EXPECT_TRUE(run.stream == reference.stream) << where;
                } else {
                    // A closed job must stop early and have sent only a prefix of the reference
                    // stream.
                    EXPECT_TRUE(run.closedEarly) << where;
                    EXPECT_TRUE(run.stream.size() <= reference.stream.size() &&
                                std::equal(run.stream.begin(), run.stream.end(), reference.stream.begin()))
                        << where << ": what went out before the failure is what the job sends";
                }
            }
        }
        // Summed for the summary line printed at the end.
        points += allocations;
    }
    std::printf("allocation points swept: %lld over %zu jobs\n", static_cast<long long>(points),
                reltest::AllJobs().size());
}

}  // namespace
