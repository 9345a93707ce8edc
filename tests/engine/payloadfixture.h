#pragma once

// Builds a payload for one test: a client tree, the 7z archive 7zz makes of it and the
// manifest of its files' MD5 digests.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every file below `treeDir`, by its relative "/" path.
inline QStringList filesBelow(const QString &treeDir)
{
    QStringList files;
    QDirIterator it(treeDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(treeDir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The files a finished install leaves: the payload's, plus the two side files registration writes.
inline QStringList withSideFiles(QStringList payloadFiles)
{
    payloadFiles << QStringLiteral("MyAppName.txt") << QStringLiteral("user.ini");
    payloadFiles.sort();
    return payloadFiles;
}

// The manifest of a tree: backslash keys, lower-case MD5 digests.
inline QJsonObject manifestOf(const QString &treeDir)
{
    QJsonObject manifest;
    for (const QString &file : filesBelow(treeDir))
        manifest.insert(QString(file).replace(QLatin1Char('/'), QLatin1Char('\\')), md5Hex(readAll(treeDir + QLatin1Char('/') + file)));
    return manifest;
}

inline bool writeManifest(const QString &path, const QJsonObject &manifest)
{
    return writeFile(path, QJsonDocument(manifest).toJson());
}
