// Whole pages through the exports, their memcpy reference, and two contexts
// on two threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_content.h"
#include "platform/heap_testing.h"
#include "rasterout/rasterout.h"

namespace robench {
namespace {

// Bytes a list asks the host to send.
int64_t ListBytes(const OutputList* list)
{
    int64_t bytes = 0;
    for (int i = 0; i < list->count; ++i) bytes += list->entryArray[i].length;
    return bytes;
}

// A context with the job's settings taken, closed on destruction.
struct BenchJob {
    void* slot = nullptr;
    bool ready = false;

    // Opens the context and hands it the settings; `ready` tells whether both worked.
    explicit BenchJob(const std::array<uint8_t, OUTPUT_SETTINGS_SIZE>& record)
    {
        ready = OutputOpen(&slot) == OUTPUT_OPEN_OK &&
                OutputInitTwo(&slot, record.data(), OUTPUT_SETTINGS_SIZE) == OUTPUT_OK;
    }
    // Releases the context whatever state it is in.
    ~BenchJob() { OutputClose(&slot); }
    BenchJob(const BenchJob&) = delete;
    BenchJob& operator=(const BenchJob&) = delete;
};

// One page as a host drives it: page setup, every line produced and
// completed, the flush and its completion.  False when a call is refused.
bool RunPage(void** slot, const std::array<uint8_t, OUTPUT_SETTINGS_SIZE>& record, PagePool& pool, int64_t* sent)
{
    if (OutputInitPart(slot, record.data()) != OUTPUT_OK) return false;
    RasterLine line{};
    OutputList* list = nullptr;
    for (int32_t n = 0; n < kPageLines; ++n) {
        pool.FillLine(n, &line);
        if (OutputProduceTwo(slot, &line, &list) != OUTPUT_OK) return false;
        *sent += ListBytes(list);
        if (OutputComplete(slot) != OUTPUT_OK) return false;
    }
    if (OutputFlush(slot, &list) != OUTPUT_OK) return false;
    *sent += ListBytes(list);
    return OutputComplete(slot) == OUTPUT_OK;
}

// A whole page of one mode and content kind, with its allocations and peak heap use.
void PageCase(benchmark::State& state, const ModeSetup* mode, ContentKind kind)
{
    PagePool& pool = PoolFor(*mode, kind);
    const auto record = SettingsRecordOf(*mode);
    BenchJob job(record);
    if (!job.ready) {
        state.SkipWithError("the job settings were refused");
        return;
    }
    int64_t sent = 0;
    int64_t allocations = 0;
    int64_t peak = 0;
    for (auto _ : state) {
        // The counts start from the page: the context's own record was allocated before.
        rasterout::HeapTestingReset();
        if (!RunPage(&job.slot, record, pool, &sent)) {
            state.SkipWithError("a call of the page was refused (page setup: width too large for the block?)");
            break;
        }
        const rasterout::HeapCounters counters = rasterout::HeapTestingCounters();
        allocations += counters.allocations;
        peak = std::max(peak, counters.peakBytes);
    }
    const double pages = static_cast<double>(state.iterations());
    const int64_t input = static_cast<int64_t>(state.iterations()) * kPageLines * pool.InputBytesPerLine();
    state.SetBytesProcessed(input);
    state.counters["allocs_per_page"] = pages > 0 ? static_cast<double>(allocations) / pages : 0.0;
    state.counters["allocs_per_line"] = pages > 0 ? static_cast<double>(allocations) / pages / kPageLines : 0.0;
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["sent_fraction"] = input > 0 ? static_cast<double>(sent) / static_cast<double>(input) : 0.0;
}

// memcpy of the same page's input: each plane line copied once into a line
// buffer, as the least any module must do with the host's bytes.
void PageMemcpyCase(benchmark::State& state, const ModeSetup* mode, ContentKind kind)
{
    PagePool& pool = PoolFor(*mode, kind);
    std::vector<std::vector<uint8_t>> buffers;
    for (int bytes : pool.bytesPerLine) buffers.emplace_back(static_cast<std::size_t>(bytes) + 1);
    RasterLine line{};
    for (auto _ : state) {
        for (int32_t n = 0; n < kPageLines; ++n) {
            pool.FillLine(n, &line);
            for (std::size_t p = 0; p < buffers.size(); ++p) {
                std::memcpy(buffers[p].data(), line.planes[p].pixels, static_cast<std::size_t>(pool.bytesPerLine[p]));
            }
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageLines * pool.InputBytesPerLine());
}

// CPU time the calling thread has used, in seconds.
double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `pages` pages on one context; returns the thread's CPU seconds, or a
// negative value when a call was refused.
double RunPages(BenchJob* job, const std::array<uint8_t, OUTPUT_SETTINGS_SIZE>& record, PagePool& pool, int pages)
{
    const double start = ThreadCpuSeconds();
    int64_t sent = 0;
    for (int page = 0; page < pages; ++page) {
        if (!RunPage(&job->slot, record, pool, &sent)) return -1.0;
    }
    return ThreadCpuSeconds() - start;
}

// Median of a list of values.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Two contexts on two threads against one context alone.  Each iteration is
// one trial: a few pages on one thread, then as many on each of two threads
// at once, so that load from other work on the machine falls on both halves
// alike.  Reports the wall-clock scaling of the best trials and the median
// trial, and how much more CPU time a page costs when two threads run.
void ThreadScalingCase(benchmark::State& state, const ModeSetup* mode, ContentKind kind)
{
    constexpr int kPagesPerTrial = 2;
    using Clock = std::chrono::steady_clock;
    PagePool& pool = PoolFor(*mode, kind);
    const auto record = SettingsRecordOf(*mode);
    BenchJob first(record), second(record);
    if (!first.ready || !second.ready) {
        state.SkipWithError("the job settings were refused");
        return;
    }
    const double pageBytes = static_cast<double>(kPageLines) * static_cast<double>(pool.InputBytesPerLine());
    std::vector<double> aloneRates, pairRates, trialScaling;
    double aloneCpu = 0, pairCpu = 0;
    bool refused = false;
    for (auto _ : state) {
        const auto aloneStart = Clock::now();
        const double cpu = RunPages(&first, record, pool, kPagesPerTrial);
        const double aloneSeconds = std::chrono::duration<double>(Clock::now() - aloneStart).count();

        double cpuOther = 0;
        const auto pairStart = Clock::now();
        std::thread other([&] { cpuOther = RunPages(&second, record, pool, kPagesPerTrial); });
        const double cpuHere = RunPages(&first, record, pool, kPagesPerTrial);
        other.join();
        const double pairSeconds = std::chrono::duration<double>(Clock::now() - pairStart).count();
        if (cpu < 0 || cpuHere < 0 || cpuOther < 0) {
            refused = true;
            break;
        }
        aloneRates.push_back(kPagesPerTrial * pageBytes / aloneSeconds);
        pairRates.push_back(2 * kPagesPerTrial * pageBytes / pairSeconds);
        trialScaling.push_back(pairRates.back() / aloneRates.back());
        aloneCpu += cpu;
        pairCpu += (cpuHere + cpuOther) / 2;
    }
    if (refused) {
        state.SkipWithError("a call of the page was refused");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kPagesPerTrial * kPageLines *
                            pool.InputBytesPerLine());
    if (aloneRates.empty()) return;
    const double bestAlone = *std::max_element(aloneRates.begin(), aloneRates.end());
    const double bestPair = *std::max_element(pairRates.begin(), pairRates.end());
    state.counters["one_thread_bytes_per_second"] = bestAlone;
    state.counters["two_threads_bytes_per_second"] = bestPair;
    state.counters["scaling"] = bestPair / bestAlone;
    state.counters["scaling_median_trial"] = Median(trialScaling);
    state.counters["cpu_per_page_two_vs_one"] = aloneCpu > 0 ? pairCpu / aloneCpu : 0.0;
}

// Arithmetic alone, no memory and no module: how much a second thread gains
// on this machine at this moment, the ceiling for the two-context scaling.
void ThreadControlCase(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    // A chain of dependent multiplications, about as long as two pages take.
    const auto spin = [] {
        uint64_t x = 1;
        for (int i = 0; i < 10'000'000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
        benchmark::DoNotOptimize(x);
    };
    double bestAlone = 0, bestPair = 0;
    for (auto _ : state) {
        const auto aloneStart = Clock::now();
        spin();
        const double alone = std::chrono::duration<double>(Clock::now() - aloneStart).count();
        const auto pairStart = Clock::now();
        std::thread other(spin);
        spin();
        other.join();
        const double pair = std::chrono::duration<double>(Clock::now() - pairStart).count();
        bestAlone = std::max(bestAlone, 1 / alone);
        bestPair = std::max(bestPair, 2 / pair);
    }
    if (bestAlone > 0) state.counters["scaling"] = bestPair / bestAlone;
}

}  // namespace

void RegisterPageBenchmarks()
{
    for (const ModeSetup& mode : MeasuredModes()) {
        const std::string name = mode.name;
        for (ContentKind kind : kContentKinds) {
            benchmark::RegisterBenchmark(("page/" + name + "/" + ContentName(kind)).c_str(), PageCase, &mode, kind)
                ->Unit(benchmark::kMillisecond);
        }
        // The host's bytes are copied whatever they hold, so one content kind stands for all.
        benchmark::RegisterBenchmark(("memcpy_page/" + name).c_str(), PageMemcpyCase, &mode, ContentKind::kDense)
            ->Unit(benchmark::kMillisecond);
    }
    // Color mode 7 rewrites the host's bytes in place, so the two threads,
    // which share the input, use color mode 3, whose input is only read.
    const ModeSetup* mode3 = &MeasuredModes()[0];
    benchmark::RegisterBenchmark("threads/mode3/dense", ThreadScalingCase, mode3, ContentKind::kDense)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(12);
    benchmark::RegisterBenchmark("threads/control", ThreadControlCase)->Unit(benchmark::kMillisecond)->Iterations(12);
}

}  // namespace robench
