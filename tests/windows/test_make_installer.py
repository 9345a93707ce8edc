"""scripts/make-installer.sh on a client tree of its own: the installer it makes carries the
version and channel it was given, installs that tree silently byte for byte, and the report it
prints names the installer's bytes and signs and checks it with the commands it gives."""
import hashlib
import re
import shlex
import subprocess

from conftest import MADE_CHANNEL as CHANNEL, MADE_VERSION as VERSION
from installs import UNINSTALL_KEY, differences, run_installer, values_of


def test_report_names_the_installer_and_its_bytes(made_installer):
    installer = made_installer["installer"]
    report = made_installer["report"]
    assert "make-installer: the i686 installer: %s" % installer in report
    assert re.search(r"^\s+size\s+%d bytes$" % installer.stat().st_size, report, re.MULTILINE), report
    digest = hashlib.sha256(installer.read_bytes()).hexdigest()
    assert re.search(r"^\s+SHA-256\s+%s$" % digest, report, re.MULTILINE), report
    assert re.search(r"^\s+channel\s+%s$" % CHANNEL, report, re.MULTILINE), report


def test_carries_the_channel_it_was_given(made_installer, builds):
    done = subprocess.run([builds.stamper, made_installer["installer"]], capture_output=True, text=True)
    assert done.stdout.strip() == CHANNEL, done.stdout + done.stderr


def test_installs_the_tree_byte_for_byte(made_installer, windows64, tmp_path):
    directory = r"C:\Made Client"
    code = run_installer(windows64, made_installer["installer"], tmp_path / "start", "/VERYSILENT", "/DIR=" + directory, "/DEBUG")
    assert code == 0, (tmp_path / "start" / "output.txt").read_bytes()[-2000:]
    assert differences(made_installer["tree"], windows64.unix_path(directory)) == []
    assert CHANNEL in (windows64.unix_path(directory) / "user.ini").read_text()
    values = values_of(windows64.export_key(UNINSTALL_KEY, 64))
    assert '"DisplayVersion"="%s"' % VERSION in values, sorted(values)


def report_commands(report):
    """The shell commands the report gives, continuation lines joined."""
    text = re.sub(r"\\\n\s*", "", report)
    return [line.strip() for line in text.splitlines() if line.strip().startswith("osslsigncode ")]


def test_signing_and_checking_as_the_report_says(made_installer, tmp_path):
    """Signed with a throw-away certificate in place of the release's, without a timestamp server
    (none answers here): the signature checks out, and without it the bytes are the ones
    reported."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Varnok throw-away test signer", "-keyout", tmp_path / "key.pem",
                    "-out", tmp_path / "cert.pem"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", tmp_path / "key.pem", "-in", tmp_path / "cert.pem",
                    "-passout", "pass:test", "-out", tmp_path / "test.p12"], check=True, capture_output=True)
    commands = report_commands(made_installer["report"])
    assert [c.split()[1] for c in commands] == ["sign", "verify", "remove-signature"], commands
    sign = shlex.split(commands[0])
    sign[sign.index("<certificate.p12>")] = str(tmp_path / "test.p12")
    sign[sign.index("-askpass"):sign.index("-askpass") + 1] = ["-pass", "test"]
    del sign[sign.index("-t"):sign.index("-t") + 2]
    signed = made_installer["installer"].parent / "VarnokInstaller-signed.exe"
    assert sign[-1] == str(signed), sign
    subprocess.run(sign, check=True, capture_output=True)

    verify = shlex.split(commands[1])
    # The throw-away certificate is its own authority; a release's chains to one the system knows.
    verify[2:2] = ["-CAfile", str(tmp_path / "cert.pem")]
    verify = subprocess.run(verify, capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    checked = subprocess.run(commands[2], shell=True, cwd=tmp_path, capture_output=True, text=True, check=True)
    digest = hashlib.sha256(made_installer["installer"].read_bytes()).hexdigest()
    # osslsigncode says what it did first; sha256sum's line is the last.
    assert checked.stdout.strip().splitlines()[-1].split()[0] == digest, checked.stdout
