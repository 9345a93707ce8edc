// A stand-in for a running installer: takes the same instance lock and serves the same socket
// as the real one, so tests can hold a first instance alive for as long as they need.
//
//   guardprobe instance <id> [minimised|hidden]
//       Prints "first" or "second". A first instance prints "message:<text>" for every message
//       and, given a window to raise in that state, "window:<visible>,<minimised>" after raising it;
//       it ends when its standard input closes. A second one delivers "raise_previous_window"
//       and prints "delivered:<true|false>".
//   guardprobe lock <file>
//       Reads one command a line, "<none|read|write> <block|try>", applies it to the file and
//       prints "locked <mode>", "refused <mode>" or "unlocked" ("failed" if unlocking fails).

#include "qtlockedfile.h"
#include "qtsingleapplication.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int runInstance(int argc, char **argv)
{
    QtSingleApplication app(QString::fromUtf8(argv[2]), argc, argv);
    if (app.otherInstanceRunning()) {
        say(QStringLiteral("second"));
        const bool delivered = app.sendMessage(QStringLiteral("raise_previous_window"));
        say(QStringLiteral("delivered:") + (delivered ? QStringLiteral("true") : QStringLiteral("false")));
        return 0;
    }

    QWidget window;
    if (argc > 3) {
        window.resize(200, 100);
        if (qstrcmp(argv[3], "minimised") == 0)
            window.showMinimized();
        app.setWindowToRaise(&window);
        QObject::connect(&app, &QtSingleApplication::messageReceived, &window, [&window] {
            // Queued: the raise runs in a later slot of the same signal.
            QTimer::singleShot(0, &window, [&window] {
                say(QStringLiteral("window:%1,%2").arg(window.isVisible()).arg(window.isMinimized()));
            });
        });
    }
    QObject::connect(&app, &QtSingleApplication::messageReceived,
                     [](const QString &message) { say(QStringLiteral("message:") + message); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    say(QStringLiteral("first"));
    return app.exec();
}

int runLock(const char *path)
{
    using QtLP_Private::QtLockedFile;
    QtLockedFile file(QString::fromLocal8Bit(path));
    file.open(QIODevice::ReadWrite);

    QTextStream input(stdin);
    QString command;
    while (input.readLineInto(&command)) {
        const QStringList words = command.split(QLatin1Char(' '));
        const QString mode = words.value(0);
        const bool block = words.value(1) == QLatin1String("block");
        if (mode == QLatin1String("none")) {
            say(file.lock(QtLockedFile::LockNone) ? QStringLiteral("unlocked") : QStringLiteral("failed"));
            continue;
        }
        const QtLockedFile::LockMode lockMode = mode == QLatin1String("read") ? QtLockedFile::LockRead : QtLockedFile::LockWrite;
        say((file.lock(lockMode, block) ? QStringLiteral("locked ") : QStringLiteral("refused ")) + mode);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "instance") == 0)
        return runInstance(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "lock") == 0)
        return runLock(argv[2]);
    std::fputs("usage: guardprobe instance <id> [minimised|hidden] | guardprobe lock <file>\n", stderr);
    return 2;
}
