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

// Finds a data symbol by name in an executable image, whatever its format.
SymbolLookup locateDataSymbol(const QByteArray &image, const QByteArray &name);
