#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where an exported data object's initial bytes lie in an executable file.
struct SymbolLocation {
    qint64 fileOffset = 0;
    qint64 size = 0;
};

struct SymbolLookup {
    std::optional<SymbolLocation> location;
    QString error; // why there is no location
};

// Finds a data symbol by name in an executable image, whatever its format. Formats that
// record no symbol sizes take `size`.
SymbolLookup locateDataSymbol(const QByteArray &image, const QByteArray &name, qint64 size);

// Why the image must not be changed at all, or empty where it may be.
QString refusalToStamp(const QByteArray &image);

// Brings what the format keeps about the whole file up to date after bytes in it changed.
void finishStampedImage(QByteArray &image);
