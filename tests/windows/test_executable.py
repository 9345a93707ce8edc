"""The installer executables as files: what they declare to the system that loads them, and the
release steps that change them (restamping the channel, signing)."""
import re
import shutil
import subprocess

import pytest

from conftest import Builds
from peimage import Image, RT_GROUP_ICON, RT_ICON

# What the executable may import at load time: the system's known DLLs, which Windows takes from
# System32 whatever lies beside the program. Every other system DLL is delay-loaded.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll",
              "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "ws2_32.dll"}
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
    stamped = tmp_path / "VarnokInstaller.exe"
    shutil.copy(builds.product, stamped)
    subprocess.run([builds.stamper, stamped, "wine_test_7"], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Varnok throw-away test signer", "-keyout", tmp_path / "key.pem",
                    "-out", tmp_path / "cert.pem"], check=True, capture_output=True)
    signed = tmp_path / "signed.exe"
    subprocess.run(["osslsigncode", "sign", "-certs", tmp_path / "cert.pem", "-key", tmp_path / "key.pem",
                    "-n", "瓦诺加速器", "-in", stamped, "-out", signed], check=True, capture_output=True)
    subprocess.run(["osslsigncode", "verify", "-CAfile", tmp_path / "cert.pem", signed], check=True, capture_output=True)
    assert Image.read(signed).has_certificate_table()

    before = signed.read_bytes()
    refusal = subprocess.run([builds.stamper, signed, "other_code"], capture_output=True, text=True)
    assert refusal.returncode != 0 and "before signing" in refusal.stderr
    assert signed.read_bytes() == before
