#!/usr/bin/env python3
"""Prints what a Windows executable declares, one fact per line, for the Windows test script
to check: machine, characteristics, subsystem, imported DLLs, exported names, resources
(types present, the manifest's text, the fixed file version), checksum and certificate table.
Read independently of the project's own release tools, so that each checks the other."""
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, self.characteristics) = struct.unpack_from(
            "<HHIIIHH", data, self.pe + 4)
        self.optional = self.pe + 24
        self.magic = struct.unpack_from("<H", data, self.optional)[0]
        plus = self.magic == 0x20B
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, self.optional + 68)
        self.checksum_offset = self.optional + 64
        count_offset = self.optional + (108 if plus else 92)
        directory_count = struct.unpack_from("<I", data, count_offset)[0]
        self.directories = [struct.unpack_from("<II", data, count_offset + 4 + 8 * i)
                            for i in range(directory_count)]
        table = self.optional + optional_size
        self.sections = []
        for i in range(sections):
            name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva):
        for _, start, size, rawptr, rawsize in self.sections:
            if start <= rva < start + size and rva - start < rawsize:
                return rawptr + rva - start
        raise ValueError("RVA %#x outside the sections" % rva)

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if entry[3] == 0:
                return names
            names.append(self.string(entry[3]))
            at += 20

    def exports(self):
        rva, size = self.directories[0]
        if size == 0:
            return []
        at = self.offset(rva)
        count, _, names_rva = struct.unpack_from("<III", self.data, at + 24)[0], None, struct.unpack_from("<I", self.data, at + 32)[0]
        return [self.string(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]) for i in range(count)]

    def resources(self):
        """(type, name, language) -> bytes for every leaf of the resource tree."""
        rva, size = self.directories[2]
        found = {}
        if size == 0:
            return found
        base = self.offset(rva)

        def walk(at, path):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                key = path + (ident if not ident & 0x80000000 else "name",)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    found[key] = self.data[start:start + data_size]

        walk(base, ())
        return found


def fixed_version(block):
    at = block.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", block, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def checksum(data, field):
    """The PE checksum: 16-bit words summed with carries folded in (the field itself as
    zero), plus the file's length."""
    length = len(data)
    data = data[:field] + b"\0\0\0\0" + data[field + 4:] + b"\0" * (length % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16)) + length


def main():
    with open(sys.argv[1], "rb") as f:
        image = Image(f.read())
    print("machine %#06x" % image.machine)
    print("format %s" % ("PE32+" if image.magic == 0x20B else "PE32"))
    print("large-address-aware %s" % ("yes" if image.characteristics & 0x20 else "no"))
    print("subsystem %s" % {2: "gui", 3: "console"}.get(image.subsystem, image.subsystem))
    print("dynamic-base %s" % ("yes" if image.dll_characteristics & 0x40 else "no"))
    print("nx-compat %s" % ("yes" if image.dll_characteristics & 0x100 else "no"))
    stored = struct.unpack_from("<I", image.data, image.checksum_offset)[0]
    print("checksum %#x" % stored)
    if stored:
        print("checksum-valid %s" % ("yes" if stored == checksum(image.data, image.checksum_offset) else "no"))
    print("certificate-table %s" % ("yes" if image.directories[4][1] else "no"))
    for name in image.imports():
        print("import %s" % name.lower())
    for name in image.exports():
        print("export %s" % name)
    resources = image.resources()
    for type_id in sorted({key[0] for key in resources if isinstance(key[0], int)}):
        print("resource-type %d" % type_id)
    for key, block in resources.items():
        if key[0] == RT_VERSION:
            print("file-version %s" % fixed_version(block))
        if key[0] == RT_MANIFEST:
            for line in block.decode("utf-8").splitlines():
                print("manifest %s" % line.strip())


if __name__ == "__main__":
    main()
