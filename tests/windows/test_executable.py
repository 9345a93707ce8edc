"""The installer executables as files: what they declare to the system that loads them, and the
release steps that change them (restamping the channel, signing)."""
import re
import shutil
import subprocess

import pytest

from conftest import Builds
from installs import stamp_and_sign
from peimage import Image, RT_GROUP_ICON, RT_ICON

# What the executable may import at load time: the system's known DLLs, which Windows takes from
# System32 whatever lies beside the program (each on that list from Windows 7 SP1 on). Every other
# system DLL is delay-loaded.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
              "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll"}
# The system DLLs that Windows 7 SP1 ships and the executable may use at all.
WINDOWS_7_SP1_DLLS = KNOWN_DLLS | {"crypt32.dll", "dwmapi.dll", "iphlpapi.dll", "netapi32.dll", "userenv.dll",
                                   "uxtheme.dll", "version.dll", "winmm.dll", "wtsapi32.dll"}
# What Windows 7 SP1 lacks, with the first Windows that has it ("Minimum supported client" in
# Microsoft's documentation): the program starts on 7 SP1 only if it looks these up at run time.
NEWER_THAN_WINDOWS_7_SP1 = {
    "SetDefaultDllDirectories": "Windows 8 (on 7 only with update KB2533623)",
    "AddDllDirectory": "Windows 8 (on 7 only with update KB2533623)",
    "RemoveDllDirectory": "Windows 8 (on 7 only with update KB2533623)",
    "CreateFile2": "Windows 8",
    "CopyFile2": "Windows 8",
    "GetSystemTimePreciseAsFileTime": "Windows 8",
    "GetOverlappedResultEx": "Windows 8",
    "PrefetchVirtualMemory": "Windows 8",
    "SetProcessMitigationPolicy": "Windows 8",
    "GetProcessMitigationPolicy": "Windows 8",
    "WaitOnAddress": "Windows 8",
    "WakeByAddressSingle": "Windows 8",
    "WakeByAddressAll": "Windows 8",
    "GetPointerType": "Windows 8",
    "GetPointerInfo": "Windows 8",
    "GetPointerPenInfo": "Windows 8",
    "EnableMouseInPointer": "Windows 8",
    "RoInitialize": "Windows 8",
    "RoGetActivationFactory": "Windows 8",
    "WindowsCreateString": "Windows 8",
    "GetDpiForMonitor": "Windows 8.1",
    "SetProcessDpiAwareness": "Windows 8.1",
    "GetProcessDpiAwareness": "Windows 8.1",
    "GetDpiForWindow": "Windows 10 1607",
    "GetDpiForSystem": "Windows 10 1607",
    "AdjustWindowRectExForDpi": "Windows 10 1607",
    "GetSystemMetricsForDpi": "Windows 10 1607",
    "SystemParametersInfoForDpi": "Windows 10 1607",
    "EnableNonClientDpiScaling": "Windows 10 1607",
    "SetThreadDpiAwarenessContext": "Windows 10 1607",
    "GetThreadDpiAwarenessContext": "Windows 10 1607",
    "GetWindowDpiAwarenessContext": "Windows 10 1607",
    "AreDpiAwarenessContextsEqual": "Windows 10 1607",
    "SetThreadDescription": "Windows 10 1607",
    "GetThreadDescription": "Windows 10 1607",
    "SetProcessDpiAwarenessContext": "Windows 10 1703",
    "IsWow64Process2": "Windows 10 1709",
    "GetDpiAwarenessContextForProcess": "Windows 10 1803",
    "shcore.dll": "Windows 8.1",
    "combase.dll": "Windows 8",
    "dcomp.dll": "Windows 8",
    "api-ms-win-core-synch-l1-2-0.dll": "Windows 8",
    "api-ms-win-core-path-l1-1-0.dll": "Windows 8",
    "ucrtbase.dll": "Windows 10 (on 7 only with update KB2999226)",
    "api-ms-win-crt-runtime-l1-1-0.dll": "Windows 10 (on 7 only with update KB2999226)",
    "d3d12.dll": "Windows 10",
}
MACHINES = {"i686": (0x014C, "PE32"), "x86_64": (0x8664, "PE32+")}


