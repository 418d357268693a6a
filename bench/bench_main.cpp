// The benchmark program: registers every case and runs the ones selected on
// the command line.
#include <benchmark/benchmark.h>

#include "bench_content.h"

// Runs the benchmarks with Google Benchmark's usual command line.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    robench::RegisterCoderBenchmarks();
    robench::RegisterPageBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
