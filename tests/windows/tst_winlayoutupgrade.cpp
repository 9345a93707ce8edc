// An upgrade to a version of another layout on the Windows file layer: a file gives way to a
// folder, a folder (listed first) goes aside whole for a file, the files the new version drops
// go and one the user edited stays, as does one another program holds open without sharing
// deletion; a file of the user's in the way fails the run and changes nothing. Wine keeps no owners, so the installer's owner is told through the file layer's seam;
// one row shows what the volume reports there: no record is kept, and the upgrade goes as one
// before records did.

#include "filecontents.h"
#include "filesystemseams.h"
#include "installrecordname.h"
#include "twolayouts.h"
#include "winapi_win.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>


namespace {

bool installersOwner(const QString &)
{
    return true;
}

} // namespace

class WinLayoutUpgradeTest : public QObject
{
    Q_OBJECT

private slots:
    void upgrade_data()
    {
        QTest::addColumn<bool>("ownerTold");
        QTest::addColumn<QString>("usersFile");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("droppedFileHeld");
        QTest::newRow("the earlier version's files give way") << true << QString() << QString() << false;
        QTest::newRow("a dropped file held open by another program stays") << true << QString() << QString() << true;
        QTest::newRow("the user's file in the folder that gives way")
            << true << QStringLiteral("lib/sub/notes.txt") << QStringLiteral("lib/sub/notes.txt:") << false;
        QTest::newRow("Wine's owner: no record, the file in the way fails as before")
            << false << QString() << QStringLiteral("tool") << false;
    }

    void upgrade()
    {
        QFETCH(bool, ownerTold);
        QFETCH(QString, usersFile);
        QFETCH(QString, named);
        QFETCH(bool, droppedFileHeld);
        std::unique_ptr<TestSeamSetting<bool(const QString &)>> told;
        if (ownerTold)
            told = std::make_unique<TestSeamSetting<bool(const QString &)>>(FileSystemSeams::ownerIsInstallers, installersOwner);
        QTemporaryDir install;
        QString error;
        QVERIFY2(installLayout(install.path(), kFirstLayout, &error), qPrintable(error));
        QVERIFY(writeFile(install.filePath(QStringLiteral("edited.txt")), "edited by the user"));
        if (!usersFile.isEmpty())
            QVERIFY(writeFile(install.filePath(usersFile), "the user's own"));
        const QMap<QString, QByteArray> found = contentsOf(install.path());
        const QString dropped = QStringLiteral("plugins/old.dll");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (droppedFileHeld) {
            holder = CreateFileW(native(install.filePath(dropped)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            QVERIFY(holder != INVALID_HANDLE_VALUE);
        }
        const auto letGo = qScopeGuard([holder] {
            if (holder != INVALID_HANDLE_VALUE)
                CloseHandle(holder);
        });

        if (!named.isEmpty()) {
            QVERIFY(!installLayout(install.path(), kSecondLayout, &error));
            QVERIFY2(error.contains(named), qPrintable(error));
            QCOMPARE(contentsOf(install.path()), found);
            return;
        }
        QVERIFY2(installLayout(install.path(), kSecondLayout, &error), qPrintable(error));
        QMap<QString, QByteArray> expected = found;
        for (const QString &gone : {QStringLiteral("lib/a.dll"), QStringLiteral("lib/sub"), QStringLiteral("lib/sub/b.dll")})
            expected.remove(gone);
        if (!droppedFileHeld)
            expected.remove(dropped);
        expected.insert(QStringLiteral("tool"), "dir");
        for (auto file = kSecondLayout.cbegin(); file != kSecondLayout.cend(); ++file)
            expected.insert(file.key(), file.value());
        QMap<QString, QByteArray> upgraded = contentsOf(install.path());
        QStringList records;
        for (const QString &name : upgraded.keys()) {
            if (isInstallRecord(name))
                records << name;
        }
        QCOMPARE(records.size(), 1);
        upgraded.remove(records.first());
        expected.remove(QStringLiteral(".~varnok-record"));
        QCOMPARE(upgraded, expected);
    }
};

QTEST_GUILESS_MAIN(WinLayoutUpgradeTest)
#include "tst_winlayoutupgrade.moc"