@pytest.fixture(scope="module", params=Builds().built)
def built(request, builds):
    """(arch, image, path) of each installer executable built in this run."""
    path = builds.installer(request.param)
    return request.param, Image.read(path), path


def test_format_and_subsystem(built):
    arch, image, _ = built
    assert (image.machine, image.format) == MACHINES[arch]
    assert image.subsystem == 2, "not a GUI program"


def test_address_space_and_mitigations(built):
    arch, image, _ = built
    assert image.dll_characteristics & 0x40, "no ASLR (dynamic base)"
    assert image.dll_characteristics & 0x100, "no DEP (NX compatible)"
    if arch == "i686":
        assert image.characteristics & 0x20, "not large-address-aware"


def test_imports_only_known_system_dlls_at_load_time(built):
    _, image, _ = built
    assert set(image.imports()) <= KNOWN_DLLS


def test_starts_on_windows_7_sp1(built):
    """The loader refuses to start a program whose load-time imports the system lacks, and a
    delay-loaded function the system lacks ends the program on its first call: anything newer
    than Windows 7 SP1 is looked up at run time instead."""
    _, image, _ = built
    imported = image.imported_functions()
    assert set(imported) <= WINDOWS_7_SP1_DLLS
    delay_loaded = {}
    for dll, function, _ in image.delay_import_slots():
        delay_loaded.setdefault(dll, []).append(function)
    assert set(delay_loaded) <= WINDOWS_7_SP1_DLLS
    newer = ["%s (%s, %s)" % (dll if name == dll else dll + "!" + name, NEWER_THAN_WINDOWS_7_SP1[name], how)
             for how, table in (("at load time", imported), ("delay-loaded", delay_loaded))
             for dll, functions in table.items() for name in [dll] + functions if name in NEWER_THAN_WINDOWS_7_SP1]
    assert not newer, "imported but newer than Windows 7 SP1: " + ", ".join(newer)


def test_every_delay_import_slot_leads_to_its_stub(built):
    """A slot left 0 makes the first call of that function jump to address 0: the program dies
    before its window shows."""
    _, image, _ = built
    slots = image.delay_import_slots()
    assert slots, "no delay-loaded DLL"
    unbound = image.unbound_delay_slots()
    assert not unbound, "%d of %d delay-import slots lead nowhere, first: %s" % (
        len(unbound), len(slots), ", ".join(unbound[:8]))


def test_exports_channel_code(built):
    _, image, _ = built
    assert "channelCode" in image.exports()


def test_manifest(built):
    _, image, _ = built
    manifest = image.manifest()
    assert '<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>' in manifest
    assert len(re.findall(r"<supportedOS ", manifest)) == 4, "Windows 7, 8, 8.1, 10/11"
    assert re.search(r"PerMonitor</dpiAwareness>", manifest)


def test_icon_and_version(built, builds):
    _, image, _ = built
    types = {key[0] for key in image.resources()}
    assert {RT_ICON, RT_GROUP_ICON} <= types
    assert image.file_version() == builds.version


def test_openssl_linked_in(built):
    _, _, path = built
    assert re.search(rb"OpenSSL 3\.\d+\.\d+", path.read_bytes())


def test_restamped_copy_keeps_a_valid_checksum(built, builds, tmp_path):
    _, _, path = built
    copy = tmp_path / path.name
    shutil.copy(path, copy)
    subprocess.run([builds.stamper, copy, "partner_0042"], check=True, capture_output=True)
    assert subprocess.run([builds.stamper, copy], check=True, capture_output=True, text=True).stdout.strip() == "partner_0042"
    image = Image.read(copy)
    assert image.stored_checksum() == image.computed_checksum()


def test_release_order_stamp_then_sign(builds, tmp_path):
    """A stamped copy signs and verifies; a signed file is never stamped again."""
    _, signed, certificate = stamp_and_sign(builds, "wine_test_7", tmp_path)
    subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, signed], check=True, capture_output=True)
    assert Image.read(signed).has_certificate_table()

    before = signed.read_bytes()
    refusal = subprocess.run([builds.stamper, signed, "other_code"], capture_output=True, text=True)
    assert refusal.returncode != 0 and "before signing" in refusal.stderr
    assert signed.read_bytes() == before
