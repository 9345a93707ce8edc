#include "occupants.h"

#include "filecontents.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

} // namespace

namespace Occupants {

bool canPlant(Occupant, const QString &, QString *)
{
    return true;
}

bool plant(const QString &path, Occupant occupant, const QString &outside)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray victim = QFile::encodeName(outside + QStringLiteral("/victim"));
    switch (occupant) {
    case Occupant::Nothing:
        return true;
    case Occupant::RegularFile:
        return writeFile(path, "earlier");
    case Occupant::ReadOnlyFile:
        return writeFile(path, "earlier") && ::chmod(name.constData(), 0444) == 0;
    case Occupant::Directory:
        return ::mkdir(name.constData(), 0755) == 0 && ::mkdir((name + "/inner").constData(), 0755) == 0;
    case Occupant::HardLinkToOutsideFile:
        return ::link(victim.constData(), name.constData()) == 0;
    case Occupant::HardLinkToReadOnlyOutsideFile:
        return ::chmod(victim.constData(), 0444) == 0 && ::link(victim.constData(), name.constData()) == 0;
    case Occupant::LinkToOutsideFile:
        return ::symlink(victim.constData(), name.constData()) == 0;
    case Occupant::LinkToOutsideDirectory:
        return ::symlink(QFile::encodeName(outside).constData(), name.constData()) == 0;
    case Occupant::DanglingLink:
        return ::symlink(QFile::encodeName(outside + QStringLiteral("/missing")).constData(), name.constData()) == 0;
    case Occupant::LinkToDevice:
        return ::symlink("/dev/null", name.constData()) == 0;
    case Occupant::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    }
    return false;
}

bool disown(const QString &path, QString *why)
{
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0) {
        *why = QStringLiteral("only root gives a file to another user");
        return false;
    }
    if (::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0)
        return true;
    *why = QStringLiteral("lchown failed");
    return false;
}

bool isRealFile(const QString &path)
{
    return S_ISREG(modeOf(path));
}

bool isRealDirectory(const QString &path)
{
    return S_ISDIR(modeOf(path));
}

// The change time is left out: it moves whenever a name of the file is added or removed.
QString metadataOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("<missing>");
    return QStringLiteral("mode %1, owner %2:%3, modified %4.%5")
        .arg(status.st_mode, 0, 8)
        .arg(status.st_uid)
        .arg(status.st_gid)
        .arg(qint64(status.st_mtim.tv_sec))
        .arg(qint64(status.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

bool removesReadOnlyNamesAlone(const QString &)
{
    return true;
}

} // namespace Occupants
