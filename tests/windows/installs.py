"""What the checks share: running the installer and the test programs in a prefix, and comparing
what the installer installed and registered with what it carries."""
import filecmp
import pathlib
import re
import shutil
import subprocess
import warnings

# The mark of the installer's own temporary, set-aside and journal names; the record of an
# install stays with it, under the name of one of its generations.
INSTALLER_NAME_MARK = ".~varnok-"
RECORDS = {".~varnok-record"} | {".~varnok-record%d" % generation for generation in range(2, 10)}

# Written by the installer beside the client's files, or by the stand-in launcher when started.
NOT_FROM_PAYLOAD = {"calls.log", "user.ini", "MyAppName.txt"} | RECORDS

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1"


def values_of(export):
    """The lines of a registry export, as a set to compare."""
    return set((export or "").splitlines())


def run_test_program(prefix, builds, name, tmp_path, env=None, program=None, overrides=None):
    """Runs a Qt Test program built for Windows; rows it skips are told in a warning."""
    log = tmp_path / (name + ".txt")
    program = program or builds.test_program(name)
    assert program.is_file(), "%s was not built" % program
    result = prefix.run([program, "-o", prefix.windows_path(log) + ",txt"],
                        cwd=program.parent, env=env, overrides=overrides, timeout=300)
    report = log.read_text(errors="replace") if log.exists() else result.output.decode(errors="replace")
    assert result.code == 0, "\n".join(line for line in report.splitlines() if not line.startswith("PASS"))
    skipped = re.findall(r"^SKIP\s+: (\S+?\(.*?\)|\S+) (.*)$", report, re.MULTILINE)
    if skipped:
        warnings.warn("%s: %d rows skipped on this system:\n%s" % (
            name, len(skipped), "\n".join("  %s: %s" % row for row in skipped)))


def run_installer(prefix, executable, start, *arguments, **options):
    start.mkdir(parents=True, exist_ok=True)
    result = prefix.run([executable] + list(arguments), cwd=start, **options)
    (start / "output.txt").write_bytes(result.output)
    return result.code


def differences(payload, installed):
    """Paths that differ between the payload tree and an install of it, or are missing."""
    found = []
    comparison = filecmp.dircmp(payload, installed, ignore=list(NOT_FROM_PAYLOAD))

    def walk(c, at):
        # common_funny: a folder on one side where the other has a file.
        found.extend(str(at / name) for name in c.left_only + c.right_only + c.common_funny + c.funny_files)
        for name in c.common_files:
            if not filecmp.cmp(pathlib.Path(c.left) / name, pathlib.Path(c.right) / name, shallow=False):
                found.append(str(at / name))
        for name, sub in c.subdirs.items():
            walk(sub, at / name)

    walk(comparison, pathlib.Path("."))
    return found


def contents(folder):
    """Every file below the folder with its bytes, by its path relative to it."""
    return {str(path.relative_to(folder)): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


def installer_names(folder):
    """The installer's own names left below the folder, relative to it, but for the record."""
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*")
                  if INSTALLER_NAME_MARK in path.name and path.relative_to(folder).as_posix() not in RECORDS)


def log_messages(log):
    """The messages of the installer's log records; a message's further lines carry no record
    head and are left out."""
    head = " Info:"
    lines = log.read_bytes().decode("utf-8", errors="replace").replace("\r", "").splitlines()
    return [line.split(head, 1)[1] for line in lines if head in line]


def stamp_and_sign(builds, channel, folder):
    """A copy of the product stamped with `channel`, and that copy signed with a throw-away
    certificate, as a release makes them: (stamped, signed, certificate)."""
    stamped = folder / "VarnokInstaller.exe"
    shutil.copy(builds.product, stamped)
    subprocess.run([builds.stamper, stamped, channel], check=True, capture_output=True)
    certificate = folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Varnok throw-away test signer", "-keyout", folder / "key.pem",
                    "-out", certificate], check=True, capture_output=True)
    signed = folder / "signed.exe"
    subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", folder / "key.pem",
                    "-n", "瓦诺加速器", "-in", stamped, "-out", signed], check=True, capture_output=True)
    return stamped, signed, certificate
