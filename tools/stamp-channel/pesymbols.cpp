/*
 * Parses PE images held in memory to find an exported symbol's bytes, detect a certificate table
 * and refresh the header checksum. Apart from the MZ test, the public functions start with
 * readHeaders; its result feeds directory, which fetches a data-directory entry, and fileOffset,
 * which turns relative virtual addresses (RVAs) into file offsets. Header and table fields are
 * read through Reader, so a truncated image gives an empty optional. No state is kept between
 * calls.
 */
#include "pesymbols.h"

#include <QtEndian>

#include <vector>

namespace {

constexpr quint32 kPeSignature = 0x00004550; // "PE\0\0"
constexpr quint16 kPe32Magic = 0x10B;
constexpr quint16 kPe32PlusMagic = 0x20B;
// Indexes into the data directories, whose entries are 8 bytes each.
constexpr int kExportDirectory = 0;
constexpr int kCertificateDirectory = 4;

// The parts of a 40-byte section header that address translation needs. virtualSize is the length
// in memory, rawSize the length stored in the file; either may be the larger.
struct Section {
    quint32 virtualAddress = 0;
    quint32 virtualSize = 0;
    quint32 rawSize = 0;
    quint32 rawOffset = 0;
};

// Little-endian reads that fail, instead of reading past the end, on a truncated image.
class Reader
{
public:
    explicit Reader(const QByteArray &image) : m_image(image) {}

    bool fits(quint64 offset, quint64 length) const
    {
        // Subtracts rather than adds, so a huge offset or length cannot wrap around. In a 100-byte
        // image, offset 98 with length 2 fits and offset 99 does not.
        return offset <= quint64(m_image.size()) && quint64(m_image.size()) - offset >= length;
    }
    std::optional<quint16> u16(quint64 offset) const
    {
        if (!fits(offset, 2))
            return std::nullopt;
        return qFromLittleEndian<quint16>(m_image.constData() + offset);
    }
    std::optional<quint32> u32(quint64 offset) const
    {
        if (!fits(offset, 4))
            return std::nullopt;
        return qFromLittleEndian<quint32>(m_image.constData() + offset);
    }

private:
    // A reference, so the image must outlive the Reader.
    const QByteArray &m_image;
};

struct Headers {
    quint32 optionalHeader = 0; // file offset of the optional header
    quint32 directoryCount = 0;
    quint32 directories = 0;    // file offset of the data directories
    std::vector<Section> sections;
};

// Follows the pointer at 0x3C to the signature, file header, optional header and section table.
// Each nullopt return sets *error first.
std::optional<Headers> readHeaders(const QByteArray &image, QString *error)
{
    const Reader read(image);
    const auto peOffset = read.u32(0x3C);
    if (!peOffset || read.u32(*peOffset) != kPeSignature) {
        *error = QStringLiteral("damaged PE header");
        return std::nullopt;
    }
    const auto sectionCount = read.u16(*peOffset + 6);
    const auto optionalSize = read.u16(*peOffset + 20);
    Headers headers;
    // The 4-byte signature and the 20-byte file header come before it.
    headers.optionalHeader = *peOffset + 24;
    const auto magic = read.u16(headers.optionalHeader);
    if (!sectionCount || !optionalSize || !magic || (*magic != kPe32Magic && *magic != kPe32PlusMagic)) {
        *error = QStringLiteral("damaged PE header");
        return std::nullopt;
    }
    // PE32+ has wider address fields ahead of the count, which moves it from 92 to 108.
    const quint32 countOffset = headers.optionalHeader + (*magic == kPe32PlusMagic ? 108 : 92);
    const auto directoryCount = read.u32(countOffset);
    // The directories must end inside the optional header. For PE32+ with 16 entries that is 108 +
    // 4 + 128 = 240 bytes, so a smaller optionalSize is refused.
    if (!directoryCount || countOffset + 4 + quint64(*directoryCount) * 8 > headers.optionalHeader + quint64(*optionalSize)) {
        *error = QStringLiteral("damaged PE optional header");
        return std::nullopt;
    }
    headers.directoryCount = *directoryCount;
    headers.directories = countOffset + 4;
    // Sections start where the declared optional header ends, which may be beyond the last
    // directory.
    const quint64 table = headers.optionalHeader + quint64(*optionalSize);
    for (quint32 i = 0; i < *sectionCount; ++i) {
        const quint64 at = table + quint64(i) * 40;
        const auto virtualSize = read.u32(at + 8), virtualAddress = read.u32(at + 12), rawSize = read.u32(at + 16),
                   rawOffset = read.u32(at + 20);
        if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) {
            *error = QStringLiteral("truncated PE section table");
            return std::nullopt;
        }
        headers.sections.push_back({*virtualAddress, *virtualSize, *rawSize, *rawOffset});
    }
    return headers;
}

