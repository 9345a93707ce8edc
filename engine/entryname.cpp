#include "entryname.h"

#include <QRegularExpression>

namespace EntryName {

bool staysInside(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    static const QRegularExpression drivePrefix(QStringLiteral("^[A-Za-z]:"));
    if (name.isEmpty() || drivePrefix.match(name).hasMatch())
        return false;
    const QStringList elements = name.split(separators);
    for (const QString &element : elements) {
        if (element.isEmpty() || element == QLatin1String(".") || element == QLatin1String(".."))
            return false;
    }
    return true;
}

QString manifestKey(const QString &name)
{
    QString key = name;
    return key.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace EntryName
