// Drawing of the progress bar.
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace rasterout::host {

// The bar is enabled only when the caller asks for it and isatty reports standard error as a
// terminal, so redirected error output never gets the carriage returns.
ProgressBar::ProgressBar(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar()
{
    Clear();
}

void ProgressBar::Update(int page, int pages, int32_t line, int32_t lines)
{
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = page == pages && line + 1 >= lines;
    // Redraws at most every 100 ms, but the first draw and the last line of the last page always
    // draw, so the bar ends full.
    if (drawn_ && !last && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    constexpr int kCells = 30;
    const double done = pages > 0 && lines > 0 ? ((page - 1) + static_cast<double>(line + 1) / lines) / pages : 1.0;
    const int filled = static_cast<int>(done * kCells);
    const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kCells - filled), '.');
    std::fprintf(stderr, "\rpage %d/%d [%s] %3d%%  line %d/%d ", page, pages, bar.c_str(),
                 static_cast<int>(done * 100.0), line + 1, lines);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Clear()
{
    if (!drawn_) return;
    // The carriage return goes back to the start of the line and ESC [K erases to its end.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace rasterout::host
