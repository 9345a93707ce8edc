#!/usr/bin/env python3
"""Where two builds of a Windows executable differ: the PE header's fields, each section, each
Windows resource, and the payload the installer carries (its 7z archive, entry by entry, and the
manifest beside it). Prints nothing and exits 0 when the files are the same.

    tests/windows/pediff.py <first.exe> <second.exe>"""
import re
import struct
import subprocess
import sys
import tempfile

from peimage import Image

RESOURCE_TYPES = {1: "cursor", 3: "icon", 12: "cursor group", 14: "icon group", 16: "version", 24: "manifest"}
SEVENZIP_SIGNATURE = b"7z\xbc\xaf\x27\x1c"
# The signature header: the next header's offset (behind the header) and size at 12, 32 bytes in all.
SEVENZIP_NEXT_HEADER_FIELDS = 12
SEVENZIP_SIGNATURE_HEADER_SIZE = 32
MANIFEST = re.compile(rb'\{\r\n(    "[^"\r\n]*": "[0-9a-f]{32}",?\r\n)*\}\r\n')


def header_fields(image):
    """The PE header's fields that a build can change without changing the code: name -> value."""
    pe = image.pe
    return {"time stamp": struct.unpack_from("<I", image.data, pe + 8)[0],
            "checksum": image.stored_checksum(),
            "size of image": struct.unpack_from("<I", image.data, pe + 24 + 56)[0],
            "section count": len(image.sections)}


def differing_ranges(first, second, chunk=4096):
    """(start, end) of each run of differing bytes over the shorter length."""
    length = min(len(first), len(second))
    ranges = []
    start = None
    for base in range(0, length, chunk):
        end = min(base + chunk, length)
        if first[base:end] == second[base:end]:
            if start is not None:
                ranges.append((start, base))
                start = None
            continue
        for at in range(base, end):
            if first[at] != second[at]:
                if start is None:
                    start = at
            elif start is not None:
                ranges.append((start, at))
                start = None
    if start is not None:
        ranges.append((start, length))
    return ranges


def section_differences(one, two):
    found = []
    names = [s.name for s in one.sections] + [s.name for s in two.sections if s.name not in {x.name for x in one.sections}]
    for name in names:
        a = next((s for s in one.sections if s.name == name), None)
        b = next((s for s in two.sections if s.name == name), None)
        if a is None or b is None:
            found.append("section %s: only in the %s" % (name, "second" if a is None else "first"))
            continue
        bytes_a = one.data[a.raw_pointer:a.raw_pointer + a.raw_size]
        bytes_b = two.data[b.raw_pointer:b.raw_pointer + b.raw_size]
        if bytes_a == bytes_b:
            continue
        if len(bytes_a) != len(bytes_b):
            found.append("section %s: %d bytes against %d" % (name, len(bytes_a), len(bytes_b)))
        else:
            ranges = differing_ranges(bytes_a, bytes_b)
            found.append("section %s: %d bytes differ in %d places, the first at offset %#x of the section" % (
                name, sum(end - start for start, end in ranges), len(ranges), ranges[0][0]))
    return found


def resource_name(key):
    kind = RESOURCE_TYPES.get(key[0], "type %s" % key[0])
    return "%s %s" % (kind, "/".join(str(part) for part in key[1:]))


def resource_differences(one, two):
    a, b = one.resources(), two.resources()
    return ["resource %s differs" % resource_name(key)
            for key in sorted(set(a) | set(b), key=str) if a.get(key) != b.get(key)]


def embedded_archive(data):
    """The first 7z archive in the file, whole (its end header says how long it is), or None."""
    at = data.find(SEVENZIP_SIGNATURE)
    while at >= 0:
        next_offset, next_size = struct.unpack_from("<QQ", data, at + SEVENZIP_NEXT_HEADER_FIELDS)
        end = at + SEVENZIP_SIGNATURE_HEADER_SIZE + next_offset + next_size
        if 0 < next_size and end <= len(data):
            return data[at:end]
        at = data.find(SEVENZIP_SIGNATURE, at + 1)
    return None


def archive_entries(archive):
    """Path -> the 7zz listing of that entry (size, time, attributes, CRC, ...)."""
    with tempfile.NamedTemporaryFile(suffix=".7z") as file:
        file.write(archive)
        file.flush()
        listing = subprocess.run(["7zz", "l", "-slt", file.name], capture_output=True, text=True).stdout
    entries = {}
    for block in listing.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" in fields and "Attributes" in fields:
            entries[fields.pop("Path")] = fields
    return entries


def payload_differences(one, two):
    found = []
    a, b = embedded_archive(one.data), embedded_archive(two.data)
    if a != b:
        if a is None or b is None:
            return ["payload archive: only in the %s" % ("second" if a is None else "first")]
        entries_a, entries_b = archive_entries(a), archive_entries(b)
        for path in sorted(set(entries_a) | set(entries_b)):
            fields_a, fields_b = entries_a.get(path, {}), entries_b.get(path, {})
            changed = sorted(k for k in set(fields_a) | set(fields_b) if fields_a.get(k) != fields_b.get(k))
            if changed:
                found.append("payload entry %s: %s" % (path, ", ".join(changed)))
        if not found:
            found.append("payload archive: %d bytes against %d, entries alike" % (len(a), len(b)))
    manifest_a, manifest_b = MANIFEST.search(one.data), MANIFEST.search(two.data)
    if (manifest_a and manifest_a.group()) != (manifest_b and manifest_b.group()):
        found.append("payload manifest differs")
    return found


def differences(first, second):
    """What differs between two executables, one line each; empty when they are the same."""
    one, two = Image.read(first), Image.read(second)
    if one.data == two.data:
        return []
    fields_a, fields_b = header_fields(one), header_fields(two)
    found = ["PE header %s: %#x against %#x" % (name, fields_a[name], fields_b[name])
             for name in fields_a if fields_a[name] != fields_b[name]]
    found += section_differences(one, two)
    found += resource_differences(one, two)
    found += payload_differences(one, two)
    if len(one.data) != len(two.data):
        found.append("file: %d bytes against %d" % (len(one.data), len(two.data)))
    return found or ["bytes outside the sections differ"]


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = differences(*arguments)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
