#!/usr/bin/env python3
"""Generates a large client tree for the install benchmark, resembling a real desktop client:
real executables and shared libraries from this machine (one core library of about 130 MB
among them), text and JSON, already-compressed data and one sound file.

usage: make-client-tree.py --out DIR [--scale 1.0]

The same machine and scale always give the same bytes: system files are chosen by name and
size, everything else comes from a seeded generator. At scale 1 the tree holds about 300 MB in
about 260 files and 55 directories; the packer puts executables and libraries (about 210 MB)
in one solid block, the rest (about 90 MB) in another and the sound file in a third.
"""

import argparse
import json
import math
import os
import random
import shutil
import struct
import sys
import zlib

MB = 1000 * 1000
CORE_LIBRARY_SIZE = 130_600_176
OTHER_BINARIES_SIZE = 83_000_000
OTHER_BINARY_COUNT = 93
TEXT_SIZE = 20_000_000
COMPRESSED_SIZE = 73_000_000
SYSTEM_DIRECTORIES = ["/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/bin", "/usr/sbin", "/usr/libexec"]

BINARY_DIRECTORIES = [
    "", "bin", "bin/helpers", "sdk", "sdk/drivers", "sdk/plugins", "platforms", "imageformats", "iconengines",
    "styles", "tls", "bearer", "audio", "mediaservice", "printsupport", "sqldrivers", "webengine",
    "webengine/renderer", "crashpad", "network", "network/tunnels", "update",
]
TEXT_DIRECTORIES = [
    "config", "config/rules", "config/regions", "locales", "locales/extra", "resources/html", "resources/html/help",
    "resources/js", "resources/js/vendor", "resources/css", "resources/i18n", "resources/themes/dark",
    "resources/themes/light", "licenses", "docs", "logs-template", "data/geo", "data/servers", "data/games",
]
COMPRESSED_DIRECTORIES = [
    "resources", "resources/pak", "resources/images", "resources/images/banners", "resources/fonts",
    "webengine/resources", "data/cache-seed", "data/maps", "update/patches", "skins", "skins/default",
]
SOUND_DIRECTORY = "sounds"

WORDS = ("server route latency packet game region node accelerate connect tunnel status update config "
         "user account session token retry timeout player match lobby ping jitter loss bandwidth china "
         "global proxy rule domain address port protocol udp tcp channel version client launcher window "
         "button label progress error warning info debug trace handler request response cache memory").split()


def is_elf(path):
    try:
        with open(path, "rb") as file:
            return file.read(4) == b"\x7fELF"
    except OSError:
        return False


def system_binaries():
    """Regular ELF files of the system, each once, sorted by path."""
    found = {}
    for directory in SYSTEM_DIRECTORIES:
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            stat = os.stat(path)
            if stat.st_size >= 16 * 1024 and (stat.st_dev, stat.st_ino) not in found and is_elf(path):
                found[(stat.st_dev, stat.st_ino)] = path
    return sorted(found.values())


def copy_prefix(source, target, size):
    """Writes the first `size` bytes of `source` into `target`, repeating it when shorter."""
    with open(target, "wb") as out:
        while size > 0:
            with open(source, "rb") as file:
                while size > 0:
                    piece = file.read(min(size, 1 << 20))
                    if not piece:
                        break
                    out.write(piece)
                    size -= len(piece)


def concatenate(sources, target, size):
    with open(target, "wb") as out:
        for source in sources:
            with open(source, "rb") as file:
                while size > 0:
                    piece = file.read(min(size, 1 << 20))
                    if not piece:
                        break
                    out.write(piece)
                    size -= len(piece)
            if size == 0:
                return
    raise SystemExit("make-client-tree: not enough executables on this machine for the core library")


def cap_for_total(sizes, total):
    """The largest per-file cap c with sum(min(size, c)) <= total."""
    low, high = 1, max(sizes)
    while low < high:
        middle = (low + high + 1) // 2
        if sum(min(size, middle) for size in sizes) <= total:
            low = middle
        else:
            high = middle - 1
    return low


def windows_name(path, index):
    """A client-like file name for a system binary: libraries become .dll, programs .exe."""
    base = os.path.basename(path)
    stem = base.split(".so")[0] if ".so" in base else base
    stem = "".join(c if c.isalnum() or c in "-_" else "_" for c in stem) or f"module{index}"
    return stem + (".dll" if ".so" in base else ".exe")


def add_binaries(root, scale, binaries):
    largest = sorted(binaries, key=lambda path: (-os.path.getsize(path), path))
    core = os.path.join(root, "VarNokCore.dll")
    core_size = int(CORE_LIBRARY_SIZE * scale)
    concatenate(largest, core, core_size)

    # Every third of the largest remaining ones, so the set mixes programs and libraries of many
    # sizes and still reaches its total; then back into name order.
    rest = [path for path in largest if os.path.getsize(path) < 12 * MB]
    chosen = sorted(rest[: 3 * OTHER_BINARY_COUNT : 3])
    cap = cap_for_total([os.path.getsize(path) for path in chosen], int(OTHER_BINARIES_SIZE * scale))
    used = set()
    for index, source in enumerate(chosen):
        directory = BINARY_DIRECTORIES[index % len(BINARY_DIRECTORIES)]
        name = windows_name(source, index)
        while (directory, name.lower()) in used:
            name = f"{index}_{name}"
        used.add((directory, name.lower()))
        copy_prefix(source, os.path.join(root, directory, name), min(os.path.getsize(source), cap))
    return 1 + len(chosen)


