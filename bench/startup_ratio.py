#!/usr/bin/env python3
"""Start-up of tunepak-play against tunepak's, as fresh processes.

    bench/startup_ratio.py BUILD_DIR [--cpu N] [--batch N] [--tolerance F] [--max-batches N]

A start-up is a fresh process that starts, prints its usage line and ends
(both programs without arguments, status 2): the loading, set-up and
teardown that every run of the program pays before and after its work. The
two alternate in pairs, pinned to one processor, until the ratio settles
(the rule is in bench/fresh_process.py). The goal: tunepak-play within 1.3 x
tunepak. Beside it, the same for the WAV rendering of a short song
(`tunepak-play small.tpk --wav OUT`, about 9 s of audio) against its conversion
(`tunepak small.mod OUT`), as a user meets both.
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

GOAL = 1.3


def report(name, run):
    low, high = run.ratio_range()
    print(f"{name:10} {statistics.median(run.a) * 1e3:9.3f} {statistics.median(run.b) * 1e3:9.3f}"
          f" {run.ratio():7.3f} {low:6.3f}-{high:5.3f} {run.cpu_ratio():5.2f} {len(run.ratios):6}"
          f"{'' if run.settled else '  (did not settle)'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="build tree, e.g. build/native")
    fresh_process.add_arguments(parser)
    args = parser.parse_args()
    fresh_process.pin(args.cpu)

    tool = os.path.abspath(os.path.join(args.build, "cli", "tunepak"))
    play = os.path.abspath(os.path.join(args.build, "tools", "play", "tunepak-play"))
    maker = os.path.abspath(os.path.join(args.build, "bench", "converter_bench"))
    work = tempfile.mkdtemp(prefix="tunepak-startup-")
    try:
        mod, tpk = os.path.join(work, "small.mod"), os.path.join(work, "small.tpk")
        subprocess.run([maker, "--write-module", "4", "4", "1500", mod], check=True)
        subprocess.run([tool, mod, tpk], check=True)
        print(f"tunepak:      {tool}\ntunepak-play: {play}\npinned to processor {args.cpu}; "
              f"{fresh_process.load_line()}\n")
        print(f"{'pair':10} {'play ms':>9} {'tool ms':>9} {'ratio':>7} {'settled at':>12} {'cpu':>5} {'pairs':>6}")
        startup = fresh_process.time_pairs([play], [tool], args, statuses=(2,))
        report("start-up", startup)
        render = fresh_process.time_pairs([play, tpk, "--wav", os.path.join(work, "small.wav")],
                                          [tool, mod, os.path.join(work, "out.tpk")], args)
        report("small song", render)
        print(f"\nafter: {fresh_process.load_line()}")
    finally:
        shutil.rmtree(work)
    met = startup.ratio() <= GOAL
    print(f"start-up ratio {startup.ratio():.3f}: goal {GOAL} {'met' if met else 'missed'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
