#pragma once

// Entry names that would reach outside the install directory on Windows or here, each aimed
// at one target file: `target` is its name beside the install directory, `absoluteTarget` its
// absolute path. The first member is the row label, the name with the target written "x".

#include <QList>
#include <QPair>
#include <QString>

namespace HostileEntryNames {

inline QList<QPair<QString, QString>> aimedAt(const QString &target, const QString &absoluteTarget)
{
    return {
        {QStringLiteral("../x"), QStringLiteral("../") + target},
        {QStringLiteral("a/../../x"), QStringLiteral("a/../../") + target},
        {QStringLiteral("..\\x"), QStringLiteral("..\\") + target},
        {QStringLiteral("/x"), absoluteTarget},
        {QStringLiteral("\\x"), QStringLiteral("\\") + target},
        {QStringLiteral("C:\\x"), QStringLiteral("C:\\") + target},
        {QStringLiteral("C:x"), QStringLiteral("C:") + target},
        {QStringLiteral("\\\\srv\\sh\\x"), QStringLiteral("\\\\srv\\sh\\") + target},
        {QStringLiteral("empty name"), QString()},
        {QStringLiteral("."), QStringLiteral(".")},
        {QStringLiteral("a//b"), QStringLiteral("a//b")},
        // Not valid UTF-16: once let through whole, as if it had no separator.
        {QStringLiteral("a/../../x with a lone surrogate"), QStringLiteral("a/../../") + QChar(0xD865) + target},
    };
}

} // namespace HostileEntryNames
