"""Timing programs as fresh processes, two against each other: the helpers
of bench/fresh_process_ratio.py and bench/startup_ratio.py.

Every measurement runs pinned to one processor (as `taskset -c CPU` would
run it; the children inherit the pinning), so that the two programs of a pair
meet the same core, caches and clock. The pairs alternate which program goes
first, and are run in batches until the ratio has settled:

    batches of BATCH pairs (default 50) are run until the medians of the pair
    ratios of the last three batches lie within TOLERANCE (default 3 %) of
    their own median, after at least three batches and at most MAX_BATCHES
    (default 20; a run that ends there says that it did not settle).

The figure quoted is the median ratio over every pair of the run; the range
is that of the last three batch medians.
"""

import os
import statistics
import sys
import time

BATCH, TOLERANCE, MAX_BATCHES, SETTLE_BATCHES = 50, 0.03, 20, 3


def add_arguments(parser):
    """The pinning and settling options every timing script takes."""
    allowed = sorted(os.sched_getaffinity(0))
    parser.add_argument("--cpu", type=int, default=allowed[-1],
                        help=f"the processor to run pinned to (default {allowed[-1]}, the last allowed)")
    parser.add_argument("--batch", type=int, default=BATCH, help=f"pairs per batch (default {BATCH})")
    parser.add_argument("--tolerance", type=float, default=TOLERANCE,
                        help=f"spread of the last three batch medians at which a ratio has settled (default {TOLERANCE})")
    parser.add_argument("--max-batches", type=int, default=MAX_BATCHES,
                        help=f"batches after which a ratio is taken as it stands (default {MAX_BATCHES})")


def pin(cpu):
    """Runs this process, and every process it starts, on processor `cpu` alone."""
    os.sched_setaffinity(0, {cpu})


def load_line():
    """The system's load averages, for the record beside a figure."""
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} processors"


def run_timed(argv, statuses=(0,)):
    """Wall time and processor time (user + system) in seconds of one fresh
    process, its output thrown away; its exit status must be one of
    `statuses`."""
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
             (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=quiet)
    _, status, usage = os.wait4(pid, 0)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    code = os.waitstatus_to_exitcode(status)
    if code not in statuses:
        sys.exit(f"{' '.join(argv)} ended with status {code}")
    return elapsed, usage.ru_utime + usage.ru_stime


class PairedRun:
    """The outcome of timing A against B: every pair's times, and whether and
    where the ratio settled."""

    def __init__(self):
        self.a, self.b, self.ratios, self.cpu_ratios, self.batch_medians = [], [], [], [], []
        self.extras = []  # times of each further program, one list per program
        self.settled = False

    def ratio(self):
        return statistics.median(self.ratios)

    def ratio_range(self):
        last = self.batch_medians[-SETTLE_BATCHES:]
        return min(last), max(last)

    def cpu_ratio(self):
        return statistics.median(self.cpu_ratios) if self.cpu_ratios else float("nan")


def settled(medians, tolerance):
    if len(medians) < SETTLE_BATCHES:
        return False
    last = medians[-SETTLE_BATCHES:]
    middle = statistics.median(last)
    return max(last) - min(last) <= tolerance * middle


def time_pairs(a, b, args, statuses=(0,), extras=(), warmup=5):
    """Times `a` against `b` (argument lists) in alternating pairs, batch
    after batch until the ratio a/b settles (see the module's doc). Each of
    `extras` is a further program timed once after every pair."""
    run = PairedRun()
    run.extras = [[] for _ in extras]
    for _ in range(warmup):  # the caches are warm and any outputs exist
        for argv in (a, b, *extras):
            run_timed(argv, statuses)
    for _ in range(args.max_batches):
        batch = []
        for i in range(args.batch):
            # Alternate which goes first, so neither always follows the other.
            if i % 2 == 0:
                (ta, ca), (tb, cb) = run_timed(a, statuses), run_timed(b, statuses)
            else:
                (tb, cb), (ta, ca) = run_timed(b, statuses), run_timed(a, statuses)
            for argv, times in zip(extras, run.extras):
                times.append(run_timed(argv, statuses)[0])
            run.a.append(ta)
            run.b.append(tb)
            batch.append(ta / tb)
            if cb > 0:
                run.cpu_ratios.append(ca / cb)
        run.ratios.extend(batch)
        run.batch_medians.append(statistics.median(batch))
        if settled(run.batch_medians, args.tolerance):
            run.settled = True
            break
    return run
