#!/usr/bin/env python3
"""What a Windows executable's bytes are: its size, its sections and, given the link map the
linker wrote for it (-Wl,-Map=<file>; the Windows build writes app/VarnokInstaller.map), how
much of each section every library brought in, and which objects weigh most.

    bench/windows-size.py <program.exe> [--map <file.map>] [--markdown]
                          [--objects N] [--match REGEX]...

--objects N lists the N largest objects; --match REGEX adds up the objects whose name
("Qt5Core(qtldurl.o)") the expression finds, to weigh what a lever would take away.

Sizes are in MB (10^6 bytes), as the size goal is stated."""
import argparse
import collections
import re
import struct
import sys

# Unwind tables: .eh_frame (DWARF, i686) or .pdata/.xdata (SEH, x86_64).
GROUPS = {".text": "code", ".rdata": "read-only data", ".data": "data", ".bss": None,
          ".eh_frame": "unwind tables", ".pdata": "unwind tables", ".xdata": "unwind tables",
          ".reloc": "relocations", ".rsrc": "resources", ".idata": "imports", ".edata": "exports",
          ".tls": "data", ".CRT": "data"}


def group_of(section):
    # A stripped program keeps only the first 8 bytes of a longer name: ".eh_fram".
    if section.startswith(".eh_fram"):
        return "unwind tables"
    return GROUPS.get(section, GROUPS.get(section.split("$")[0], "other"))


def pe_sections(path):
    """(name, bytes in the file) of each section, from the PE headers."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional
    sections = []
    for i in range(count):
        raw = data[table + 40 * i:table + 40 * (i + 1)]
        name = raw[:8].rstrip(b"\0").decode()
        raw_size = struct.unpack_from("<I", raw, 16)[0]
        sections.append((name, raw_size))
    return len(data), sections


def library_and_object(member):
    """libQt5Core.a(qstring.cpp.obj) -> (Qt5Core, qstring.cpp.obj); the program's own objects
    (CMake links them from CMakeFiles/<target>.dir/objects.a) and plain object files -> program;
    what the linker makes itself (relocations, import tables) -> linker."""
    archive = re.match(r"(.*?\.a)\((.*)\)$", member)
    if not archive:
        if member.endswith((".o", ".obj")):
            return "program", member.rsplit("/", 1)[-1]
        return "linker", member
    path, member = archive.groups()
    if re.search(r"CMakeFiles/[^/]+\.dir/objects\.a$", path):
        return "program", member
    return re.sub(r"^lib|\.a$", "", path.rsplit("/", 1)[-1]), member


def map_contributions(path):
    """{(library, object, output section): bytes} of the input sections the link kept."""
    sizes = collections.Counter()
    output = None
    pending = None
    with open(path, errors="replace") as lines:
        for line in lines:
            if line.startswith("Linker script and memory map"):
                break
        for line in lines:
            head = re.match(r"^(\.[\w$.]+)\s", line)
            if head:
                output = head.group(1)
                continue
            entry = re.match(r"^ (\.[\w$.~]+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if entry and (entry.group(1) or pending):
                sizes[library_and_object(entry.group(4).strip()) + (output,)] += int(entry.group(3), 16)
                pending = None
                continue
            # A long input section name stands alone on its line; its address and size follow.
            pending = re.match(r"^ \.[\w$.~]+$", line.rstrip())
    return sizes


def mb(n):
    return "%.2f" % (n / 1e6)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--map")
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("--objects", type=int, default=0)
    parser.add_argument("--match", action="append", default=[])
    args = parser.parse_args()
    if (args.objects or args.match) and not args.map:
        parser.error("--objects and --match read the link map: give --map")

    total, sections = pe_sections(args.program)
    by_group = collections.Counter()
    for name, size in sections:
        group = group_of(name)
        if group:
            by_group[group] += size
    print("%s: %s MB (%d bytes)" % (args.program, mb(total), total))
    print("  " + ", ".join("%s %s" % (group, mb(size)) for group, size in by_group.most_common()))

    if args.map:
        contributions = map_contributions(args.map)
        libraries = collections.defaultdict(collections.Counter)
        objects = collections.defaultdict(collections.Counter)
        for (library, member, section), size in contributions.items():
            group = group_of(section) if section else "other"
            if group:
                libraries[library][group] += size
                objects["%s(%s)" % (library, member)][group] += size
        groups = ["code", "read-only data", "data", "unwind tables", "other"]
        rows = sorted(libraries.items(), key=lambda item: -sum(item[1].values()))
        if args.markdown:
            print("| library | all | " + " | ".join(groups) + " |")
            print("|---|---|" + "---|" * len(groups))
        for library, counts in rows:
            cells = [mb(sum(counts.values()))] + [mb(counts[g]) for g in groups]
            if args.markdown:
                print("| %s | %s |" % (library, " | ".join(cells)))
            else:
                print("  %-24s %s" % (library, "  ".join("%s %s" % (g, c) for g, c in zip(["all"] + groups, cells))))
        if args.objects:
            print("the %d largest objects (bytes):" % args.objects)
            for name, counts in sorted(objects.items(), key=lambda item: -sum(item[1].values()))[:args.objects]:
                print("  %9d  %s" % (sum(counts.values()), name))
        for pattern in args.match:
            found = {name: sum(counts.values()) for name, counts in objects.items() if re.search(pattern, name)}
            print("%s: %d bytes in %d objects" % (pattern, sum(found.values()), len(found)))
            for name, size in sorted(found.items(), key=lambda item: -item[1]):
                print("  %9d  %s" % (size, name))


if __name__ == "__main__":
    sys.exit(main())