// The file offset of `length` bytes at `rva`, when all of them are stored in the file.
std::optional<quint64> fileOffset(const Headers &headers, const QByteArray &image, quint64 rva, quint64 length)
{
    for (const Section &section : headers.sections) {
        // The larger size decides which section owns the address, so one in a zero-filled tail is
        // matched here and then refused below.
        const quint64 extent = qMax(section.virtualSize, section.rawSize);
        if (rva < section.virtualAddress || rva - section.virtualAddress >= extent)
            continue;
        const quint64 inside = rva - section.virtualAddress;
        // With rawSize 0x200, 0x20 bytes at 0x1F0 would end at 0x210, beyond what is stored, so
        // there is no offset to give.
        if (inside + length > section.rawSize || !Reader(image).fits(section.rawOffset + inside, length))
            return std::nullopt;
        return section.rawOffset + inside;
    }
    return std::nullopt;
}

struct Directory {
    quint32 rva = 0;
    quint32 size = 0;
};

// An index beyond the table gives a zero entry, so callers test the size to learn whether a
// directory is present.
Directory directory(const Headers &headers, const QByteArray &image, int index)
{
    if (quint32(index) >= headers.directoryCount)
        return {};
    const Reader read(image);
    const quint64 at = headers.directories + quint64(index) * 8;
    return {read.u32(at).value_or(0), read.u32(at + 4).value_or(0)};
}

// Copies the bytes up to the first NUL; nullopt when the address is not stored in the file or no
// NUL follows it.
std::optional<QByteArray> stringAt(const Headers &headers, const QByteArray &image, quint32 rva)
{
    const auto start = fileOffset(headers, image, rva, 1);
    if (!start)
        return std::nullopt;
    const int end = image.indexOf('\0', int(*start));
    if (end < 0)
        return std::nullopt;
    return image.mid(int(*start), end - int(*start));
}

} // namespace

bool isPeImage(const QByteArray &image)
{
    // Tests the DOS signature alone; readHeaders checks the PE header behind it.
    return image.startsWith("MZ");
}

bool isSignedPe(const QByteArray &image)
{
    QString error;
    const std::optional<Headers> headers = readHeaders(image, &error);
    // Only the size is used: this directory's first field is a file offset, not an RVA, and must
    // not go through fileOffset. Unreadable headers also give false.
    return headers && directory(*headers, image, kCertificateDirectory).size != 0;
}

