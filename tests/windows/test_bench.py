"""The benchmark's client tree (about 300 MB, one solid block over 200 MiB) in an installer of
its own, installed under Wine in the 64-bit prefix: every file arrives, and the run's wall time
and peak memory are printed. Run only with VARNOK_WINDOWS_BENCH=1; scripts/test-windows.sh builds
that installer and names it in VARNOK_WINDOWS_BENCH_INSTALLER, its tree in
VARNOK_WINDOWS_BENCH_TREE."""
import os
import pathlib
import threading
import time

import pytest

from installs import differences

pytestmark = pytest.mark.skipif(os.environ.get("VARNOK_WINDOWS_BENCH") != "1", reason="VARNOK_WINDOWS_BENCH is not 1")


def peaks(pid):
    """The process's peak resident set and peak address-space size in KiB, from /proc."""
    found = {}
    try:
        for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
            name, _, value = line.partition(":")
            if name in ("VmHWM", "VmPeak"):
                found[name] = int(value.split()[0])
    except OSError:
        pass
    return found


def test_the_benchmark_tree_installs(windows64, artefacts, tmp_path):
    installer = pathlib.Path(os.environ["VARNOK_WINDOWS_BENCH_INSTALLER"])
    tree = pathlib.Path(os.environ["VARNOK_WINDOWS_BENCH_TREE"])
    started = time.monotonic()
    process = windows64.start([installer, "/VERYSILENT", r"/DIR=C:\Bench"], cwd=tmp_path, output=tmp_path / "output.txt")
    # The loader execs the Windows process in its own place, so the peaks of that process id are
    # the installer's; they only grow, so the last reading before the end is the run's.
    last = {}

    def sample():
        while process.poll() is None:
            last.update(peaks(process.pid) or {})
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    code = process.wait(timeout=1200)
    sampler.join()
    wall = time.monotonic() - started
    figures = ("bench install under Wine (%s): wall %.2f s, peak working set %s KiB, peak address space %s KiB"
               % (installer, wall, last.get("VmHWM"), last.get("VmPeak")))
    print(figures)
    (artefacts / "bench-under-wine.txt").write_text(figures + "\n")
    assert code == 0
    assert differences(tree, windows64.unix_path(r"C:\Bench")) == []
