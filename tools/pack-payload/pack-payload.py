#!/usr/bin/env python3
"""Packs a client tree into the installer's payload: a 7z archive made by 7zz and the
MD5 manifest that matches it.

usage: pack-payload.py --client-dir DIR --archive OUT.7z --manifest OUT.json
                       [--time SECONDS | --keep-times] [--require-programs]
                       [--block-size SIZE] [--unit-size SIZE|off] [--sevenzip 7zz]
       pack-payload.py --client-dir DIR --check [--require-programs]

The tree may hold only regular files and directories whose names Windows can store, by the
rule the installer applies to every name it makes (platform/filesystemnames.json); anything
else is refused before the archive is made, each problem on a line of its own. With
--require-programs the tree must also hold the programs the installer names: the launcher and
the uninstaller. --check checks the tree and writes nothing.

The same tree gives the same archive, byte for byte: every entry is stored with one time, which
the installer gives the files it writes, and with its owner's permissions, which group and others
get too, less writing. The time is --time (seconds since 1970), else $SOURCE_DATE_EPOCH, else the
time of the last commit of the sources this packer belongs to (as the build takes it), else the
newest time in the tree; the packer says which. With --keep-times the entries keep the tree's own
times and permissions instead.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

# LZMA2 with a 64 MiB dictionary, filters chosen per file type (BCJ2 for executables and
# libraries), one solid block per filter group, compressed header. The thread count is
# pinned so that the archive's bytes do not depend on the build machine.
SEVENZIP_OPTIONS = ["-t7z", "-mx=9", "-md=64m", "-ms=on", "-mhc=on", "-mmt=2", "-mtm=on", "-mtc=off", "-mta=off"]

# The LZMA2 streams restart their dictionary every this many bytes, so that the installer
# decodes those units on all cores at once; the dictionary shrinks to the unit. On a large
# client, 24 MiB units cost 2.5% of size against none (32 MiB: 1.9%, 16 MiB: 3.2%); each
# decoding thread holds one unit.
DEFAULT_UNIT_SIZE = "24m"

# The installer's own rule for the names it makes, read from the file its build compiles in.
SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
NAME_RULE_FILE = os.path.join(SOURCE_ROOT, "platform", "filesystemnames.json")
BLOCK_SIZE = re.compile(r"^[0-9]+[bkmgt]?$", re.IGNORECASE)

# The client's programs that the installer names, at the top of the tree, and what names them.
REQUIRED_PROGRAMS = {
    "varnok_launcher.exe": "the shortcuts, the uninstall entry's icon and /START name it",
    "Uninstall.exe": "the uninstall entry names it",
}


class PackError(Exception):
    pass


def load_name_rule():
    with open(NAME_RULE_FILE, encoding="utf-8") as file:
        return json.load(file)


def device_stem(name):
    """What Windows compares with the device names: the name before its first dot, without
    trailing spaces, in upper case (ASCII letters only)."""
    stem = name.split(".", 1)[0].rstrip(" ")
    return "".join(c.upper() if "a" <= c <= "z" else c for c in stem)


def name_problem(name, rule):
    """Why a file or directory name cannot be stored safely, or None."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return "is not valid UTF-8"
    problems = rule["problems"]
    for c in name:
        if ord(c) < 0x20:
            return problems["controlCharacter"]
        if c in rule["forbiddenCharacters"]:
            return problems["forbiddenCharacter"].replace("%1", c)
    if name and name[-1] in rule["forbiddenLastCharacters"]:
        return problems["forbiddenLastCharacter"]
    if device_stem(name) in rule["reservedDeviceNames"]:
        return problems["reservedDeviceName"]
    installer = rule["installerNames"]
    if installer["marker"].casefold() in name.casefold():
        return problems["installerName"].replace("%1", installer["marker"])
    # Room is left for the installer's temporary and set-aside names beside each file.
    longest = (rule["longestName"] - len(installer["marker"]) - max(len(installer["temporary"]), len(installer["setAside"]))
               - len(str(installer["generations"])))
    if len(name.encode("utf-16-le")) // 2 > longest:
        return problems["tooLong"].replace("%1", str(longest))
    return None


