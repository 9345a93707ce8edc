#include "processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kProcRoot = QStringLiteral("/proc");
// How long an ended process may wait for its parent to collect it.
const int kZombieGraceMs = 200;

// The file name of the executable that `pid` runs, or an empty string for a process that has
// gone, is a zombie or belongs to another user.
QString imageOf(pid_t pid)
{
    const QByteArray processDir = QFile::encodeName(kProcRoot + QLatin1Char('/') + QString::number(pid));
    struct stat status {};
    if (::stat(processDir.constData(), &status) != 0 || status.st_uid != ::geteuid())
        return QString();
    QString target = QFile::symLinkTarget(QString::fromLocal8Bit(processDir) + QStringLiteral("/exe"));
    // A client whose file was replaced while it ran still runs.
    const QString deletedSuffix = QStringLiteral(" (deleted)");
    if (target.endsWith(deletedSuffix))
        target.chop(deletedSuffix.size());
    return QFileInfo(target).fileName();
}

// Whether `pid` has ended but its parent has not collected it yet.
bool isZombie(pid_t pid)
{
    QFile stat(kProcRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the name may hold spaces and parentheses, the state follows the last ")".
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 2, 1) == "Z";
}

QList<pid_t> processesRunning(const QString &imageName)
{
    QList<pid_t> found;
    if (imageName.isEmpty())
        return found;
    const QStringList entries = QDir(kProcRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (isPid && pid > 0 && pid != ::getpid() && imageOf(pid) == imageName)
            found << pid;
    }
    return found;
}

} // namespace

namespace Processes {

bool isRunning(const QString &imageName)
{
    return !processesRunning(imageName).isEmpty();
}

void endAll(const QString &imageName, int timeoutMs)
{
    QList<pid_t> ending = processesRunning(imageName);
    for (pid_t pid : qAsConst(ending))
        ::kill(pid, SIGKILL);

    // The signal is delivered at once, but the process lingers until the kernel has torn it
    // down, and then as a zombie until its parent collects it; a check made right after this
    // call must see the settled process table, as one made after the system's own command
    // would. A parent that never collects its child does not hold the call for long.
    const QDeadlineTimer deadline(timeoutMs);
    const QDeadlineTimer zombieDeadline(qMin(timeoutMs, kZombieGraceMs));
    const auto settled = [&](pid_t pid) {
        if (imageOf(pid) == imageName)
            return false;
        return !isZombie(pid) || zombieDeadline.hasExpired();
    };
    while (!ending.isEmpty() && !deadline.hasExpired()) {
        ending.erase(std::remove_if(ending.begin(), ending.end(), settled), ending.end());
        if (!ending.isEmpty())
            QThread::msleep(2);
    }
}

} // namespace Processes
