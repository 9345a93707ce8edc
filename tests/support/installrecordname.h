#pragma once

// The record an install keeps of its files stays with it, at the top of the install folder,
// under the name of one of its generations.

#include <QRegularExpression>
#include <QString>

inline bool isInstallRecord(const QString &relativePath)
{
    static const QRegularExpression name(QStringLiteral("^\\.~varnok-record[2-9]?$"));
    return name.match(relativePath).hasMatch();
}