def scan_tree(root, require_programs=False):
    """Returns the tree's files as (relative path with "/", absolute path), sorted; raises with
    every problem of the tree, one per line."""
    rule = load_name_rule()
    files = []
    problems = []

    def unreadable(error):
        problems.append(f"{os.path.relpath(error.filename, root)!r}: cannot be read ({error.strerror})")

    for directory, subdirectories, filenames in os.walk(root, onerror=unreadable):
        for name in sorted(subdirectories + filenames):
            path = os.path.join(directory, name)
            shown = os.path.relpath(path, root)
            problem = name_problem(name, rule)
            if problem:
                problems.append(f"{shown!r}: the name {problem}")
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                problems.append(f"{shown!r}: symbolic links cannot be packed")
            elif stat.S_ISREG(mode):
                files.append((shown.replace(os.sep, "/"), path))
            elif not stat.S_ISDIR(mode):
                problems.append(f"{shown!r}: special files cannot be packed")
    if not os.listdir(root):
        problems.append("the client tree is empty")
    elif require_programs:
        found = {relative for relative, _ in files}
        for program, named_by in REQUIRED_PROGRAMS.items():
            if program not in found:
                problems.append(f"{program!r}: missing at the top of the tree, where {named_by}")
    if problems:
        raise PackError("\n".join(problems))
    return sorted(files)


def newest_time(root):
    return max(int(os.lstat(os.path.join(directory, name)).st_mtime)
               for directory, subdirectories, filenames in os.walk(root)
               for name in [os.curdir] + subdirectories + filenames)


