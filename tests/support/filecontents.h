#pragma once

// Whole files read and written in one call, and whole folders read, for tests.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

// Empty when the file cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folders above `path` as needed.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What a folder holds: every name below it, a link as itself ("link -> " its target), a folder as
// "dir", a file as its bytes.
inline QMap<QString, QByteArray> contentsOf(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QByteArray what = info.isSymLink() ? "link -> " + QFile::encodeName(info.symLinkTarget())
                                : info.isDir()   ? QByteArray("dir")
                                                 : readAll(path);
        contents.insert(QDir(folder).relativeFilePath(path), what);
    }
    return contents;
}
