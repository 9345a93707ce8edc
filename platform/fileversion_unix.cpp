#include "fileversion.h"

#include <elf.h>

#include <QFile>

#include <cstring>

// Reads the ".note.varnok.version" note that the build puts into every executable:
// name "Varnok", type 1, four 16-bit numbers in the file's byte order.

namespace {

const char kSectionName[] = ".note.varnok.version";
const char kNoteName[] = "Varnok";
const quint32 kNoteType = 1;

template <typename T>
bool readAt(QFile &file, quint64 offset, T &out)
{
    return file.seek(qint64(offset)) && file.read(reinterpret_cast<char *>(&out), sizeof out) == qint64(sizeof out);
}

template <typename Ehdr, typename Shdr>
std::optional<std::array<quint16, 4>> readNote(QFile &file)
{
    Ehdr header{};
    if (!readAt(file, 0, header) || header.e_shentsize != sizeof(Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    Shdr names{};
    if (!readAt(file, header.e_shoff + quint64(header.e_shstrndx) * sizeof(Shdr), names))
        return std::nullopt;
    for (quint32 i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        if (!readAt(file, header.e_shoff + quint64(i) * sizeof(Shdr), section))
            return std::nullopt;
        char name[sizeof kSectionName] = {};
        if (section.sh_name >= names.sh_size || !readAt(file, names.sh_offset + section.sh_name, name)
            || std::memcmp(name, kSectionName, sizeof name) != 0)
            continue;
        struct {
            quint32 nameSize, descSize, type;
            char name[8];
            quint16 version[4];
        } note{};
        if (section.sh_size < sizeof note || !readAt(file, section.sh_offset, note))
            return std::nullopt;
        if (note.nameSize != sizeof kNoteName || note.descSize != sizeof note.version || note.type != kNoteType
            || std::memcmp(note.name, kNoteName, sizeof kNoteName) != 0)
            return std::nullopt;
        return std::array<quint16, 4>{note.version[0], note.version[1], note.version[2], note.version[3]};
    }
    return std::nullopt;
}

} // namespace

namespace FileVersion {

std::optional<std::array<quint16, 4>> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    unsigned char ident[EI_NIDENT] = {};
    if (file.read(reinterpret_cast<char *>(ident), EI_NIDENT) != EI_NIDENT || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64)
        return readNote<Elf64_Ehdr, Elf64_Shdr>(file);
    if (ident[EI_CLASS] == ELFCLASS32)
        return readNote<Elf32_Ehdr, Elf32_Shdr>(file);
    return std::nullopt;
}

} // namespace FileVersion
