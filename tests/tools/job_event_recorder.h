// An observer for the job driver's tests that notes what it is told as
// lines of text: "start PAGE PAGES WIDTH LINES", "end PAGE", and whatever a
// test's LineHalftoned adds for each line.
#ifndef RASTEROUT_TESTS_TOOLS_JOB_EVENT_RECORDER_H
#define RASTEROUT_TESTS_TOOLS_JOB_EVENT_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "job_driver.h"

namespace rasterout::host {

// Notes the starts and ends of pages; tests note the lines their own way.
class JobEventRecorder : public JobObserver {
public:
    // Notes the page's start.
    void PageStarted(int page, int pages, int32_t width, int32_t lines) override
    {
        events.push_back("start " + std::to_string(page) + " " + std::to_string(pages) + " " + std::to_string(width) +
                         " " + std::to_string(lines));
    }
    // Notes the page's end.
    void PageFinished(int page) override { events.push_back("end " + std::to_string(page)); }

    std::vector<std::string> events;
};

}  // namespace rasterout::host

#endif
