#pragma once

// Writes small 7z archives byte by byte: every file stored (Copy coder) in one block or in
// the blocks its entries name, the header unencoded. 7zz refuses to store some names (empty, ".", "a//b", ...) and never
// declares sizes or counts that its data cannot back; this writer does both, with correct
// checksums, so the reader gets past its CRC checks to the values under test.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace SevenZipWriter {

struct Entry {
    QString name;
    QByteArray content;
    bool isDirectory = false;
    std::optional<quint32> attributes; // Windows attribute word, high half optionally a Unix mode
    std::optional<quint64> modificationTime; // FILETIME: 100 ns units since 1601-01-01 UTC
    // The solid block holding the file's bytes; the entries of a block follow those of the
    // blocks before it, and every block up to the last one named holds at least one stream.
    quint32 block = 0;
    // An empty file carried as a stream of no bytes in its block, as some other writers do,
    // rather than as a file without a stream.
    bool zeroLengthStream = false;
};

// Values declared in the header in place of the true ones.
struct Declared {
    std::optional<quint64> fileCount;
    std::optional<quint64> blockUnpackSize;
    std::optional<quint64> packSize;
    std::optional<quint64> blockCount;
};

QByteArray archive(const QList<Entry> &entries, const Declared &declared = {});

} // namespace SevenZipWriter
