#include "processes.h"

#include <QProcess>
#include <QStringList>

#include <windows.h>

namespace {

// Each command gets this long, and a command that overruns is not an error.
const int kCommandWaitMs = 30000;

// The command from System32 by its full path: started by name alone, Windows would look in
// the installer's own folder (a downloads folder) and the current directory first.
QString systemCommand(const wchar_t *name)
{
    wchar_t directory[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QString();
    return QString::fromWCharArray(directory, int(length)) + QLatin1Char('\\') + QString::fromWCharArray(name);
}

QByteArray runCommand(const wchar_t *name, const QStringList &arguments, int waitMs)
{
    const QString program = systemCommand(name);
    if (program.isEmpty())
        return QByteArray();
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(waitMs))
        return QByteArray();
    process.waitForFinished(waitMs);
    const QByteArray output = process.readAllStandardOutput();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    return output;
}

} // namespace

namespace Processes {

bool isRunning(const QString &imageName)
{
    if (imageName.isEmpty())
        return false;
    const QByteArray output = runCommand(L"tasklist.exe",
                                         {QStringLiteral("/NH"), QStringLiteral("/FI"),
                                          QStringLiteral("IMAGENAME eq ") + imageName},
                                         kCommandWaitMs);
    const int nul = output.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? output : output.left(nul));
    return text.indexOf(imageName, 0, Qt::CaseSensitive) >= 0;
}

// One "taskkill" and its wait: the caller looks again with "tasklist" after each pass, and
// waiting here as well would stretch a pass well past the time the caller allows for passes.
void endAll(const QString &imageName, int timeoutMs)
{
    if (imageName.isEmpty())
        return;
    runCommand(L"taskkill.exe", {QStringLiteral("/F"), QStringLiteral("/IM"), imageName}, timeoutMs);
}

} // namespace Processes
