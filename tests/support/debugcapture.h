#pragma once

// Collects the text of every debug message sent while it lives, so a test can assert the
// exact debug lines a call wrote (and that it wrote no others). Not thread-safe: for
// messages sent on the test's own thread.

#include <QStringList>
#include <QtGlobal>

class DebugCapture
{
public:
    DebugCapture()
    {
        s_lines().clear();
        s_previous() = qInstallMessageHandler(&DebugCapture::collect);
    }
    ~DebugCapture() { qInstallMessageHandler(s_previous()); }
    Q_DISABLE_COPY(DebugCapture)

    QStringList lines() const { return s_lines(); }

private:
    static QStringList &s_lines()
    {
        static QStringList lines;
        return lines;
    }

    static QtMessageHandler &s_previous()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }

    // Warnings and worse still reach the test framework, which checks them.
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg)
            s_lines() << message;
        else if (s_previous())
            s_previous()(type, context, message);
    }
};
