"""Running the installer in a prefix and comparing what it installed with its payload."""
import filecmp
import pathlib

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
