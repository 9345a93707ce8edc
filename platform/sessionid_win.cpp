#include "sessionid.h"

#include <QDir>

#include <windows.h>

namespace {

using ProcessIdToSessionIdCall = BOOL(WINAPI *)(DWORD, DWORD *);

// Looked up by name once it is first needed, and kept once found.
ProcessIdToSessionIdCall processIdToSessionId()
{
    static ProcessIdToSessionIdCall found = nullptr;
    if (!found) {
        if (const HMODULE kernel32 = GetModuleHandleW(L"kernel32"))
            found = reinterpret_cast<ProcessIdToSessionIdCall>(
                reinterpret_cast<void *>(GetProcAddress(kernel32, "ProcessIdToSessionId")));
    }
    return found;
}

} // namespace

namespace SessionId {

std::optional<quint32> current()
{
    const ProcessIdToSessionIdCall call = processIdToSessionId();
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
