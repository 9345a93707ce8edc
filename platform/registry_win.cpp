#include "registry.h"

#include <QSettings>

namespace {

QSettings::Format formatOf(Registry::View view)
{
    return view == Registry::View::Bits32 ? QSettings::Registry32Format : QSettings::Registry64Format;
}

// QSettings takes "/" as a level separator too: such a key could reach another key than named.
bool isPlainKey(const QString &key)
{
    return key.startsWith(QLatin1String("HKEY_LOCAL_MACHINE\\")) && !key.contains(QLatin1Char('/'))
           && !key.contains(QLatin1String("\\\\")) && !key.endsWith(QLatin1Char('\\'));
}

bool isPlainName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool writeValue(Registry::View view, const QString &key, const QString &name, const QVariant &value)
{
    if (!isPlainKey(key) || !isPlainName(name))
        return false;
    QSettings settings(key, formatOf(view));
    settings.setValue(name, value);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace

namespace Registry {

std::optional<QString> readString(View view, const QString &key, const QString &name)
{
    if (!isPlainKey(key) || !isPlainName(name))
        return std::nullopt;
    const QSettings settings(key, formatOf(view));
    const QVariant value = settings.value(name);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

bool writeString(View view, const QString &key, const QString &name, const QString &value)
{
    return writeValue(view, key, name, value);
}

bool writeDword(View view, const QString &key, const QString &name, quint32 value)
{
    return writeValue(view, key, name, QVariant(value));
}

bool clearKey(View view, const QString &key)
{
    if (!isPlainKey(key))
        return false;
    const int split = key.lastIndexOf(QLatin1Char('\\'));
    QSettings parent(key.left(split), formatOf(view));
    parent.remove(key.mid(split + 1));
    parent.sync();
    return parent.status() == QSettings::NoError;
}

} // namespace Registry
