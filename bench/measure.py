#!/usr/bin/env python3
"""Measures the silent install of an installer against `7zz x` of the same archive, and against
`7zz x` followed by `sync -f` on the target's volume (what the installer promises: what it
reports done is on the disk), into fresh directories on tmpfs and on disk, under /usr/bin/time -v, and prints min and median of wall
time, CPU time and peak RSS. The last line gives the ratios of the medians on disk.

usage: measure.py --installer EXE --archive 7Z --tree DIR --tmpfs DIR --disk DIR [--rounds 3]
                  [--cpus LIST]

Rounds interleave the commands, so a burst of load from elsewhere spreads over all of them.
Every run is checked: exit code 0 and the client tree's file count and total size in place.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

MIB = 1024 * 1024


def tree_facts(root):
    files = 0
    size = 0
    for directory, _, names in os.walk(root):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(directory, name))
    return files, size


def largest_block(sevenzip, archive):
    """The unpacked size of the archive's largest solid block, from 7zz's technical listing."""
    listing = subprocess.run([sevenzip, "l", "-slt", archive], check=True, capture_output=True, text=True).stdout
    blocks = {}
    for entry in listing.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in entry.splitlines() if " = " in line)
        if fields.get("Block") and fields.get("Size"):
            blocks[fields["Block"]] = blocks.get(fields["Block"], 0) + int(fields["Size"])
    if not blocks:
        raise SystemExit(f"measure: no solid block found in {archive}")
    return max(blocks.values()), len(blocks)


def parse_time_report(text):
    def field(label):
        match = re.search(r"^\s*" + re.escape(label) + r": (.+)$", text, re.MULTILINE)
        if not match:
            raise SystemExit(f"measure: /usr/bin/time printed no '{label}':\n{text}")
        return match.group(1).strip()

    wall_parts = [float(part) for part in field("Elapsed (wall clock) time (h:mm:ss or m:ss)").split(":")]
    wall = 0.0
    for part in wall_parts:
        wall = wall * 60 + part
    cpu = float(field("User time (seconds)")) + float(field("System time (seconds)"))
    rss = int(field("Maximum resident set size (kbytes)")) * 1024
    return wall, cpu, rss


class Sandbox:
    """HOME, TMPDIR and the registry stand-in of one installer run, so nothing touches the machine."""

    def __init__(self, parent):
        self.root = tempfile.mkdtemp(prefix="sandbox-", dir=parent)
        for folder in ("home", "tmp", "registry", "config", "data", "runtime"):
            os.makedirs(os.path.join(self.root, folder))
        os.chmod(os.path.join(self.root, "runtime"), 0o700)

    def environment(self):
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=f"{self.root}/home", TMPDIR=f"{self.root}/tmp", VARNOK_REGISTRY_ROOT=f"{self.root}/registry",
                   XDG_CONFIG_HOME=f"{self.root}/config", XDG_DATA_HOME=f"{self.root}/data",
                   XDG_RUNTIME_DIR=f"{self.root}/runtime")
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def run_once(command, target, place, expected, environment=None):
    subprocess.run(["sync"], check=True)
    report = tempfile.NamedTemporaryFile(prefix="time-", suffix=".txt", dir=place, delete=False)
    report.close()
    try:
        result = subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *command], env=environment,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        with open(report.name) as file:
            text = file.read()
    finally:
        os.remove(report.name)
    if result.returncode != 0:
        raise SystemExit(f"measure: {' '.join(command)} exited with {result.returncode}: {result.stderr.strip()}")
    files, size = tree_facts(target)
    if files < expected[0] or size < expected[1]:
        raise SystemExit(f"measure: {target} holds {files} files, {size} bytes; expected {expected[0]}, {expected[1]}")
    return parse_time_report(text)


def measure(options):
    expected = tree_facts(options.tree)
    block, block_count = largest_block(options.sevenzip, options.archive)
    places = {"tmpfs": options.tmpfs, "disk": options.disk}
    pinned = ["taskset", "-c", options.cpus] if options.cpus else []
    commands = {
        "installer": lambda target: [*pinned, options.installer, "/VERYSILENT", f"/DIR={target}"],
        "7zz -mmt=1": lambda target: [*pinned, options.sevenzip, "x", "-mmt=1", "-y", "-bso0", "-bsp0", f"-o{target}",
                                      options.archive],
        "7zz default": lambda target: [*pinned, options.sevenzip, "x", "-y", "-bso0", "-bsp0", f"-o{target}", options.archive],
        # The installer's promise: what it reports done is on the disk.
        "7zz + sync": lambda target: [*pinned, "sh", "-c", '"$0" x -y -bso0 -bsp0 -o"$1" "$2" && sync -f "$1"',
                                      options.sevenzip, target, options.archive],
    }
    for path in (options.installer, options.archive):
        with open(path, "rb") as file:
            while file.read(1 << 24):
                pass

    results = {(place, name): [] for place in places for name in commands}
    for round_number in range(options.rounds):
        for place, parent in places.items():
            for name, command in commands.items():
                target = tempfile.mkdtemp(prefix="target-", dir=parent)
                sandbox = Sandbox(parent) if name == "installer" else None
                os.rmdir(target)  # the installer and 7zz make it themselves
                try:
                    sample = run_once(command(target), target, parent, expected,
                                      sandbox.environment() if sandbox else None)
                finally:
                    shutil.rmtree(target, ignore_errors=True)
                    if sandbox:
                        sandbox.remove()
                results[(place, name)].append(sample)
                print(f"round {round_number + 1} {place:5} {name:12} wall {sample[0]:6.2f} s  cpu {sample[1]:6.2f} s  "
                      f"rss {sample[2] / MIB:7.1f} MiB", flush=True)

    print(f"\narchive {os.path.getsize(options.archive):,} bytes, {block_count} solid blocks, largest {block:,} bytes "
          f"({block / MIB:.1f} MiB); tree {expected[0]} files, {expected[1]:,} bytes; {options.rounds} rounds")
    print(f"load average at the end: {' '.join(f'{value:.2f}' for value in os.getloadavg())}")
    print(f"{'place':5} {'command':12} {'wall min':>9} {'wall med':>9} {'cpu min':>8} {'cpu med':>8} "
          f"{'rss min MiB':>12} {'rss med MiB':>12}")
    medians = {}
    for (place, name), samples in results.items():
        walls, cpus, rsses = zip(*samples)
        medians[(place, name)] = (statistics.median(walls), statistics.median(cpus), statistics.median(rsses))
        print(f"{place:5} {name:12} {min(walls):9.2f} {statistics.median(walls):9.2f} {min(cpus):8.2f} "
              f"{statistics.median(cpus):8.2f} {min(rsses) / MIB:12.1f} {statistics.median(rsses) / MIB:12.1f}")
    for place in places:
        installer = medians[(place, "installer")][0]
        print(f"{place}: installer / 7zz -mmt=1 = {installer / medians[(place, '7zz -mmt=1')][0]:.3f}, "
              f"installer / 7zz default = {installer / medians[(place, '7zz default')][0]:.3f}, "
              f"installer / 7zz + sync = {installer / medians[(place, '7zz + sync')][0]:.3f}")
    disk_installer = medians[("disk", "installer")]
    print(f"ratio_mmt1={disk_installer[0] / medians[('disk', '7zz -mmt=1')][0]:.3f} "
          f"ratio_default={disk_installer[0] / medians[('disk', '7zz default')][0]:.3f} "
          f"ratio_sync={disk_installer[0] / medians[('disk', '7zz + sync')][0]:.3f} "
          f"rss_over_block={disk_installer[2] / block:.3f}")


def main(arguments):
    parser = argparse.ArgumentParser(description="Measures the silent install against 7zz.")
    parser.add_argument("--installer", required=True)
    parser.add_argument("--archive", required=True, help="the payload archive the installer carries")
    parser.add_argument("--tree", required=True, help="the client tree the archive was packed from")
    parser.add_argument("--tmpfs", required=True, help="a directory on tmpfs for the targets")
    parser.add_argument("--disk", required=True, help="a directory on disk for the targets")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sevenzip", default="7zz")
    parser.add_argument("--cpus", default="", help="run every command on these CPUs only (taskset -c form)")
    options = parser.parse_args(arguments)
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    measure(options)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
