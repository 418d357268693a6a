// Several threads, each driving its own contexts through whole jobs at the
// same time: every stream equals the one the same job gives on one thread.
// Built with ThreadSanitizer as well, which must report no race.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "reliability_jobs.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 2;

TEST(Threads, ContextsOnSeparateThreadsGiveTheSingleThreadedStreams)
{
    const std::vector<reltest::JobPlan>& jobs = reltest::AllJobs();
    std::vector<reltest::Bytes> reference;
    for (const reltest::JobPlan& plan : jobs) {
        reltest::JobRun run = reltest::RunJob(plan, reltest::OnFailure::kRetry);
        ASSERT_TRUE(run.faults.empty()) << run.faults.front();
        reference.push_back(std::move(run.stream));
    }

    std::vector<std::vector<std::string>> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread starts at another job, so that different jobs overlap.
                for (std::size_t k = 0; k < jobs.size(); ++k) {
                    const std::size_t j = (k + static_cast<std::size_t>(t) * 3) % jobs.size();
                    const reltest::JobRun run = reltest::RunJob(jobs[j], reltest::OnFailure::kRetry);
                    for (const std::string& fault : run.faults) problems[static_cast<std::size_t>(t)].push_back(fault);
                    if (run.stream != reference[j]) {
                        problems[static_cast<std::size_t>(t)].push_back(std::string(jobs[j].name) + ": stream differs");
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string& problem : problems[static_cast<std::size_t>(t)]) ADD_FAILURE() << "thread " << t << ": " << problem;
    }
    std::printf("threads: %d, jobs: %zu\n", kThreads, static_cast<std::size_t>(kThreads * kRounds) * jobs.size());
}

}  // namespace
