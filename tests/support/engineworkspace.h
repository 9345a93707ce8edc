#pragma once

// What the engine's tests build a payload with: a workspace holding a client tree, the 7z
// archive 7zz makes of it, the manifest of its files' MD5 digests and an install directory,
// and the helpers that fill and read them.

#include "filecontents.h"
#include "installrecordname.h"
#include "sevenzip.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVector>

#include <cstring>

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Every file below `treeDir`, by its relative "/" path, but for an install's record.
inline QStringList filesBelow(const QString &treeDir)
{
    QStringList files;
    QDirIterator it(treeDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir(treeDir).relativeFilePath(it.next());
        if (!isInstallRecord(file))
            files << file;
    }
    files.sort();
    return files;
}

// The files a finished install leaves but for its record: the payload's, plus the two side
// files registration writes.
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

// The same bytes for the same seed on every run.
inline QByteArray randomBytes(int size, quint32 seed)
{
    QVector<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    QByteArray bytes(size, Qt::Uninitialized);
    std::memcpy(bytes.data(), words.constData(), size_t(size));
    return bytes;
}

// Restores the test's current directory whatever a worker left behind.
class CurrentDirGuard
{
public:
    CurrentDirGuard() : m_path(QDir::currentPath()) {}
    ~CurrentDirGuard() { QDir::setCurrent(m_path); }
    CurrentDirGuard(const CurrentDirGuard &) = delete;
    CurrentDirGuard &operator=(const CurrentDirGuard &) = delete;
    QString path() const { return m_path; }

private:
    QString m_path;
};

// A client tree, its archive and manifest inside one temporary directory; `install` is the
// install directory, created empty.
struct Workspace {
    QTemporaryDir root;
    const QString tree = root.filePath(QStringLiteral("tree"));
    const QString archive = root.filePath(QStringLiteral("payload.7z"));
    const QString manifest = root.filePath(QStringLiteral("fileMd5.json"));
    const QString install = root.filePath(QStringLiteral("install"));

    Workspace() { QDir().mkpath(install); }

    bool pack(const QStringList &options) const { return SevenZip::create(tree, archive, options); }
    bool writeMatchingManifest() const { return writeManifest(manifest, manifestOf(tree)); }
};
