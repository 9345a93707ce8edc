// The order that lets an install outlive a power cut, seen through the file layer's seams where
// no power can be cut: every staged file's data, the install's record and the journal's plan on
// the disk before the first rename, every renamed folder flushed before the journal says the
// commit is done, and the journal's removal flushed before commit() returns. Built for Linux and
// for Windows (run there under Wine, in both prefixes).

#include "filecontents.h"
#include "filesystemseams.h"
#include "installtransaction.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the file layer did, in order: "name <path>" where it made, renamed or removed a name,
// "flush file", "flush volume" or "flush folder <path>" where a flush returned.
QStringList g_events;

void nameSeen(const QString &relativePath)
{
    g_events << QStringLiteral("name ") + relativePath;
}

void flushSeen(FileSystemSeams::Flush flush, const QString &relativePath)
{
    switch (flush) {
    case FileSystemSeams::Flush::File:
        g_events << QStringLiteral("flush file");
        break;
    case FileSystemSeams::Flush::Volume:
        g_events << QStringLiteral("flush volume");
        break;
    case FileSystemSeams::Flush::Directory:
        g_events << QStringLiteral("flush folder ") + relativePath;
        break;
    }
}

const QMap<QString, QByteArray> kNewFiles{
    {QStringLiteral("a.txt"), "a, new"},
    {QStringLiteral("sub/b.txt"), "b, new"},
    {QStringLiteral("sub/c.txt"), "c, new"},
};

} // namespace

class DurableOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void commitFlushesEachStepBeforeTheNextReliesOnIt()
    {
        QTemporaryDir install;
        QVERIFY(writeFile(install.filePath(QStringLiteral("a.txt")), "a, earlier"));
        QVERIFY(writeFile(install.filePath(QStringLiteral("sub/b.txt")), "b, earlier"));
        g_events.clear();
        {
            const TestSeamSetting<void(const QString &)> names(FileSystemSeams::levelsHeld, nameSeen);
            const TestSeamSetting<void(FileSystemSeams::Flush, const QString &)> flushes(FileSystemSeams::flushed, flushSeen);
            InstallTransaction transaction(install.path());
            QString error;
            QVERIFY2(transaction.readRecord(&error), qPrintable(error));
            for (auto file = kNewFiles.cbegin(); file != kNewFiles.cend(); ++file) {
                QFile staged;
                QVERIFY2(transaction.stageFile(staged, file.key(), QByteArray(), 0, &error), qPrintable(error));
                QCOMPARE(staged.write(file.value()), qint64(file.value().size()));
                QVERIFY2(transaction.finishFile(staged, &error), qPrintable(error));
            }
            QString failedPath;
            QVERIFY2(transaction.commit(&failedPath, &error), qPrintable(error));
        }
        for (auto file = kNewFiles.cbegin(); file != kNewFiles.cend(); ++file)
            QCOMPARE(readAll(install.filePath(file.key())), file.value());
        const QString log = QStringLiteral("\n") + g_events.join(QLatin1Char('\n'));

        // The first rename: the first name seen that is no temporary being made (the earlier
        // a.txt set aside), and the last: the temporary of the last file seen a second time.
        int firstRename = -1;
        int lastRename = -1;
        QSet<QString> seen;
        for (int at = 0; at < g_events.size(); ++at) {
            const QString &event = g_events.at(at);
            if (!event.startsWith(QLatin1String("name ")))
                continue;
            const bool again = seen.contains(event);
            seen.insert(event);
            const bool temporary = event.contains(QLatin1String(".~varnok-new"));
            if ((temporary && again) || (!temporary && !event.contains(QLatin1String(".~varnok-")))) {
                if (firstRename < 0)
                    firstRename = at;
                lastRename = at;
            }
        }
        QVERIFY2(firstRename > 0 && lastRename >= firstRename, qPrintable(log));

        // Before the first rename: the staged files' data and the record's, each on its own where
        // the system offers nothing for the whole volume, and then the journal's plan.
        const QStringList before = g_events.mid(0, firstRename);
        QVERIFY2(before.contains(QStringLiteral("flush volume")) || before.count(QStringLiteral("flush file")) > kNewFiles.size(),
                 qPrintable(log));
        QVERIFY2(before.last() == QStringLiteral("flush file"), qPrintable(log));
        const int lastStagedFlush = before.lastIndexOf(QStringLiteral("flush volume")) >= 0
                                        ? before.lastIndexOf(QStringLiteral("flush volume"))
                                        : before.lastIndexOf(QStringLiteral("flush file"), before.size() - 2);
        int lastMade = -1;
        for (int at = 0; at < before.size(); ++at) {
            // The record is kept only where the next run could trust it (not under Wine, which
            // keeps no owners): one it made and removed again is seen twice.
            const QString &event = before.at(at);
            const bool recordKept = event == QLatin1String("name .~varnok-record") && before.count(event) == 1;
            if (event.startsWith(QLatin1String("name ")) && (event.endsWith(QLatin1String(".~varnok-new")) || recordKept))
                lastMade = at;
        }
        QVERIFY2(lastMade >= 0 && lastStagedFlush > lastMade, qPrintable(log));

        // After the last rename: both renamed folders flushed, then the journal's word that the
        // commit is done, and last the journal's removal, flushed.
        const QStringList after = g_events.mid(lastRename + 1);
        const int topFlushed = after.indexOf(QStringLiteral("flush folder "));
        const int subFlushed = after.indexOf(QStringLiteral("flush folder sub"));
        const int committed = after.indexOf(QStringLiteral("flush file"));
        const int journalRemoved = after.indexOf(QStringLiteral("name .~varnok-journal"));
        QVERIFY2(topFlushed >= 0 && subFlushed >= 0 && committed > qMax(topFlushed, subFlushed), qPrintable(log));
        QVERIFY2(journalRemoved > committed, qPrintable(log));
        QVERIFY2(after.last() == QStringLiteral("flush folder "), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(DurableOrderTest)
#include "tst_durableorder.moc"
