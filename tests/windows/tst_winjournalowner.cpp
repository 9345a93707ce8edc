// A journal is followed only where its owner is one only the installer's identity could be
// (Administrators or SYSTEM). Wine keeps no owners and reports the process's user, so the rows
// that need another owner are told it through the file layer's seam, and one row shows what the
// volume itself reports there.

#include "filecontents.h"
#include "filesystemseams.h"
#include "installjournal.h"
#include "installtransaction.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

enum class Owner { Installers, AnotherUsers, AsTheVolumeSays };

bool g_installers = false;

bool ownerSaid(const QString &)
{
    return g_installers;
}

} // namespace

Q_DECLARE_METATYPE(Owner)

class WinJournalOwnerTest : public QObject
{
    Q_OBJECT

private slots:
    void journalFollowedOnlyWhereTheInstallersOwnerWroteIt_data()
    {
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<bool>("followed");
        QTest::newRow("Administrators or SYSTEM: followed") << Owner::Installers << true;
        QTest::newRow("another user: left alone") << Owner::AnotherUsers << false;
        QTest::newRow("Wine's owner, the process's user: left alone") << Owner::AsTheVolumeSays << false;
    }

    // The journal says the user's file was placed by an install: followed, it removes it.
    void journalFollowedOnlyWhereTheInstallersOwnerWroteIt()
    {
        QFETCH(Owner, owner);
        QFETCH(bool, followed);
        QTemporaryDir install;
        const QByteArray notes = "the user's notes";
        QVERIFY(writeFile(install.filePath(QStringLiteral("notes.txt")), notes));
        QVERIFY(writeFile(install.filePath(QStringLiteral(".~varnok-journal")),
                          InstallJournal::encoded(InstallJournal::rename(
                              QStringLiteral("notes.txt"), QStringLiteral("notes.txt.~varnok-new"), QString(),
                              quint64(notes.size()), QCryptographicHash::hash(notes, QCryptographicHash::Md5)))));
        g_installers = owner == Owner::Installers;
        std::unique_ptr<TestSeamSetting<bool(const QString &)>> told;
        if (owner != Owner::AsTheVolumeSays)
            told = std::make_unique<TestSeamSetting<bool(const QString &)>>(FileSystemSeams::ownerIsInstallers, ownerSaid);

        InstallTransaction transaction(install.path());
        QString error;
        QVERIFY2(transaction.recover(&error), qPrintable(error));
        QCOMPARE(QFile::exists(install.filePath(QStringLiteral("notes.txt"))), !followed);
        QCOMPARE(QFile::exists(install.filePath(QStringLiteral(".~varnok-journal"))), !followed);
        if (!followed)
            QVERIFY(transaction.leftOver().join(QLatin1Char('\n')).contains(QStringLiteral("not a journal only the installer")));

        // The install goes on beside what it left alone.
        QFile staged;
        QVERIFY2(transaction.stageFile(staged, QStringLiteral("a.txt"), QByteArray(), 0, &error), qPrintable(error));
        QCOMPARE(staged.write("a"), qint64(1));
        QVERIFY2(transaction.finishFile(staged, &error), qPrintable(error));
        QString failedPath;
        QVERIFY2(transaction.commit(&failedPath, &error), qPrintable(error));
        QCOMPARE(readAll(install.filePath(QStringLiteral("a.txt"))), QByteArray("a"));
    }
};

QTEST_GUILESS_MAIN(WinJournalOwnerTest)
#include "tst_winjournalowner.moc"