def default_time(root):
    """The time every entry gets when none is given, and where it comes from: what the build
    takes (SOURCE_DATE_EPOCH, else the sources' last commit), else the tree's newest time."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    if given:
        if not re.match(r"^[0-9]+$", given):
            raise PackError(f"SOURCE_DATE_EPOCH {given!r}: give seconds since 1970")
        return int(given), "SOURCE_DATE_EPOCH"
    if os.path.exists(os.path.join(SOURCE_ROOT, ".git")):
        source_root = os.path.realpath(SOURCE_ROOT)
        done = subprocess.run(["git", "-c", f"safe.directory={source_root}", "-C", source_root,
                               "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if done.returncode == 0 and re.match(r"^[0-9]+$", done.stdout.strip()):
            return int(done.stdout.strip()), "the time of the sources' last commit"
    return newest_time(root), "the newest time in the tree"


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as file:
        for piece in iter(lambda: file.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def manifest_text(files):
    """Backslash keys sorted by code point, four-space indent, CRLF line ends, no BOM."""
    members = {relative.replace("/", "\\"): md5_of(path) for relative, path in files}
    lines = [f"    {json.dumps(key, ensure_ascii=False)}: {json.dumps(members[key])}" for key in sorted(members)]
    body = ",\r\n".join(lines)
    return "{\r\n" + body + ("\r\n" if lines else "") + "}\r\n"


def replace_atomically(target, write):
    directory = os.path.dirname(os.path.abspath(target))
    os.makedirs(directory, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=".pack-")
    os.close(handle)
    try:
        write(temporary)
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def canonical_mode(mode):
    """The owner's permissions, and the same less writing for group and others: what the tree's
    files are like whatever the umask of the machine that made them."""
    owner = mode & 0o700
    shared = (owner >> 3 | owner >> 6) & 0o055
    return owner | shared


def stage_tree(root, stage, when):
    """Copies the tree with every entry's time set to `when` and its mode made canonical, since
    7zz stores what it finds on disk."""
    for directory, subdirectories, filenames in os.walk(root):
        target = os.path.join(stage, os.path.relpath(directory, root))
        os.makedirs(target, exist_ok=True)
        for name in filenames:
            copy = os.path.join(target, name)
            shutil.copyfile(os.path.join(directory, name), copy)
            os.chmod(copy, canonical_mode(os.lstat(os.path.join(directory, name)).st_mode))
            os.utime(copy, (when, when))
    # Directories last, deepest first: filling one changes its time.
    for directory, _, _ in sorted(os.walk(root), key=lambda entry: -entry[0].count(os.sep)):
        target = os.path.join(stage, os.path.relpath(directory, root))
        os.chmod(target, canonical_mode(os.lstat(directory).st_mode))
        os.utime(target, (when, when))


def make_archive(sevenzip, root, target, block_size, unit_size, when):
    top_level = sorted(os.listdir(root))
    if when is not None:
        directory = os.path.dirname(os.path.abspath(target))
        os.makedirs(directory, exist_ok=True)
        stage = tempfile.mkdtemp(dir=directory, prefix=".pack-tree-")
        try:
            stage_tree(root, stage, when)
            make_archive(sevenzip, stage, target, block_size, unit_size, None)
        finally:
            for directory, _, _ in os.walk(stage):
                os.chmod(directory, 0o700)
            shutil.rmtree(stage)
        return
    options = list(SEVENZIP_OPTIONS)
    if block_size:
        options.append(f"-ms={block_size}")
    if unit_size != "off":
        options.append(f"-m0=LZMA2:d=64m:c={unit_size}")

    def write(temporary):
        os.remove(temporary)  # 7zz adds to an existing archive; it must make a new one
        result = subprocess.run([sevenzip, "a", *options, "-bso0", "-bsp0", temporary, "--", *top_level],
                                cwd=root, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise PackError(f"{sevenzip} failed ({result.returncode}): {result.stderr.strip()}")

    replace_atomically(target, write)


def main(arguments):
    parser = argparse.ArgumentParser(description="Packs a client tree into the installer's payload.")
    parser.add_argument("--client-dir", required=True, help="the client's directory tree")
    parser.add_argument("--archive", help="the 7z archive to write")
    parser.add_argument("--manifest", help="the MD5 manifest to write")
    parser.add_argument("--check", action="store_true", help="check the tree only; write nothing")
    parser.add_argument("--require-programs", action="store_true",
                        help="the tree must hold the programs the installer names: " + ", ".join(REQUIRED_PROGRAMS))
    parser.add_argument("--block-size", default="", help="largest solid block, in 7zz's -ms= form (e.g. 64m)")
    parser.add_argument("--unit-size", default=DEFAULT_UNIT_SIZE,
                        help=f"independently decodable units of the LZMA2 streams (e.g. 24m), or off "
                             f"(default {DEFAULT_UNIT_SIZE})")
    times = parser.add_mutually_exclusive_group()
    times.add_argument("--time", help="the time of every entry, in seconds since 1970 (default "
                                      "$SOURCE_DATE_EPOCH, else the sources' last commit, else the tree's newest)")
    times.add_argument("--keep-times", action="store_true",
                       help="store the tree's own times and permissions")
    parser.add_argument("--sevenzip", default="7zz", help="the 7zz program")
    options = parser.parse_args(arguments)

    if not options.check and not (options.archive and options.manifest):
        parser.error("give --archive and --manifest, or --check")
    if options.block_size and not BLOCK_SIZE.match(options.block_size):
        parser.error(f"--block-size {options.block_size!r}: give a number with an optional b, k, m, g or t")
    if not options.unit_size:
        options.unit_size = DEFAULT_UNIT_SIZE
    if options.unit_size != "off" and not BLOCK_SIZE.match(options.unit_size):
        parser.error(f"--unit-size {options.unit_size!r}: give a number with an optional b, k, m, g or t, or off")
    if options.time is not None and not re.match(r"^[0-9]+$", options.time):
        parser.error(f"--time {options.time!r}: give seconds since 1970, or leave it out for the default")
    root = os.path.abspath(options.client_dir)
    try:
        if not os.path.isdir(root):
            raise PackError("not a directory")
        files = scan_tree(root, options.require_programs)
        if options.check:
            return 0
        if options.keep_times:
            when = None
        elif options.time is not None:
            when = int(options.time)
        else:
            when, source = default_time(root)
            shown = datetime.datetime.fromtimestamp(when, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
            print(f"pack-payload: every entry carries the time {when} ({shown}), {source}; --time gives another")
        text = manifest_text(files)
        make_archive(options.sevenzip, root, options.archive, options.block_size, options.unit_size, when)
        replace_atomically(options.manifest, lambda path: open(path, "wb").write(text.encode("utf-8")))
    except (PackError, OSError) as error:
        for line in str(error).splitlines():
            print(f"pack-payload: {options.client_dir}: {line}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
