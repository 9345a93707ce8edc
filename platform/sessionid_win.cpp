#include "sessionid.h"

#include "winexport_win.h"

#include <QDir>

namespace SessionId {

std::optional<quint32> current()
{
    using ProcessIdToSessionIdCall = BOOL(WINAPI *)(DWORD, DWORD *);
    static const auto call = systemExport<ProcessIdToSessionIdCall>(L"kernel32", "ProcessIdToSessionId");
    DWORD session = 0;
    if (!call || !call(GetCurrentProcessId(), &session))
        return std::nullopt;
    return quint32(session);
}

// The temporary folder is the user's own under the profile, which other users cannot enter;
// the server is a pipe in the session's own namespace.
std::optional<InstancePlaces> instancePlaces(const QString &name, QString *error)
{
    const QString temp = QDir(QDir::tempPath()).absolutePath();
    if (!QDir().mkpath(temp)) {
        *error = QStringLiteral("cannot create %1").arg(QDir::toNativeSeparators(temp));
        return std::nullopt;
    }
    return InstancePlaces{temp + QLatin1Char('/') + name + QStringLiteral("-lockfile"), name};
}

} // namespace SessionId
