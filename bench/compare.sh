#!/usr/bin/env bash
# Runs the benchmark program once and prints the ratios that matter, each
# measured side by side in that one run, one line per ratio:
#   ratio <name> <value> target <target>
# and a last line "N of M ratios meet their targets".  Always exits 0.
#
# Usage: bench/compare.sh [benchmark program]   (default build/bench/rasterout_bench)
# MIN_TIME (seconds per case and repetition, default 0.2) and REPETITIONS
# (default 3; the median is used) tune the run.
set -u
# A program named on the command line is taken relative to where the script was called.
if [ $# -ge 1 ]; then bench=$(realpath -m -- "$1"); fi
cd "$(dirname "$0")/.."
bench=${bench:-build/bench/rasterout_bench}
if [ ! -x "$bench" ]; then
  echo "# no benchmark program at $bench: build it first (cmake --build build --target rasterout_bench)"
  echo "0 of 0 ratios meet their targets"
  exit 0
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
# Repetitions run interleaved in random order so that a burst of load on a
# shared machine spreads over all cases instead of spoiling one.
"$bench" --benchmark_min_time="${MIN_TIME:-0.2}" \
  --benchmark_repetitions="${REPETITIONS:-3}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>&1

python3 - "$json" <<'EOF'
import json
import sys

try:
    with open(sys.argv[1]) as handle:
        report = json.load(handle)
except (OSError, ValueError) as error:
    print(f"# the benchmark run produced no report: {error}")
    print("0 of 0 ratios meet their targets")
    sys.exit(0)

context = report.get("context", {})
try:
    with open("/proc/cpuinfo") as cpuinfo:
        model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), None)
    if model:
        print(f"# {model}")
except OSError:
    pass
print(f"# {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
      f"load average {' '.join(f'{x:.2f}' for x in context.get('load_avg', []))}, {context.get('date', '')}")

# The median of the repetitions of each case; a run without repetitions has
# only plain iteration entries.
cases = {}
for entry in report.get("benchmarks", []):
    if entry.get("error_occurred"):
        continue
    name = entry.get("run_name", entry["name"])
    if entry.get("run_type") == "aggregate":
        if entry.get("aggregate_name") == "median":
            cases[name] = entry
    else:
        cases.setdefault(name, entry)

def rate(name):
    entry = cases.get(name)
    return entry.get("bytes_per_second") if entry else None

def counter(name, field):
    entry = cases.get(name)
    return entry.get(field) if entry else None

# The thread case runs a fixed number of trials, which its name then carries.
threads = next((name for name in cases if name.startswith("threads/mode3/dense")), "threads/mode3/dense")

results = []  # (name, value or None, target, higher is better)

for content in ("dense", "sparse", "blank"):
    coder = rate(f"coder/{content}")
    # Dense lines are where the coder's speed counts: most of a photograph
    # page's time goes to coding them.
    for peer, target in (("reference", 4), ("packbits", 12 if content == "dense" else 2)):
        other = rate(f"{peer}/{content}")
        value = coder / other if coder and other else None
        results.append((f"coder-vs-{peer}-{content}", value, target, True))

for mode in ("mode3", "mode5", "mode7"):
    limit = rate(f"memcpy_page/{mode}")
    for content in ("dense", "sparse", "blank"):
        page = rate(f"page/{mode}/{content}")
        value = page / limit if page and limit else None
        target = {"dense": 0.10, "sparse": 0.30, "blank": 0.50}[content]
        results.append((f"page-vs-memcpy-{mode}-{content}", value, target, True))

# Allocations per line: every allocation of a page (its buffers and any
# command chunk) divided by its 7,016 lines, the worst content kind of each mode.
for mode in ("mode3", "mode5", "mode7"):
    values = [counter(f"page/{mode}/{content}", "allocs_per_line") for content in ("dense", "sparse", "blank")]
    values = [v for v in values if v is not None]
    results.append((f"allocations-per-line-{mode}", max(values) if values else None, 0.01, False))

# Two contexts on two threads against one, in wall-clock bytes per second:
# the best of alternating trials (other work on a shared machine takes cores
# away at random), the median over repetitions.
results.append(("two-thread-scaling", counter(threads, "scaling"), 1.8, True))
median_trial = counter(threads, "scaling_median_trial")
cpu_cost = counter(threads, "cpu_per_page_two_vs_one")
if median_trial and cpu_cost:
    # Work the threads cost each other (shared cache lines, the allocation
    # counters) raises the CPU time of a page; waiting for a core does not.
    print(f"# two threads: median trial scaling {median_trial:.3g}; CPU time per page "
          f"{cpu_cost:.3f} times one thread's alone")

control = counter(next((name for name in cases if name.startswith("threads/control")), "threads/control"), "scaling")
if control:
    # Other work on a shared machine takes the second core away from both alike.
    print(f"# two threads of plain arithmetic scale {control:.3g} on this machine during the run")

met = 0
for name, value, target, higher in results:
    if value is None:
        print(f"ratio {name} missing target {target}")
        continue
    if (value >= target) if higher else (value <= target):
        met += 1
    print(f"ratio {name} {value:.4g} target {target}")
print(f"{met} of {len(results)} ratios meet their targets")
EOF
exit 0
