// A progress bar of pages and lines on standard error, drawn only when that
// is a terminal.
#ifndef RASTEROUT_TOOLS_PROGRESS_BAR_H
#define RASTEROUT_TOOLS_PROGRESS_BAR_H

#include <chrono>
#include <cstdint>

namespace rasterout::host {

// Redraws one status line in place, a few times a second at most.
class ProgressBar {
public:
    // Draws nothing unless `wanted` and standard error is a terminal.
    explicit ProgressBar(bool wanted);
    // Clears the bar if one was drawn.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Shows line `line` of `lines` on page `page` of `pages`.
    void Update(int page, int pages, int32_t line, int32_t lines);
    // Removes the bar from the terminal.
    void Clear();

private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace rasterout::host

#endif
