"""Fixtures of the Windows checks: the builds under test, the Wine prefixes, the X server and the
loopback services. scripts/test-windows.sh builds the programs and names them in the
environment:

VARNOK_WIN32_BUILD_DIR, VARNOK_WIN64_BUILD_DIR  the i686 and x86_64 build folders
VARNOK_WINDOWS_BUILT                            the targets built in this run ("i686 x86_64");
                                                the i686 one, the product, also carries the
                                                Windows test programs
VARNOK_BUILD_DIR                                the Linux build, for the channel stamper
VARNOK_VERSION                                  the version the builds carry
VARNOK_WINDOWS_ARTEFACTS                        where screenshots and request logs go
"""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from display import XServer
from services import LoopbackServices
from winetools import WinePrefix

ROOT = pathlib.Path(__file__).resolve().parents[2]
# What scripts/make-installer.sh is given by the checks, which the README's example gives too, so
# that the README's check finds the build made already.
MADE_VERSION = "2.1.0.7"
MADE_CHANNEL = "partner_0042"


class Builds:
    def __init__(self):
        self.dirs = {"i686": pathlib.Path(os.environ.get("VARNOK_WIN32_BUILD_DIR", ROOT / "build-win32")),
                     "x86_64": pathlib.Path(os.environ.get("VARNOK_WIN64_BUILD_DIR", ROOT / "build-win64"))}
        self.built = os.environ.get("VARNOK_WINDOWS_BUILT", "i686").split()
        self.version = os.environ.get("VARNOK_VERSION", "1.0.0.1")
        self.stamper = pathlib.Path(os.environ.get("VARNOK_BUILD_DIR", ROOT / "build")) / "tools" / "stamp-channel"
        self.artefacts = pathlib.Path(os.environ.get("VARNOK_WINDOWS_ARTEFACTS",
                                                     self.dirs["i686"] / "test-artefacts"))

    def installer(self, arch):
        """The installer of a target built in this run, or None."""
        return self.dirs[arch] / "app" / "VarnokInstaller.exe" if arch in self.built else None

    @property
    def product(self):
        return self.installer("i686")

    def payload_of(self, arch):
        """The client tree an installer carries."""
        return self.dirs[arch] / "sample-client" / "tree"

    @property
    def payload(self):
        return self.payload_of("i686")

    @property
    def manifest(self):
        return self.dirs["i686"] / "app" / "payload_VarnokInstaller" / "fileMd5.json"

    def test_program(self, name):
        return self.dirs["i686"] / "tests" / "windows" / name


@pytest.fixture(scope="session")
def builds():
    return Builds()


@pytest.fixture(scope="session")
def scratch():
    path = pathlib.Path(tempfile.mkdtemp(prefix="varnok-wine."))
    yield path
    shutil.rmtree(path, ignore_errors=True)


def booted_prefix(scratch, arch):
    prefix = WinePrefix(scratch / arch, arch)
    prefix.boot()
    return prefix


@pytest.fixture(scope="session")
def windows64(scratch):
    """A 64-bit Windows: the product runs there as a WOW64 process."""
    prefix = booted_prefix(scratch, "win64")
    yield prefix
    prefix.kill()


@pytest.fixture(scope="session")
def windows32(scratch):
    """A 32-bit Windows, for the product alone."""
    prefix = booted_prefix(scratch, "win32")
    yield prefix
    prefix.kill()


@pytest.fixture(scope="session")
def xserver(scratch):
    server = XServer.start(scratch / "display")
    yield server
    server.stop()


@pytest.fixture(scope="session")
def services():
    server = LoopbackServices.start()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def artefacts(builds):
    shutil.rmtree(builds.artefacts, ignore_errors=True)
    builds.artefacts.mkdir(parents=True)
    return builds.artefacts


@pytest.fixture(scope="module")
def desktop(windows64, xserver):
    """The 64-bit prefix showing its windows on the test's X server. Wine is told to place and
    focus its windows itself ("Managed"=N), as Windows does: Wine 8 cannot ask a window manager to
    activate a window, so with one the foreground a program sets never reaches the X server, and
    without one only windows Wine places itself get the focus."""
    # The prefix's desktop process came up without a display: a fresh one comes up with this one.
    windows64.kill()
    windows64.set_value(r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
    # The form asks for 微软雅黑, which Wine lacks. Wine finds the CJK font Debian installs
    # (fonts-wqy-microhei) through fontconfig, so Chinese shows either way; named as the face
    # asked for, it also sets the Latin text, which otherwise falls back to a serif face.
    for family in ("微软雅黑", "Microsoft YaHei", "SimSun", "宋体"):
        windows64.set_value(r"HKCU\Software\Wine\Fonts\Replacements", family, "WenQuanYi Micro Hei")
    windows64.display = xserver.display
    yield windows64
    windows64.kill()
    windows64.display = None


@pytest.fixture(scope="session")
def made_installer(builds, scratch):
    """scripts/make-installer.sh run as a release runs it, on a small client tree of its own: the
    i686 installer alone, built with the toolchain tree already at hand, into a folder of its own.
    The programs the installer names are the stand-in client's, built for Windows."""
    tree = scratch / "client-tree"
    tree.mkdir()
    for program in ("varnok_launcher.exe", "Uninstall.exe"):
        shutil.copy(builds.payload / program, tree / program)
    (tree / "bin").mkdir()
    (tree / "bin" / "engine.dll").write_bytes(bytes(range(256)) * 64)
    (tree / "资源" / "皮肤").mkdir(parents=True)
    (tree / "资源" / "皮肤" / "主题.json").write_text('{"名称": "默认"}\n', encoding="utf-8")
    (tree / "empty.dat").write_bytes(b"")
    out = scratch / "made"
    environment = dict(os.environ, VARNOK_BUILD_DIR=str(builds.stamper.parents[1]))
    done = subprocess.run([ROOT / "scripts" / "make-installer.sh", tree, "--out", out,
                           "--version", MADE_VERSION, "--channel", MADE_CHANNEL],
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout[-4000:]
    return {"tree": tree, "out": out, "installer": out / "VarnokInstaller.exe", "report": done.stdout}
