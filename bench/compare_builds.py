#!/usr/bin/env python3
"""Runs the same benchmarks of two builds back to back, alternating round by round, and prints
each benchmark's median real time in both and the ratio new / old. For paths without a peer in
the same run (a whole garment refit), measured before and after a change on one machine.

usage: compare_builds.py OLD_PROGRAM NEW_PROGRAM [--filter REGEX] [--rounds N]
"""
import argparse
import json
import statistics
import subprocess
import tempfile


def run_once(program, pattern):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        argv = [program, f"--benchmark_filter={pattern}", "--benchmark_repetitions=1",
                "--benchmark_enable_random_interleaving=false", f"--benchmark_out={out.name}",
                "--benchmark_out_format=json"]
        subprocess.run(argv, check=True, capture_output=True)
        document = json.load(open(out.name))
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    return {b["name"]: b["real_time"] * scale[b["time_unit"]]
            for b in document["benchmarks"] if b.get("run_type") == "iteration"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--filter", default=".")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    times = {"old": {}, "new": {}}
    for round_number in range(args.rounds):
        # alternate which build goes first, so drift over time hits both alike
        order = [("old", args.old), ("new", args.new)]
        if round_number % 2:
            order.reverse()
        for side, program in order:
            for name, ms in run_once(program, args.filter).items():
                times[side].setdefault(name, []).append(ms)

    print(f"{'benchmark (median of ' + str(args.rounds) + ' rounds)':<48} {'old ms':>10} {'new ms':>10} {'new/old':>8}")
    for name in times["old"]:
        if name not in times["new"]:
            continue
        old = statistics.median(times["old"][name])
        new = statistics.median(times["new"][name])
        print(f"{name:<48} {old:10.3f} {new:10.3f} {new / old:8.2f}")


if __name__ == "__main__":
    main()
