#include "entryname.h"

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

} // namespace

namespace EntryName {

// Character by character on purpose: a regular expression matches nothing in a name that is
// not valid UTF-16 (a lone surrogate), which would let such a name through whole.
bool staysInside(const QString &name)
{
    if (name.isEmpty() || (name.size() >= 2 && isAsciiLetter(name.at(0)) && name.at(1) == QLatin1Char(':')))
        return false;
    int elementStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isSeparator(name.at(i)))
            continue;
        const QStringRef element = name.midRef(elementStart, i - elementStart);
        if (element.isEmpty() || element == QLatin1String(".") || element == QLatin1String(".."))
            return false;
        elementStart = i + 1;
    }
    return true;
}

QString manifestKey(const QString &name)
{
    QString key = name;
    return key.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace EntryName
