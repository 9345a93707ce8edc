#!/usr/bin/env python3
"""Writes a payload for the parallel reader's Windows test: six text files of four 64 KiB LZMA2
units each, in one block, with a byte of the fourth file's second unit changed, and its manifest.
The parallel reader hands on the units before the damaged one, so the first three files are
written and the fourth fails; decoding on one thread fails at the first file.

usage: make-damaged-units.py 7ZZ OUT_DIR
"""
import hashlib
import json
import pathlib
import random
import re
import subprocess
import sys
import tempfile

FILES = 6
FILE_SIZE = 256 * 1024
UNIT = 64 * 1024
SIGNATURE_HEADER = 32
WORDS = ["瓦诺", "加速器", "install", "client", "network", "route", "server", "节点", "latency"]


def words_text(size, seed):
    """Text that packs well, so its units are LZMA chunks."""
    generator = random.Random(seed)
    text = bytearray()
    while len(text) < size:
        text += (generator.choice(WORDS) + ("\n" if generator.randrange(8) == 0 else " ")).encode()
    return bytes(text[:size])


def unit_starts(packed):
    """Offsets of the LZMA2 chunks that reset the dictionary, read from the chunk headers."""
    starts, at = [], 0
    while at < len(packed):
        control = packed[at]
        if control in (1, 2):
            if control == 1:
                starts.append(at)
            at += 3 + (packed[at + 1] << 8 | packed[at + 2]) + 1
        elif control >= 0x80:
            if control >= 0xE0:
                starts.append(at)
            at += (6 if control >= 0xC0 else 5) + (packed[at + 3] << 8 | packed[at + 4]) + 1
        else:
            break
    return starts


def main():
    sevenzip, out = sys.argv[1], pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    archive = out / "varnok_resource.7z"
    archive.unlink(missing_ok=True)
    with tempfile.TemporaryDirectory() as tree:
        names = ["f%d.txt" % i for i in range(FILES)]
        for i, name in enumerate(names):
            pathlib.Path(tree, name).write_bytes(words_text(FILE_SIZE, i + 1))
        subprocess.run([sevenzip, "a", "-t7z", "-bso0", "-bsp0", "-mf=off", "-m0=LZMA2:c=64k", "-mhc=on",
                        str(archive), "--"] + names, cwd=tree, check=True)
        manifest = {name: hashlib.md5(pathlib.Path(tree, name).read_bytes()).hexdigest() for name in names}
    listing = subprocess.run([sevenzip, "l", "-slt", str(archive)], capture_output=True, text=True, check=True).stdout
    packed_size = next(int(size) for size in re.findall(r"^Packed Size = (\d+)$", listing, re.MULTILINE) if int(size) > 0)
    data = bytearray(archive.read_bytes())
    starts = unit_starts(data[SIGNATURE_HEADER:SIGNATURE_HEADER + packed_size])
    assert len(starts) == FILES * FILE_SIZE // UNIT, starts
    damaged = SIGNATURE_HEADER + (starts[13] + starts[14]) // 2
    data[damaged] ^= 0x5A
    archive.write_bytes(data)
    (out / "fileMd5.json").write_text(json.dumps(manifest, indent=1))


if __name__ == "__main__":
    main()
