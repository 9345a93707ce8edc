"""Running the installer in a prefix and comparing what it installed with its payload."""
import filecmp
import pathlib
import shutil
import subprocess

# The mark of the installer's own temporary, set-aside and journal names.
INSTALLER_NAME_MARK = ".~varnok-"

# Written by the installer beside the client's files, or by the stand-in launcher when started.
NOT_FROM_PAYLOAD = {"calls.log", "user.ini", "MyAppName.txt"}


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
    """The installer's own names left below the folder, relative to it."""
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*") if INSTALLER_NAME_MARK in path.name)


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
