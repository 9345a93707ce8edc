#!/usr/bin/env python3
"""Stores the pictures make-artwork drew in as few bytes as zopflipng (Debian's zopfli) finds,
losslessly: the same pixels, the PNGs' metadata dropped. Every PNG under <res>/images and every
PNG frame of an icon in <res> is rewritten in place, where that is smaller.

    tools/make-artwork/compress-artwork.py res"""
import argparse
import pathlib
import struct
import subprocess
import sys
import tempfile

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ICON_HEADER = struct.Struct("<HHH")
ICON_ENTRY = struct.Struct("<BBBBHHII")


def compressed(png, scratch):
    """The PNG's bytes as zopflipng stores them, or the same bytes where it finds nothing smaller."""
    source, target = scratch / "in.png", scratch / "out.png"
    source.write_bytes(png)
    target.unlink(missing_ok=True)
    subprocess.run(["zopflipng", "-y", source, target], check=True, stdout=subprocess.DEVNULL)
    smaller = target.read_bytes()
    return smaller if len(smaller) < len(png) else png


def compressed_icon(icon, scratch):
    """The icon with each PNG frame compressed; bitmap frames as they are."""
    reserved, kind, count = ICON_HEADER.unpack_from(icon)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon")
    entries = [list(ICON_ENTRY.unpack_from(icon, ICON_HEADER.size + i * ICON_ENTRY.size)) for i in range(count)]
    frames = []
    for entry in entries:
        size, offset = entry[6], entry[7]
        frame = icon[offset:offset + size]
        if len(frame) != size:
            raise ValueError("a frame runs past the end of the file")
        frames.append(compressed(frame, scratch) if frame.startswith(PNG_SIGNATURE) else frame)
    offset = ICON_HEADER.size + count * ICON_ENTRY.size
    out = bytearray(ICON_HEADER.pack(reserved, kind, count))
    for entry, frame in zip(entries, frames):
        entry[6], entry[7] = len(frame), offset
        out += ICON_ENTRY.pack(*entry)
        offset += len(frame)
    return bytes(out) + b"".join(frames)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("res", type=pathlib.Path)
    args = parser.parse_args()
    pictures = sorted(args.res.glob("images/*.png")) + sorted(args.res.glob("*.ico"))
    if not pictures:
        sys.exit("compress-artwork: no pictures in %s" % args.res)
    with tempfile.TemporaryDirectory() as scratch:
        for path in pictures:
            before = path.read_bytes()
            if path.suffix == ".ico":
                after = compressed_icon(before, pathlib.Path(scratch))
            else:
                after = compressed(before, pathlib.Path(scratch))
            if after != before:
                path.write_bytes(after)
            print("%s: %d -> %d bytes" % (path, len(before), len(after)))


if __name__ == "__main__":
    main()
