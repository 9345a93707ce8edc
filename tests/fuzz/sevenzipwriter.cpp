/*
 * Assembles a 7z archive in memory without compressing anything. archive() sorts the contents into
 * blocks and joins them as packed data, streamsInfo() and filesInfo() describe them in the header,
 * and a signature header with the checksums goes in front. The blocks and the file list both
 * follow hasStream(), so they agree on which entries own bytes. Declared changes numbers in the
 * header and nothing else, and the checksums are taken after that.
 */
#include "sevenzipwriter.h"

#include <7zCrc.h>

#include <QtEndian>

namespace SevenZipWriter {

namespace {

// The underlying type is char, so append() adds an id as a single byte.
enum PropertyId : char {
    kEnd = 0x00,
    kHeader = 0x01,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kName = 0x11,
    kMTime = 0x14,
    kWinAttributes = 0x15,
};

// CrcCalc() reads the table that CrcGenerateTable() fills, so the table comes first; filling it
// again gives the same values.
quint32 crc32(const QByteArray &bytes)
{
    CrcGenerateTable();
    return CrcCalc(bytes.constData(), size_t(bytes.size()));
}

// The type of the argument sets the field width, which is why callers cast to the exact size the
// format wants.
template<typename T>
void putLittleEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

// The format's variable-length number: as many leading one bits in the first byte as
// little-endian bytes follow it.
void putNumber(QByteArray &out, quint64 value)
{
    // For 300 one extra byte is needed, since 300 is at least 128 but below 16384. The first byte
    // is 0x80 | (300 >> 8) = 0x81 and the second 0x2C.
    int extra = 0;
    while (extra < 8 && value >= (quint64(1) << (7 * (extra + 1))))
        ++extra;
    // Values from 2^56 up take all eight bytes. They need their own branch because shifting a
    // 64-bit value by 64 is undefined.
    if (extra == 8) {
        out.append(char(0xFF));
    } else {
        const quint8 lengthBits = quint8(0xFF00 >> extra);
        out.append(char(lengthBits | quint8(value >> (8 * extra))));
    }
    for (int i = 0; i < extra; ++i)
        out.append(char(quint8(value >> (8 * i))));
}

// Most significant bit first, as the format stores its bit vectors.
QByteArray bitVector(const QList<bool> &bits)
{
    // The size is rounded up to whole bytes and the unused low bits stay zero: true, false, true
    // becomes 0xA0.
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (int i = 0; i < bits.size(); ++i) {
        if (bits[i])
            out[i / 8] = char(out[i / 8] | (0x80 >> (i % 8)));
    }
    return out;
}

void putProperty(QByteArray &out, char id, const QByteArray &data)
{
    out.append(id);
    putNumber(out, quint64(data.size()));
    out.append(data);
}

quint64 totalSize(const QList<QByteArray> &streams)
{
    quint64 size = 0;
    for (const QByteArray &stream : streams)
        size += quint64(stream.size());
    return size;
}

// One block of streams per entry of `blocks`, each packed as it stands.
QByteArray streamsInfo(const QList<QList<QByteArray>> &blocks, const Declared &declared)
{
    QByteArray out;
    out.append(kMainStreamsInfo);

    out.append(kPackInfo);
    putNumber(out, 0); // the packed data starts right after the signature header
    putNumber(out, quint64(blocks.size()));
    out.append(kSize);
    // A declared pack size is written for each block. Otherwise packed and unpacked size are the
    // same sum, because Copy stores the bytes as they are.
    for (const QList<QByteArray> &streams : blocks)
        putNumber(out, declared.packSize.value_or(totalSize(streams)));
    out.append(kEnd);

    out.append(kUnpackInfo);
    out.append(kFolder);
    // A declared count changes this number alone; the loop below still describes the real blocks,
    // so a reader that believes the count runs into the fields after them.
    putNumber(out, declared.blockCount.value_or(quint64(blocks.size())));
    out.append('\0'); // not external
    for (int block = 0; block < blocks.size(); ++block) {
        putNumber(out, 1); // one coder
        out.append(char(0x01)); // a one-byte coder id, simple coder, no properties
        out.append('\0'); // Copy
    }
    out.append(kCodersUnpackSize);
    for (const QList<QByteArray> &streams : blocks)
        putNumber(out, declared.blockUnpackSize.value_or(totalSize(streams)));
    out.append(kEnd);

    out.append(kSubStreamsInfo);
    out.append(kNumUnpackStream);
    for (const QList<QByteArray> &streams : blocks)
        putNumber(out, quint64(streams.size()));
    out.append(kSize);
    for (const QList<QByteArray> &streams : blocks) {
        // The last size of a block is left out, because the reader gets it by subtraction: for
        // streams of 6 and 300 bytes only 6 is written, and 306 - 6 gives the rest.
        for (int i = 0; i + 1 < streams.size(); ++i)
            putNumber(out, quint64(streams[i].size()));
    }
    out.append(kCrc);
    out.append(char(1)); // all defined
    // The blocks carry no checksum of their own, so each stream needs one here, even a lone or
    // zero-length one.
    for (const QList<QByteArray> &streams : blocks) {
        for (const QByteArray &stream : streams)
            putLittleEndian(out, crc32(stream));
    }
    out.append(kEnd);

    out.append(kEnd);
    return out;
}

// A directory never gets a stream, even if content is set; an empty file gets one only on request.
bool hasStream(const Entry &entry)
{
    return !entry.isDirectory && (!entry.content.isEmpty() || entry.zeroLengthStream);
}

QByteArray filesInfo(const QList<Entry> &entries, const Declared &declared)
{
    // emptyStream has a bit per entry, emptyFile only a bit per entry without a stream. A
    // directory, a file, an empty file and a file give 1010 (0xA0) and 01 (0x40).
    QList<bool> emptyStream;
    QList<bool> emptyFile;
    QByteArray names(1, '\0'); // not external
    for (const Entry &entry : entries) {
        const bool empty = !hasStream(entry);
        emptyStream << empty;
        if (empty)
            emptyFile << !entry.isDirectory;
        // Units are copied one by one without conversion, so a lone surrogate reaches the archive
        // unchanged. An empty name leaves just its terminator.
        for (const QChar unit : entry.name)
            putLittleEndian(names, quint16(unit.unicode()));
        putLittleEndian(names, quint16(0));
    }

    QByteArray out;
    out.append(kFilesInfo);
    putNumber(out, declared.fileCount.value_or(quint64(entries.size())));
    if (emptyStream.contains(true)) {
        putProperty(out, kEmptyStream, bitVector(emptyStream));
        putProperty(out, kEmptyFile, bitVector(emptyFile));
    }
    putProperty(out, kName, names);

    // Values are stored only for entries that have them, and the bit vector tells the reader whose
    // they are. If three of four entries have attributes, 12 bytes of values follow.
    QList<bool> hasAttributes;
    QByteArray attributes;
    QList<bool> hasTime;
    QByteArray times;
    for (const Entry &entry : entries) {
        hasAttributes << entry.attributes.has_value();
        if (entry.attributes)
            putLittleEndian(attributes, *entry.attributes);
        hasTime << entry.modificationTime.has_value();
        if (entry.modificationTime)
            putLittleEndian(times, *entry.modificationTime);
    }
    // Each: "not all defined", the bit vector, "not external", the values.
    if (hasAttributes.contains(true))
        putProperty(out, kWinAttributes, QByteArray(1, '\0') + bitVector(hasAttributes) + QByteArray(1, '\0') + attributes);
    if (hasTime.contains(true))
        putProperty(out, kMTime, QByteArray(1, '\0') + bitVector(hasTime) + QByteArray(1, '\0') + times);
    out.append(kEnd);
    return out;
}

} // namespace

QByteArray archive(const QList<Entry> &entries, const Declared &declared)
{
    QList<QList<QByteArray>> blocks;
    QByteArray packed;
    for (const Entry &entry : entries) {
        if (!hasStream(entry))
            continue;
        // Creates the blocks up to the one named. Packed bytes are joined in entry order but sizes
        // are listed in block order, so entries must come with ascending block numbers.
        while (quint32(blocks.size()) <= entry.block)
            blocks.append(QList<QByteArray>());
        blocks[int(entry.block)] << entry.content;
        packed += entry.content;
    }

    QByteArray header;
    header.append(kHeader);
    // An archive of nothing but directories and streamless empty files has no streams section at
    // all.
    if (!blocks.isEmpty())
        header.append(streamsInfo(blocks, declared));
    header.append(filesInfo(entries, declared));
    header.append(kEnd);

    // The checksums are nested: this part holds the header's CRC and is itself covered by the CRC
    // after the signature, so the header must be finished first.
    QByteArray startHeader;
    putLittleEndian(startHeader, quint64(packed.size())); // the header follows the packed data
    putLittleEndian(startHeader, quint64(header.size()));
    putLittleEndian(startHeader, crc32(header));

    // The explicit length keeps the zero byte and the one after it, where a plain C string would
    // end. 8 + 4 + 20 bytes make the 32 before the packed data.
    QByteArray out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    putLittleEndian(out, crc32(startHeader));
    return out + startHeader + packed + header;
}

} // namespace SevenZipWriter
