#!/usr/bin/env python3
"""Where the cores idle during one run: reads a `perf record -F HZ` of a process pinned to CORES
cores and prints, per slice of time, how much of the cores' capacity its samples left unused.

usage: idle-timeline.py PERF_DATA --cores N [--hz 1000] [--slice 0.1] [--threshold 0.02]

Record with, for example:
    perf record -F 1000 -o install.data taskset -c 0,1 VarnokInstaller /VERYSILENT /DIR=...
Each slice prints as `start:idle` in core-seconds; only slices idler than the threshold print.
"""

import argparse
import collections
import subprocess


def sample_times(data):
    script = subprocess.run(["perf", "script", "-i", data, "-F", "time"], check=True, capture_output=True,
                            text=True).stdout
    return [float(line.strip().rstrip(":")) for line in script.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data")
    parser.add_argument("--cores", type=int, required=True)
    parser.add_argument("--hz", type=int, default=1000)
    parser.add_argument("--slice", type=float, default=0.1)
    parser.add_argument("--threshold", type=float, default=0.02)
    options = parser.parse_args()

    times = sample_times(options.data)
    start, end = min(times), max(times)
    per_slice = collections.Counter(int((time - start) / options.slice) for time in times)
    idle = []
    for index in range(int((end - start) / options.slice) + 1):
        # The last slice ends with the last sample, not a whole slice later.
        length = min(options.slice, end - start - index * options.slice)
        idle.append(max(0.0, options.cores * length - per_slice[index] / options.hz))
    print(f"wall {end - start:.2f} s, busy {len(times) / options.hz:.2f} core-s, idle {sum(idle):.2f} core-s")
    print(" ".join(f"{index * options.slice:.1f}:{value:.2f}" for index, value in enumerate(idle)
                   if value > options.threshold))


if __name__ == "__main__":
    main()
