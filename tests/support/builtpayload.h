#pragma once

// The payload the build packed into the installer under test, as the end-to-end tests read it.

#include "buildsettings.h"
#include "filecontents.h"
#include "installrecordname.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

inline const QString kManifestPath = QStringLiteral(VARNOK_BINARY_DIR "/app/payload_VarnokInstaller/fileMd5.json");
inline const QString kArchivePath = QStringLiteral(VARNOK_BINARY_DIR "/app/payload_VarnokInstaller/varnok_resource.7z");

inline QJsonObject builtManifest()
{
    return QJsonDocument::fromJson(readAll(kManifestPath)).object();
}

// A manifest key's file below an install directory.
inline QString onDisk(const QString &manifestKey)
{
    return QString(manifestKey).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

inline QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The names of the installer's own form that a finished run leaves nowhere (temporary,
// set-aside, journal) below a folder; the record of the install stays with it.
inline QStringList installersOwnNamesBelow(const QString &directory)
{
    QStringList own;
    QDirIterator it(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(QLatin1String(".~varnok-"), Qt::CaseInsensitive)
            && !isInstallRecord(QDir(directory).relativeFilePath(path))) {
            own << path;
        }
    }
    return own;
}

// The payload's files in the order the installer extracts them, as 7zz lists the archive.
inline QStringList extractedFiles()
{
    QProcess sevenZip;
    sevenZip.start(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), kArchivePath});
    sevenZip.waitForFinished();
    QStringList files;
    QString path;
    for (const QString &line : QString::fromUtf8(sevenZip.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Path = ")))
            path = line.mid(7);
        else if (line.startsWith(QLatin1String("Attributes = ")) && !line.mid(13).startsWith(QLatin1Char('D')))
            files << path;
    }
    return files;
}

// Every payload file is at its place with the manifest's MD5.
inline bool payloadIsWhole(const QString &installDir)
{
    const QJsonObject manifest = builtManifest();
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        if (md5Of(readAll(installDir + QLatin1Char('/') + onDisk(member.key()))) != member.value().toString())
            return false;
    }
    return true;
}

// The top folder of the first payload file that has one.
inline QString payloadFolder()
{
    for (const QString &file : extractedFiles()) {
        if (file.contains(QLatin1Char('/')))
            return file.section(QLatin1Char('/'), 0, 0);
    }
    return QString();
}
