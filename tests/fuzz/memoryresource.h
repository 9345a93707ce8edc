#pragma once

// A resource bundle built in memory and mapped under a root such as "/res" for as long as the
// object lives: lets a fuzz target hand its input to code that reads a fixed ":/res/..." path
// through QFile, the way the installer reads its own bundle, without running rcc per input.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class MemoryResource
{
public:
    // `files`: paths below the root ("json/fileMd5.json") with their bytes, stored uncompressed.
    MemoryResource(const QString &root, const QList<QPair<QString, QByteArray>> &files);
    ~MemoryResource();
    Q_DISABLE_COPY(MemoryResource)

    bool isRegistered() const { return m_registered; }

private:
    QString m_root;
    QByteArray m_bundle;
    bool m_registered = false;
};
