"""What a Windows executable declares, read from the file: machine, characteristics, subsystem,
imported and delay-imported DLLs, exported names, resources (the manifest's text, the fixed file
version), checksum and certificate table. Read independently of the project's own release tools,
so that each checks the other."""
import re
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
IMAGE_SCN_MEM_EXECUTE = 0x20000000
EXPORT, IMPORT, RESOURCE, CERTIFICATE, DELAY_IMPORT = 0, 1, 2, 4, 13


class Section:
    def __init__(self, name, rva, size, raw_pointer, raw_size, characteristics):
        self.name, self.rva, self.size = name, rva, size
        self.raw_pointer, self.raw_size, self.characteristics = raw_pointer, raw_size, characteristics

    @property
    def executable(self):
        return bool(self.characteristics & IMAGE_SCN_MEM_EXECUTE)

    def holds(self, rva):
        return self.rva <= rva < self.rva + self.size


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
        optional = self.pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.plus = self.magic == 0x20B
        self.pointer_size = 8 if self.plus else 4
        self.image_base = struct.unpack_from("<Q" if self.plus else "<I", data, optional + (24 if self.plus else 28))[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        self.checksum_offset = optional + 64
        count_offset = optional + (108 if self.plus else 92)
        directory_count = struct.unpack_from("<I", data, count_offset)[0]
        self.directories = [struct.unpack_from("<II", data, count_offset + 4 + 8 * i)
                            for i in range(directory_count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            name, vsize, rva, raw_size, raw_pointer = struct.unpack_from("<8sIIII", data, table + 40 * i)
            characteristics = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            self.sections.append(Section(name.rstrip(b"\0").decode(), rva, max(vsize, raw_size),
                                         raw_pointer, raw_size, characteristics))

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    @property
    def format(self):
        return "PE32+" if self.plus else "PE32"

    def section_of(self, rva):
        return next((s for s in self.sections if s.holds(rva)), None)

    def offset(self, rva):
        section = self.section_of(rva)
        if section is None or rva - section.rva >= section.raw_size:
            raise ValueError("RVA %#x outside the sections' data" % rva)
        return section.raw_pointer + rva - section.rva

    def string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode()

    def pointer(self, rva):
        return struct.unpack_from("<Q" if self.plus else "<I", self.data, self.offset(rva))[0]

    def imports(self):
        return list(self.imported_functions())

    def imported_functions(self):
        """The DLLs imported at load time, each with the names of its functions ("#n" for an
        ordinal), in the order of the import table."""
        rva, _ = self.directories[IMPORT]
        found = {}
        at = self.offset(rva)
        ordinal_flag = 1 << (8 * self.pointer_size - 1)
        while True:
            lookup, _, _, name, iat = struct.unpack_from("<IIIII", self.data, at)
            if name == 0:
                return found
            functions = found.setdefault(self.string(name).lower(), [])
            table = lookup or iat
            index = 0
            while True:
                entry = self.pointer(table + index * self.pointer_size)
                if entry == 0:
                    break
                functions.append("#%d" % (entry & 0xFFFF) if entry & ordinal_flag else self.string(entry + 2))
                index += 1
            at += 20

    def file_offset_rva(self, offset):
        section = next((s for s in self.sections if s.raw_pointer <= offset < s.raw_pointer + s.raw_size), None)
        return None if section is None else section.rva + offset - section.raw_pointer

    def delay_import_descriptors(self):
        """File offsets of the delay-import descriptors. GNU ld leaves the data directory's entry
        for them empty (the stubs find their descriptor by symbol), so they are found by their
        shape: attributes 1 (RVAs), then the RVA of a DLL's name that the file holds."""
        found = set()
        for name in re.finditer(rb"(?<=\0)[A-Za-z0-9_.-]+\.dll\0", self.data, re.IGNORECASE):
            rva = self.file_offset_rva(name.start())
            if rva is None:
                continue
            pattern = struct.pack("<II", 1, rva)
            at = self.data.find(pattern)
            while at >= 0:
                if at % 4 == 0 and struct.unpack_from("<3I", self.data, at + 20) == (0, 0, 0):
                    found.add(at)
                at = self.data.find(pattern, at + 1)
        rva, size = self.directories[DELAY_IMPORT] if len(self.directories) > DELAY_IMPORT else (0, 0)
        if size:
            at = self.offset(rva)
            while struct.unpack_from("<I", self.data, at + 4)[0]:
                found.add(at)
                at += 32
        return sorted(found)

    def delay_import_slots(self):
        """(dll, function, slot value) for every slot of every delay-loaded DLL, as the file holds
        them before the first call: each slot should hold the address of the stub that binds it."""
        slots = []
        ordinal_flag = 1 << (8 * self.pointer_size - 1)
        for at in self.delay_import_descriptors():
            attributes, name, _, iat, names = struct.unpack_from("<5I", self.data, at)
            # Attribute bit 0 clear: the descriptor holds addresses rather than RVAs.
            base = 0 if attributes & 1 else self.image_base
            dll = self.string(name - base).lower()
            index = 0
            while True:
                entry = self.pointer(names - base + index * self.pointer_size)
                if entry == 0:
                    break
                function = "#%d" % (entry & 0xFFFF) if entry & ordinal_flag else self.string(entry - base + 2)
                slots.append((dll, function, self.pointer(iat - base + index * self.pointer_size)))
                index += 1
        return slots

    def unbound_delay_slots(self):
        """The delay-import slots that do not lead into the executable's own code: "dll!function"."""
        bad = []
        for dll, function, value in self.delay_import_slots():
            section = self.section_of(value - self.image_base) if value >= self.image_base else None
            if section is None or not section.executable:
                bad.append("%s!%s" % (dll, function))
        return bad

    def exports(self):
        rva, size = self.directories[EXPORT]
        if size == 0:
            return []
        at = self.offset(rva)
        count, names_rva = struct.unpack_from("<I", self.data, at + 24)[0], struct.unpack_from("<I", self.data, at + 32)[0]
        return [self.string(struct.unpack_from("<I", self.data, self.offset(names_rva) + 4 * i)[0]) for i in range(count)]

    def resources(self):
        """(type, name, language) -> bytes for every leaf of the resource tree."""
        rva, size = self.directories[RESOURCE]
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

    def manifest(self):
        return "\n".join(block.decode("utf-8") for key, block in self.resources().items() if key[0] == RT_MANIFEST)

    def file_version(self):
        for key, block in self.resources().items():
            if key[0] == RT_VERSION:
                at = block.find(struct.pack("<I", 0xFEEF04BD))
                if at >= 0:
                    ms, ls = struct.unpack_from("<II", block, at + 8)
                    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        return None

    def stored_checksum(self):
        return struct.unpack_from("<I", self.data, self.checksum_offset)[0]

    def computed_checksum(self):
        """The PE checksum: 16-bit words summed with carries folded in (the field itself as
        zero), plus the file's length."""
        length = len(self.data)
        field = self.checksum_offset
        data = self.data[:field] + b"\0\0\0\0" + self.data[field + 4:] + b"\0" * (length % 2)
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return ((total & 0xFFFF) + (total >> 16)) + length

    def has_certificate_table(self):
        return bool(self.directories[CERTIFICATE][1])
