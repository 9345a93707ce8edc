"""The README's command blocks run as written (readme_commands.py says how, and lists what it
skips and why): a change that breaks a documented command fails here."""
import os
import subprocess
import warnings

import pytest

import readme_commands
from conftest import MADE_CHANNEL, MADE_VERSION

BLOCKS = readme_commands.blocks()


@pytest.fixture(scope="module")
def values(made_installer, tmp_path_factory):
    """What a release has, made by the check: a throw-away certificate, and the installer
    make-installer made, signed with it as a published file is."""
    folder = tmp_path_factory.mktemp("release")
    key, authority, certificate = folder / "key.pem", folder / "cert.pem", folder / "release-test.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Varnok throw-away test signer", "-keyout", key, "-out", authority],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", authority, "-passout", "pass:test",
                    "-out", certificate], check=True, capture_output=True)
    published = folder / "published.exe"
    subprocess.run(["osslsigncode", "sign", "-certs", authority, "-key", key, "-n", "瓦诺加速器",
                    "-in", made_installer["installer"], "-out", published], check=True, capture_output=True)
    return {
        "<client-tree>": str(made_installer["tree"]),
        "<channel>": MADE_CHANNEL,
        "<version>": MADE_VERSION,
        "<the release's other options>": "",
        "<published.exe>": str(published),
        "build-installer/": str(made_installer["out"]) + "/",
        "certificate": str(certificate),
        "authority": str(authority),
        "out": str(made_installer["out"]),
    }


def test_the_readme_has_command_blocks():
    assert len(BLOCKS) >= 5 and all(block.commands for block in BLOCKS), [block.name for block in BLOCKS]


@pytest.mark.parametrize("block", BLOCKS, ids=[block.name for block in BLOCKS])
def test_readme_block(block, values, tmp_path):
    # run-sample.sh keeps what it makes below the data folder.
    environment = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "data"))
    skipped = ["%s (%s)" % (command.text, command.skipped) for command in block.commands if command.skipped]
    for command in block.commands:
        if command.skipped:
            continue
        text = command.prepared(values)
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=tmp_path, env=environment,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=3600)
        assert done.returncode == 0, "%s\nran as: %s\n%s" % (command.text, text, done.stdout[-4000:])
        if command.rule and command.rule.same_digests:
            digests = {line.split()[0] for line in done.stdout.splitlines() if line.strip()}
            assert len(digests) == 1, done.stdout
    if len(skipped) == len(block.commands):
        pytest.skip("not run here: " + "; ".join(skipped))
    if skipped:
        warnings.warn("%s: not run here: %s" % (block.name, "; ".join(skipped)))
