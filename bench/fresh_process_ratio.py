#!/usr/bin/env python3
"""Conversion time as a user meets it: `tunepak in.mod out.tpk` against
`cp in.mod copy.mod`, each a fresh process, the two alternating and paired in
one run, on modules from 11 KB to the 4.3 MB worst case.

    bench/fresh_process_ratio.py BUILD_DIR [--dir DIR] [--tool PROGRAM]
                                 [--cpu N] [--batch N] [--tolerance F] [--max-batches N]

Every process runs pinned to one processor, and the pairs of each module are
run in batches until the ratio tool/cp has settled (the rule is in
bench/fresh_process.py: by default batches of 50 pairs until the medians of
the last three batches lie within 3 % of one another). For every module it
prints the median wall times, the median ratio tool/cp of the pairs' wall
times and the range of the last three batch medians, the median ratio of the
processor times (user + system: steadier on a busy machine, beside the
goal's wall-time ratio), the pairs it took, and the tool's peak memory
beside the input's size; at the end the time per MiB of both, fitted over
the module sizes. The goals: worst case <= 1.5 x, real-module sizes <= 1.2 x,
peak memory <= input + 4 MiB, time per MiB <= 1.5 x cp's.

Beside them it times BUILD_DIR/bench/replace_copy, which copies the module to
a temporary beside its output and renames it over the output, the way the
tool replaces a file, with nothing else done: its ratio to cp ("replace") is
what a plain atomic replacement costs by itself, since cp rewrites its copy
where it stands. cp and replace_copy copy inside the system; replace_copy
--through-memory ("memory") reads the module into fresh memory and writes
it from there, the trip through user space that the tool's sample data
takes, so that its time per MiB beside the tool's shows how much of the
tool's is that trip.

It needs python3 and GNU time (/usr/bin/time, Debian package "time"). The
modules are written by BUILD_DIR/bench/converter_bench --write-module, in
DIR (default: a new folder under the system's temporary directory; a folder
on tmpfs such as /dev/shm/NAME takes the disk out of the figures); the
outputs exist before timing starts, so the tool replaces its output (a
temporary and a rename) and cp rewrites its copy, every round.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fresh_process  # noqa: E402

# (name, patterns, samples, sample length in bytes): sizes of real modules
# (10 to 400 KB), then the largest module the format allows.
MODULES = [
    ("small", 4, 4, 1500),
    ("medium", 16, 12, 6500),
    ("large", 40, 24, 15000),
    ("worst", 256, 31, 131070),
]
WORST = "worst"
REAL_GOAL, WORST_GOAL, SLOPE_GOAL = 1.2, 1.5, 1.5
MEMORY_MARGIN_KIB = 4 * 1024


def peak_kib(argv):
    """Peak resident memory in KiB of one run, as GNU time reports it."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], capture_output=True, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def fit_slope(sizes_mib, times):
    """Least-squares slope of time against size."""
    mx, my = statistics.fmean(sizes_mib), statistics.fmean(times)
    num = sum((x - mx) * (y - my) for x, y in zip(sizes_mib, times))
    den = sum((x - mx) ** 2 for x in sizes_mib)
    return num / den, my - num / den * mx


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build tree, e.g. build/native")
    parser.add_argument("--dir", help="where to put the modules (default: a new temporary folder)")
    parser.add_argument("--tool", help="the converter to time (default: BUILD_DIR/cli/tunepak), e.g. an older build's")
    fresh_process.add_arguments(parser)
    args = parser.parse_args()
    fresh_process.pin(args.cpu)

    tool = os.path.abspath(args.tool or os.path.join(args.build, "cli", "tunepak"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "converter_bench"))
    replacer = os.path.abspath(os.path.join(args.build, "bench", "replace_copy"))
    cp = shutil.which("cp")
    work = args.dir or tempfile.mkdtemp(prefix="tunepak-ratio-")
    os.makedirs(work, exist_ok=True)
    print(f"tool: {tool}\ncp:   {cp}\nwork: {work}\npinned to processor {args.cpu}; {fresh_process.load_line()}\n")
    print(f"{'module':8} {'bytes':>8} {'tool ms':>8} {'cp ms':>7} {'ratio':>6} {'settled at':>12} {'goal':>5}"
          f" {'cpu':>5} {'pairs':>5} {'peak KiB':>9} {'input KiB':>9} {'over':>5} {'replace':>7} {'memory':>6}")

    failed = []
    sizes_mib, tool_medians, cp_medians, replace_medians, memory_medians = [], [], [], [], []
    for name, patterns, samples, length in MODULES:
        mod = os.path.join(work, name + ".mod")
        subprocess.run([maker, "--write-module", str(patterns), str(samples), str(length), mod], check=True)
        convert = [tool, mod, os.path.join(work, name + ".tpk")]
        copy = [cp, mod, os.path.join(work, name + ".copy.mod")]
        replace = [replacer, mod, os.path.join(work, name + ".replaced.mod")]
        through_memory = [replacer, "--through-memory", mod, os.path.join(work, name + ".memory.mod")]
        run = fresh_process.time_pairs(convert, copy, args, extras=[replace, through_memory])
        replace_median, memory_median = (statistics.median(times) for times in run.extras)
        size = os.path.getsize(mod)
        peak = max(peak_kib(convert) for _ in range(5))
        over = peak - size // 1024
        goal = WORST_GOAL if name == WORST else REAL_GOAL
        median_ratio = run.ratio()
        low, high = run.ratio_range()
        cp_median = statistics.median(run.b)
        print(f"{name:8} {size:8} {statistics.median(run.a) * 1e3:8.3f} {cp_median * 1e3:7.3f}"
              f" {median_ratio:6.3f} {low:6.3f}-{high:5.3f} {goal:5.1f} {run.cpu_ratio():5.2f} {len(run.ratios):5}"
              f" {peak:9} {size // 1024:9} {over:5}"
              f" {replace_median / cp_median:7.3f} {memory_median / cp_median:6.3f}"
              f"{'' if run.settled else '  (did not settle)'}")
        if median_ratio > goal:
            failed.append(f"{name}: median ratio {median_ratio:.3f} > {goal}")
        if over > MEMORY_MARGIN_KIB:
            failed.append(f"{name}: peak memory {over} KiB above the input's size > {MEMORY_MARGIN_KIB}")
        sizes_mib.append(size / 2**20)
        tool_medians.append(statistics.median(run.a))
        cp_medians.append(cp_median)
        replace_medians.append(replace_median)
        memory_medians.append(memory_median)

    tool_slope, tool_base = fit_slope(sizes_mib, tool_medians)
    cp_slope, cp_base = fit_slope(sizes_mib, cp_medians)
    replace_slope, replace_base = fit_slope(sizes_mib, replace_medians)
    memory_slope, memory_base = fit_slope(sizes_mib, memory_medians)
    slope_ratio = tool_slope / cp_slope
    print(f"\ntime fitted over the sizes: tool {tool_base * 1e3:.3f} ms + {tool_slope * 1e3:.3f} ms/MiB,"
          f" cp {cp_base * 1e3:.3f} ms + {cp_slope * 1e3:.3f} ms/MiB; per MiB {slope_ratio:.3f} x cp's"
          f" (goal {SLOPE_GOAL})")
    print(f"the atomic replacement alone (replace_copy): {replace_base * 1e3:.3f} ms + {replace_slope * 1e3:.3f} ms/MiB;"
          f" per MiB {replace_slope / cp_slope:.3f} x cp's")
    print(f"the same through fresh memory (replace_copy --through-memory): {memory_base * 1e3:.3f} ms +"
          f" {memory_slope * 1e3:.3f} ms/MiB; per MiB {memory_slope / cp_slope:.3f} x cp's")
    if slope_ratio > SLOPE_GOAL:
        failed.append(f"time per MiB {slope_ratio:.3f} x cp's > {SLOPE_GOAL}")
    if not args.dir:
        shutil.rmtree(work)
    print(f"after: {fresh_process.load_line()}")
    print("goals met" if not failed else "goals missed: " + "; ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
