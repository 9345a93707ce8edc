#pragma once

// Two versions of a client of different layouts, each installed through a transaction that keeps
// a record: the first has a file where the second has a folder, a folder two levels deep where
// the second has a file, and files the second drops.

#include "installtransaction.h"

#include <QFile>
#include <QMap>

using Files = QMap<QString, QByteArray>;
inline const Files kFirstLayout{
    {QStringLiteral("a.txt"), "a, first"},
    {QStringLiteral("tool"), "tool, a file in the first"},
    {QStringLiteral("plugins/old.dll"), "a plugin the second drops"},
    {QStringLiteral("edited.txt"), "a file the second drops, edited by the user"},
    {QStringLiteral("keep/x.txt"), "x, first"},
    {QStringLiteral("lib/a.dll"), "a library in a folder the second has as a file"},
    {QStringLiteral("lib/sub/b.dll"), "another, a level down"},
};
inline const Files kSecondLayout{
    {QStringLiteral("a.txt"), "a, second"},
    {QStringLiteral("tool/bin.exe"), "tool, a folder in the second"},
    {QStringLiteral("keep/x.txt"), "x, second"},
    {QStringLiteral("lib"), "lib, a file in the second"},
};

inline bool installLayout(const QString &install, const Files &files, QString *error)
{
    InstallTransaction transaction(install);
    if (!transaction.recover(error) || !transaction.readRecord(error))
        return false;
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        QFile staged;
        if (!transaction.stageFile(staged, file.key(), QByteArray(), quint64(file.value().size()), error))
            return false;
        if (staged.write(file.value()) != file.value().size()) {
            *error = staged.errorString();
            return false;
        }
        if (!transaction.finishFile(staged, error))
            return false;
    }
    QString failedPath;
    return transaction.commit(&failedPath, error);
}
