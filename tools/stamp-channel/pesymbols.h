#pragma once

#include "symbollocator.h"

bool isPeImage(const QByteArray &image);

// Whether the image has a certificate table (an Authenticode signature).
bool isSignedPe(const QByteArray &image);

// Finds an exported data symbol through the export directory. PE exports carry no size: the
// caller names the buffer's size, and it must lie within the file's bytes of its section.
SymbolLookup locatePeDataSymbol(const QByteArray &image, const QByteArray &name, qint64 size);

// Recomputes the optional header's CheckSum after bytes of the image changed, where the
// linker set one (a zero checksum stays zero).
void updatePeChecksum(QByteArray &image);
