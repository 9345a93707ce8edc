#include "sessionid.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A folder only this user can enter: a real directory, not a link, owned by this user, mode 0700.
bool isPrivateFolder(const QString &path, QString *error)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, systemError());
        return false;
    }
    if (!S_ISDIR(status.st_mode))
        *error = QStringLiteral("%1 is not a directory").arg(path);
    else if (status.st_uid != ::geteuid())
        *error = QStringLiteral("%1 belongs to user %2").arg(path).arg(status.st_uid);
    else if ((status.st_mode & 07777) != 0700)
        *error = QStringLiteral("%1 has mode %2, not 700").arg(path).arg(status.st_mode & 07777, 0, 8);
    else
        return true;
    return false;
}

// The login session's runtime folder, or else one of this user's own in the temporary folder.
std::optional<QString> privateFolder(QString *error)
{
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    QString runtimeError;
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, &runtimeError))
        return QDir::cleanPath(runtime);

    const QString temp = QDir(QDir::tempPath()).absolutePath();
    QDir().mkpath(temp);
    const QString folder = temp + QStringLiteral("/runtime-") + QString::number(::geteuid());
    const QByteArray encoded = QFile::encodeName(folder);
    // A folder this call made is this user's; chmod by name is safe in a sticky temporary folder.
    if (::mkdir(encoded.constData(), 0700) == 0)
        ::chmod(encoded.constData(), 0700);
    else if (errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(folder, systemError());
        return std::nullopt;
    }
    if (!isPrivateFolder(folder, error))
        return std::nullopt;
    return folder;
}

} // namespace

namespace SessionId {

// One installer per user: the user id stands in for the session.
std::optional<quint32> current()
{
    return static_cast<quint32>(::getuid());
}

std::optional<InstancePlaces> instancePlaces(const QString &name, QString *error)
{
    const std::optional<QString> folder = privateFolder(error);
    if (!folder)
        return std::nullopt;
    // Local sockets are files here: the server goes beside the lock, by its full path.
    const QString server = *folder + QLatin1Char('/') + name;
    return InstancePlaces{server + QStringLiteral("-lockfile"), server};
}

} // namespace SessionId
