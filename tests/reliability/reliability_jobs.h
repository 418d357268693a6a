// Whole jobs for the reliability tests: one per color mode and depth, normal
// and continuous, several pages each, driven through the exports in the
// host's order.  The driver notices an allocation made to fail, checks that
// the refused call changed nothing, and then retries the call or closes.
#ifndef RASTEROUT_TESTS_RELIABILITY_RELIABILITY_JOBS_H
#define RASTEROUT_TESTS_RELIABILITY_RELIABILITY_JOBS_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace reltest {

using rotest::Bytes;

struct JobPlan {
    const char* name;
    rotest::Settings settings;
    int colorMode;  // what the settings select, for decoding
    int pages;
};

// The jobs: every color mode, the three depth combinations of mode 3, one
// line per block, 8 and 16 lines per block, and continuous jobs.
const std::vector<JobPlan>& AllJobs();

// What to do after a call that an allocation failure refused.
enum class OnFailure { kRetry, kClose };

struct JobRun {
    Bytes stream;                     // every listed byte, in order
    int refusedCalls = 0;             // calls refused for want of memory
    bool closedEarly = false;
    std::vector<std::string> faults;  // broken promises, empty when all held
};

// Runs one job from OutputOpen to OutputClose.  Calls are expected to
// succeed unless the counting heap reports a failed allocation; such a call
// must answer the documented code and change nothing.  Safe to run on
// several threads at once as long as no allocation is planned to fail.
JobRun RunJob(const JobPlan& plan, OnFailure onFailure);

}  // namespace reltest

#endif
