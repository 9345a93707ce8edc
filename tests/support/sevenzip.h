#pragma once

// Makes test archives with the real 7zz, the way the release packs the payload.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace SevenZip {

// Runs 7zz with `arguments` in `workDir` and returns its output; `ok` tells whether it succeeded.
inline QByteArray run(const QString &workDir, const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("7zz"), arguments);
    *ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAll();
}

// Packs the entries `names` of `treeDir` (by default all its top-level entries) into the new
// archive `archivePath`.
inline bool create(const QString &treeDir, const QString &archivePath, const QStringList &options,
                   QStringList names = {})
{
    QFile::remove(archivePath);
    bool ok = false;
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-bso0"), QStringLiteral("-bsp0")};
    arguments << options << archivePath << QStringLiteral("--");
    if (names.isEmpty())
        names = QDir(treeDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    arguments << names;
    run(treeDir, arguments, &ok);
    return ok;
}

// `options` with every LZMA2 stream cut into independently decodable units of `unit` bytes, as
// the release packer cuts them into larger ones: each LZMA2 coder named gets the unit, and
// without a main coder named, LZMA2 in units becomes it.
inline QStringList withUnits(QStringList options, const QString &unit = QStringLiteral("64k"))
{
    const QRegularExpression lzma2(QStringLiteral("^-m\\d+=LZMA2"));
    bool mainCoderNamed = false;
    for (QString &option : options) {
        if (lzma2.match(option).hasMatch() && !option.contains(QLatin1String(":c=")))
            option += QStringLiteral(":c=") + unit;
        mainCoderNamed = mainCoderNamed || option.startsWith(QLatin1String("-m0="));
    }
    if (!mainCoderNamed)
        options << QStringLiteral("-m0=LZMA2:c=") + unit;
    return options;
}

// Where the units of the LZMA2 stream `packed` begin: the offsets of the chunks that reset the
// dictionary, read from the chunk headers.
inline QList<qint64> lzma2UnitStarts(const QByteArray &packed)
{
    QList<qint64> starts;
    qint64 at = 0;
    while (at < packed.size()) {
        const auto byte = [&](qint64 offset) { return int(quint8(packed.at(int(at + offset)))); };
        const int control = byte(0);
        if (control == 1 || control == 2) {
            if (control == 1)
                starts << at;
            at += 3 + (byte(1) << 8 | byte(2)) + 1;
        } else if (control >= 0x80) {
            if (control >= 0xE0)
                starts << at;
            at += (control >= 0xC0 ? 6 : 5) + (byte(3) << 8 | byte(4)) + 1;
        } else {
            break;
        }
    }
    return starts;
}

// `7zz l -slt`: the technical listing, to check what an archive really holds.
inline QString technicalListing(const QString &archivePath)
{
    bool ok = false;
    const QByteArray output = run(QDir::tempPath(), {QStringLiteral("l"), QStringLiteral("-slt"), archivePath}, &ok);
    return ok ? QString::fromUtf8(output) : QString();
}

} // namespace SevenZip
