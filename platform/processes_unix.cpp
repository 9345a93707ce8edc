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
    // down; a check made right after this call must not find it.
    const QDeadlineTimer deadline(timeoutMs);
    while (!ending.isEmpty() && !deadline.hasExpired()) {
        ending.erase(std::remove_if(ending.begin(), ending.end(),
                                    [&imageName](pid_t pid) { return imageOf(pid) != imageName; }),
                     ending.end());
        if (!ending.isEmpty())
            QThread::msleep(5);
    }
}

} // namespace Processes