// Goes through three tables: a name's index selects an ordinal, and the ordinal selects a function
// slot. If names[3] matches and ordinals[3] is 7, functions[7] holds the symbol's RVA.
SymbolLookup locatePeDataSymbol(const QByteArray &image, const QByteArray &name, qint64 size)
{
    QString error;
    const std::optional<Headers> headers = readHeaders(image, &error);
    if (!headers)
        return {std::nullopt, error};
    SymbolLookup lookup;

    const Directory exports = directory(*headers, image, kExportDirectory);
    const auto table = exports.size ? fileOffset(*headers, image, exports.rva, 40) : std::nullopt;
    if (!table) {
        lookup.error = QStringLiteral("no symbol named %1 (no export table)").arg(QString::fromLatin1(name));
        return lookup;
    }
    const Reader read(image);
    const quint32 functionCount = read.u32(*table + 20).value_or(0);
    const quint32 nameCount = read.u32(*table + 24).value_or(0);
    // Requiring whole tables in the file also bounds the loop below: an absurd nameCount finds no
    // offset and ends as a damaged table.
    const auto functions = fileOffset(*headers, image, read.u32(*table + 28).value_or(0), quint64(functionCount) * 4);
    const auto names = fileOffset(*headers, image, read.u32(*table + 32).value_or(0), quint64(nameCount) * 4);
    const auto ordinals = fileOffset(*headers, image, read.u32(*table + 36).value_or(0), quint64(nameCount) * 2);
    // Without names the tables are not needed; the loop is skipped and the symbol is reported as
    // not found.
    if (nameCount && (!functions || !names || !ordinals)) {
        lookup.error = QStringLiteral("damaged PE export table");
        return lookup;
    }
    for (quint32 i = 0; i < nameCount; ++i) {
        const auto exported = stringAt(*headers, image, read.u32(*names + quint64(i) * 4).value_or(0));
        if (!exported || *exported != name)
            continue;
        // The stored ordinal is already a zero-based index, so the directory's ordinal base is not
        // added.
        const quint16 ordinal = read.u16(*ordinals + quint64(i) * 2).value_or(0xFFFF);
        const auto rva = ordinal < functionCount ? read.u32(*functions + quint64(ordinal) * 4) : std::nullopt;
        // An address inside the export directory forwards to another DLL: no data here.
        if (!rva || (*rva >= exports.rva && *rva - exports.rva < exports.size)) {
            lookup.error = QStringLiteral("damaged PE export of %1").arg(QString::fromLatin1(name));
            return lookup;
        }
        // A buffer in zero-initialised data beyond rawSize has no bytes in the file to stamp, and
        // ends here as an error.
        const auto offset = fileOffset(*headers, image, *rva, quint64(size));
        if (!offset) {
            lookup.error = QStringLiteral("%1 does not lie in the file's bytes").arg(QString::fromLatin1(name));
            return lookup;
        }
        lookup.location = SymbolLocation{qint64(*offset), size};
        return lookup;
    }
    lookup.error = QStringLiteral("no symbol named %1").arg(QString::fromLatin1(name));
    return lookup;
}

// Must follow the last change to the image, since the sum covers the whole file. Unreadable
// headers leave the image as it is.
void updatePeChecksum(QByteArray &image)
{
    QString error;
    const std::optional<Headers> headers = readHeaders(image, &error);
    if (!headers)
        return;
    // CheckSum is 64 bytes into the optional header in both PE32 and PE32+.
    const quint64 field = headers->optionalHeader + 64;
    if (Reader(image).u32(field).value_or(0) == 0)
        return;
    // The field counts as zero in its own sum; the old value would otherwise alter the result.
    qToLittleEndian<quint32>(0, image.data() + field);
    // The sum of the file's 16-bit words with carries folded back in, plus the file's length.
    quint64 sum = 0;
    const auto *bytes = reinterpret_cast<const uchar *>(image.constData());
    const qint64 length = image.size();
    for (qint64 i = 0; i + 1 < length; i += 2) {
        sum += quint32(bytes[i]) | (quint32(bytes[i + 1]) << 8);
        // For example 0xFFFF + 2 = 0x10001 folds to 1 + 1 = 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // An odd last byte counts as a word whose high byte is zero.
    if (length % 2)
        sum += bytes[length - 1];
    // That byte can carry once more: 0xFFFF + 1 = 0x10000 folds to 1.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The length is added without folding, so the stored value can exceed 16 bits.
    qToLittleEndian<quint32>(quint32(sum + quint64(length)), image.data() + field);
}