def text_lines(generator, kind, size):
    """Roughly `size` bytes of text shaped like the file kind."""
    parts = []
    total = 0
    while total < size:
        words = generator.choices(WORDS, k=generator.randint(4, 14))
        number = generator.randint(0, 99999)
        if kind == "js":
            line = f"function {words[0]}_{number}({', '.join(words[1:3])}) {{ return {words[3]} + {number}; }} // {' '.join(words[4:])}\n"
        elif kind == "css":
            line = f".{words[0]}-{words[1]} {{ color: #{number % 0xFFFFFF:06x}; margin: {number % 17}px; }}\n"
        elif kind == "html":
            line = f"<p class=\"{words[0]}\">{' '.join(words)} {number}</p>\n"
        elif kind == "ini":
            line = f"{words[0]}_{words[1]}={number}\n"
        else:
            line = " ".join(words).capitalize() + f" {number}.\n"
        parts.append(line)
        total += len(line)
    return "".join(parts)


def json_text(generator, size):
    entries = []
    total = 0
    while total < size:
        words = generator.choices(WORDS, k=6)
        entry = {"id": generator.randint(1, 10 ** 6), "name": "_".join(words[:2]), "region": words[2],
                 "host": f"{words[3]}-{generator.randint(1, 999)}.node.example", "port": generator.randint(1024, 65535),
                 "tags": words[4:], "weight": round(generator.random(), 4)}
        entries.append(entry)
        total += 160
    return json.dumps({"version": 3, "entries": entries}, indent=2, ensure_ascii=False) + "\n"


def add_texts(root, scale, generator):
    kinds = ["json"] * 60 + ["js"] * 22 + ["css"] * 10 + ["html"] * 16 + ["ini"] * 8 + ["txt"] * 14
    weights = [generator.random() ** 2 + 0.05 for _ in kinds]
    budget = TEXT_SIZE * scale
    count = 0
    for index, (kind, weight) in enumerate(zip(kinds, weights)):
        size = int(budget * weight / sum(weights))
        directory = TEXT_DIRECTORIES[index % len(TEXT_DIRECTORIES)]
        name = f"{generator.choice(WORDS)}_{index:03d}.{kind}"
        text = json_text(generator, size) if kind == "json" else text_lines(generator, kind, size)
        with open(os.path.join(root, directory, name), "w", encoding="utf-8", newline="\r\n") as file:
            file.write(text)
        count += 1
    # An empty file and a name outside ASCII, as real clients carry.
    open(os.path.join(root, "logs-template", "empty.log"), "wb").close()
    with open(os.path.join(root, "docs", "用户协议.txt"), "w", encoding="utf-8") as file:
        file.write(text_lines(generator, "txt", int(40_000 * scale) + 100))
    return count + 2


def add_compressed(root, scale, generator):
    sizes = [generator.random() ** 3 + 0.02 for _ in range(36)]
    budget = COMPRESSED_SIZE * scale
    for index, weight in enumerate(sizes):
        target = int(budget * weight / sum(sizes))
        directory = COMPRESSED_DIRECTORIES[index % len(COMPRESSED_DIRECTORIES)]
        extension = ("pak", "dat", "bin", "res")[index % 4]
        compressor = zlib.compressobj(6)
        written = 0
        with open(os.path.join(root, directory, f"{generator.choice(WORDS)}_{index:02d}.{extension}"), "wb") as file:
            while written < target:
                piece = compressor.compress(text_lines(generator, "txt", 1 << 20).encode())
                piece = piece[: target - written]
                file.write(piece)
                written += len(piece)
    return len(sizes)


def add_sound(root, scale, generator):
    """A 16-bit stereo PCM notification sound: the packer gives it a delta filter of its own."""
    frames = int(26_900 * max(scale, 0.2))
    samples = bytearray()
    for frame in range(frames):
        envelope = math.exp(-frame / (frames / 4))
        value = int(12000 * envelope * math.sin(frame * 2 * math.pi * (660 + frame / 200) / 44100))
        noise = generator.randint(-40, 40)
        samples += struct.pack("<hh", value + noise, value - noise)
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16)
    header += b"data" + struct.pack("<I", len(samples))
    with open(os.path.join(root, SOUND_DIRECTORY, "notify.wav"), "wb") as file:
        file.write(header + samples)
    return 1


def main(arguments):
    parser = argparse.ArgumentParser(description="Generates the benchmark's client tree.")
    parser.add_argument("--out", required=True, help="the tree to write (replaced when it exists)")
    parser.add_argument("--scale", type=float, default=1.0, help="size factor; 1 gives about 300 MB")
    options = parser.parse_args(arguments)

    binaries = system_binaries()
    if len(binaries) < OTHER_BINARY_COUNT + 4:
        print("make-client-tree: too few executables and libraries on this machine", file=sys.stderr)
        return 1
    root = os.path.abspath(options.out)
    if os.path.exists(root):
        shutil.rmtree(root)
    for directory in set(BINARY_DIRECTORIES + TEXT_DIRECTORIES + COMPRESSED_DIRECTORIES + [SOUND_DIRECTORY]):
        os.makedirs(os.path.join(root, directory), exist_ok=True)

    generator = random.Random(20240611)
    files = add_binaries(root, options.scale, binaries)
    files += add_texts(root, options.scale, generator)
    files += add_compressed(root, options.scale, generator)
    files += add_sound(root, options.scale, generator)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, names in os.walk(root) for f in names)
    directories = sum(len(names) for _, names, _ in os.walk(root))
    print(f"make-client-tree: {files} files in {directories} directories, {total:,} bytes in {root}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
