"""The platform layer's own tests, built for Windows and run under Wine in the 64-bit prefix (the
library search and the install's flush order in the 32-bit one too).
Rows a test skips because this system cannot set them up are counted in a warning, which pytest
prints at the end of the run, each with its reason."""
import shutil

import pytest

from installs import run_test_program

# Each writes its log to a file: a program without a console writes it to the debugger, which
# Wine does not show.
PROGRAMS = ["tst_filesystemcontract.exe", "tst_winfacilities.exe", "tst_winfilelock.exe", "tst_winfilesystem.exe",
            "tst_winjournalowner.exe", "tst_winlayoutupgrade.exe", "tst_winparallelunits.exe", "tst_winregistry.exe"]
# System DLLs that tst_winlibrarysearch finds planted beside it: one it delay-loads, and one that
# Qt loads by bare name.
PLANTED_SYSTEM_DLLS = ["winmm", "secur32"]


@pytest.mark.parametrize("name", PROGRAMS)
def test_platform_program(windows64, builds, tmp_path, name):
    run_test_program(windows64, builds, name, tmp_path)


@pytest.mark.parametrize("arch", ["win64", "win32"])
def test_durable_order(request, builds, tmp_path, arch):
    """The install's flushes before the steps that rely on them, as a 32-bit Windows and as a WOW64
    process."""
    prefix = request.getfixturevalue({"win64": "windows64", "win32": "windows32"}[arch])
    run_test_program(prefix, builds, "tst_durableorder.exe", tmp_path)


@pytest.mark.parametrize("arch", ["win64", "win32"])
@pytest.mark.parametrize("search", ["SetDefaultDllDirectories", "without SetDefaultDllDirectories"])
def test_library_search(request, builds, tmp_path, arch, search):
    """tst_winlibrarysearch beside copies of a library planted under its own name and under system
    DLLs' names, which Wine is told to prefer to its own when found on the search path, as
    Windows does for DLLs outside its known list. Without SetDefaultDllDirectories is the path of
    a Windows 7 SP1 without update KB2533623; Wine has that function whatever it imitates."""
    prefix = request.getfixturevalue({"win64": "windows64", "win32": "windows32"}[arch])
    name = "tst_winlibrarysearch.exe"
    folder = tmp_path / "planted"
    folder.mkdir()
    shutil.copy(builds.test_program(name), folder)
    for planted in ["varnok-planted"] + PLANTED_SYSTEM_DLLS:
        shutil.copy(builds.test_program("varnok-planted.dll"), folder / (planted + ".dll"))
    env = {"VARNOK_WITHOUT_SET_DEFAULT_DLL_DIRECTORIES": "1"} if search.startswith("without") else None
    run_test_program(prefix, builds, name, tmp_path, env=env, program=folder / name,
                     overrides=",".join(PLANTED_SYSTEM_DLLS) + "=n,b")
    assert list(folder.glob("*.loaded")) == []


@pytest.mark.parametrize("scale", ["1", "1.5"])
def test_borderless_window(desktop, builds, tmp_path, scale):
    """The window's style bits, hit tests, moves and DPI changes, on a window of the test's own.
    Hit tests at a scale factor carry device pixels, which the window divides by its ratio; Wine
    does not hand QT_SCALE_FACTOR over, so the scale travels in a variable of its own."""
    run_test_program(desktop, builds, "tst_winborderlesswindow.exe", tmp_path, env={"VARNOK_TEST_SCALE_FACTOR": scale})
