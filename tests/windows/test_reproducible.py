"""The product built a second time, later and in a folder of another name under another parent,
from the same commit and toolchain tree, has the same bytes: whoever holds a published installer
can check it against the sources. Where the bytes differ, pediff names the header fields,
sections, resources and payload entries that do."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from conftest import ROOT
from installs import stamp_and_sign
from pediff import differences


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


@pytest.fixture(scope="module")
def second_product(builds):
    """Only the product's target, without the test programs, into a scratch folder."""
    assert "i686" in builds.built, "the product was not built in this run"
    parent = pathlib.Path(tempfile.mkdtemp(prefix="varnok-again."))
    folder = parent / "elsewhere" / "product"
    environment = dict(os.environ, VARNOK_WIN32_BUILD_DIR=str(folder), VARNOK_WINDOWS_TESTED="")
    build = subprocess.run([ROOT / "scripts" / "build-windows.sh", "i686"], env=environment,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert build.returncode == 0, build.stdout[-4000:]
    yield folder / "app" / "VarnokInstaller.exe"
    shutil.rmtree(parent, ignore_errors=True)


def test_a_second_build_elsewhere_has_the_same_bytes(builds, second_product):
    first = sha256(builds.product)
    second = sha256(second_product)
    assert first == second, "SHA-256 %s against %s:\n%s" % (
        first, second, "\n".join(differences(builds.product, second_product)))


def test_no_build_or_source_folder_in_the_product(builds, second_product):
    """(The static Qt names the folder it was built in, as its compiled-in prefix: that is the
    toolchain tree's, the same in every build from it.)"""
    for product, folder in ((builds.product, builds.dirs["i686"]), (second_product, second_product.parents[1])):
        data = product.read_bytes()
        for path in (folder, ROOT):
            assert str(path).encode() not in data, "%s names %s" % (product, path)


def test_removing_the_signature_gives_back_the_built_bytes(builds, tmp_path):
    """A published installer is the built one, stamped with its channel, then signed: the
    signature is added after and removed again by osslsigncode, so that the bytes it signs are
    compared with a build of one's own, stamped with the same channel."""
    stamped, signed, _ = stamp_and_sign(builds, "partner_0042", tmp_path)
    unsigned = tmp_path / "unsigned.exe"
    subprocess.run(["osslsigncode", "remove-signature", "-in", signed, "-out", unsigned], check=True, capture_output=True)
    assert sha256(signed) != sha256(stamped)
    assert sha256(unsigned) == sha256(stamped), "\n".join(differences(stamped, unsigned))
