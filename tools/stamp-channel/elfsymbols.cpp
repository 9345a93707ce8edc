#include "elfsymbols.h"

#include <elf.h>

#include <cstring>

namespace {

// Bounds-checked view of a structure inside the image.
template <typename T>
std::optional<T> structAt(const QByteArray &image, quint64 offset)
{
    if (offset > quint64(image.size()) || quint64(image.size()) - offset < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, image.constData() + offset, sizeof(T));
    return value;
}

template <typename Ehdr, typename Shdr, typename Sym>
SymbolLookup locate(const QByteArray &image, const QByteArray &name)
{
    const auto header = structAt<Ehdr>(image, 0);
    if (!header || header->e_shentsize != sizeof(Shdr))
        return {std::nullopt, QStringLiteral("damaged ELF header")};
    auto section = [&](quint32 index) { return structAt<Shdr>(image, header->e_shoff + quint64(index) * sizeof(Shdr)); };

    // The dynamic table survives stripping; the full table is searched when it is there too.
    for (const quint32 wantedType : {quint32(SHT_DYNSYM), quint32(SHT_SYMTAB)}) {
        for (quint32 i = 0; i < header->e_shnum; ++i) {
            const auto table = section(i);
            if (!table || table->sh_type != wantedType || table->sh_entsize != sizeof(Sym))
                continue;
            const auto strings = section(table->sh_link);
            if (!strings)
                continue;
            for (quint64 s = 0; s < table->sh_size / sizeof(Sym); ++s) {
                const auto symbol = structAt<Sym>(image, table->sh_offset + s * sizeof(Sym));
                if (!symbol || symbol->st_name >= strings->sh_size)
                    continue;
                const quint64 nameOffset = strings->sh_offset + symbol->st_name;
                if (nameOffset + quint64(name.size()) >= quint64(image.size())
                    || std::memcmp(image.constData() + nameOffset, name.constData(), size_t(name.size())) != 0
                    || image.at(int(nameOffset + quint64(name.size()))) != '\0')
                    continue;
                if (symbol->st_shndx == SHN_UNDEF || symbol->st_shndx >= header->e_shnum)
                    return {std::nullopt, QStringLiteral("symbol %1 is not defined in this file").arg(QString::fromLatin1(name))};
                const auto home = section(symbol->st_shndx);
                if (!home || home->sh_type != SHT_PROGBITS || !(home->sh_flags & SHF_WRITE))
                    return {std::nullopt, QStringLiteral("symbol %1 is not initialised writable data").arg(QString::fromLatin1(name))};
                if (symbol->st_value < home->sh_addr || symbol->st_value + symbol->st_size > home->sh_addr + home->sh_size)
                    return {std::nullopt, QStringLiteral("symbol %1 lies outside its section").arg(QString::fromLatin1(name))};
                const quint64 offset = home->sh_offset + (symbol->st_value - home->sh_addr);
                if (offset + symbol->st_size > quint64(image.size()))
                    return {std::nullopt, QStringLiteral("symbol %1 lies outside the file").arg(QString::fromLatin1(name))};
                return {SymbolLocation{qint64(offset), qint64(symbol->st_size)}, QString()};
            }
        }
    }
    return {std::nullopt, QStringLiteral("no symbol named %1").arg(QString::fromLatin1(name))};
}

} // namespace

bool isElfImage(const QByteArray &image)
{
    return image.startsWith(QByteArray(ELFMAG, SELFMAG));
}

SymbolLookup locateElfDataSymbol(const QByteArray &image, const QByteArray &name)
{
    if (image.size() < EI_NIDENT)
        return {std::nullopt, QStringLiteral("truncated ELF file")};
    if (image.at(EI_DATA) != ELFDATA2LSB)
        return {std::nullopt, QStringLiteral("only little-endian ELF files are supported")};
    if (image.at(EI_CLASS) == ELFCLASS64)
        return locate<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image, name);
    if (image.at(EI_CLASS) == ELFCLASS32)
        return locate<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image, name);
    return {std::nullopt, QStringLiteral("unknown ELF class")};
}
