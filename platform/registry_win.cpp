#include "registry.h"
#include "systemerror_win.h"

#include <QSettings>

#include <windows.h>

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

// QSettings tells only whether the registry refused access or the data.
bool succeeded(const QSettings &settings, const QString &key, QString *error)
{
    if (settings.status() == QSettings::NoError)
        return true;
    if (error) {
        *error = QStringLiteral("%1: %2").arg(key, settings.status() == QSettings::AccessError ? QStringLiteral("access denied")
                                                                                              : QStringLiteral("format error"));
    }
    return false;
}

bool refusedKey(const QString &key, QString *error)
{
    if (error)
        *error = QStringLiteral("%1: not a key of HKEY_LOCAL_MACHINE with plain names").arg(key);
    return false;
}

bool writeValue(Registry::View view, const QString &key, const QString &name, const QVariant &value, QString *error)
{
    if (!isPlainKey(key) || !isPlainName(name))
        return refusedKey(key + QLatin1Char('\\') + name, error);
    QSettings settings(key, formatOf(view));
    settings.setValue(name, value);
    settings.sync();
    return succeeded(settings, key, error);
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

bool writeString(View view, const QString &key, const QString &name, const QString &value, QString *error)
{
    return writeValue(view, key, name, value, error);
}

bool writeDword(View view, const QString &key, const QString &name, quint32 value, QString *error)
{
    return writeValue(view, key, name, QVariant(value), error);
}

bool clearKey(View view, const QString &key, QString *error)
{
    if (!isPlainKey(key))
        return refusedKey(key, error);
    const int split = key.lastIndexOf(QLatin1Char('\\'));
    QSettings parent(key.left(split), formatOf(view));
    parent.remove(key.mid(split + 1));
    parent.sync();
    return succeeded(parent, key, error);
}

// RegFlushKey writes the key's changes to the hive on the disk before it returns, which the
// registry's lazy flusher would do only within seconds; it blocks the hive's other writers
// meanwhile. Windows 2000 and later.
bool flush(View view, const QString &key, QString *error)
{
    if (!isPlainKey(key))
        return refusedKey(key, error);
    const REGSAM viewFlag = view == View::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    const std::wstring subKey = key.mid(key.indexOf(QLatin1Char('\\')) + 1).toStdWString();
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | viewFlag, &opened);
    if (status == ERROR_SUCCESS) {
        status = RegFlushKey(opened);
        RegCloseKey(opened);
    }
    if (status == ERROR_SUCCESS)
        return true;
    SetLastError(DWORD(status));
    if (error)
        *error = QStringLiteral("%1: %2").arg(key, SystemError::lastErrorText());
    return false;
}

} // namespace Registry
