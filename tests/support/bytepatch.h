#pragma once

// One byte of a file changed in place, for tests that damage an archive.

#include <QFile>
#include <QString>

// Replaces the byte at `offset` of the file `path` (counted from its end when negative) with
// what `replacement` makes of it. Returns the byte it replaced, 0 to 255, or -1 when the file
// has no byte there or cannot be rewritten.
template<typename Replacement>
int replaceByte(const QString &path, qint64 offset, Replacement replacement)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return -1;
    const qint64 at = offset < 0 ? file.size() + offset : offset;
    char byte = 0;
    if (at < 0 || !file.seek(at) || !file.getChar(&byte) || !file.seek(at) || !file.putChar(replacement(byte)))
        return -1;
    return int(quint8(byte));
}

// Damages the byte at `offset`, whatever it holds.
inline int flipByte(const QString &path, qint64 offset)
{
    return replaceByte(path, offset, [](char byte) { return char(byte ^ 0x5A); });
}
