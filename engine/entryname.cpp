#include "entryname.h"

namespace EntryName {

QString manifestKey(const QString &name)
{
    QString key = name;
    return key.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace EntryName
