// An upgrade to a version of another layout on the Windows file layer: a file gives way to a
// folder, a folder (listed first) goes aside whole for a file, the files the new version drops
// go and one the user edited stays; a file of the user's in the way fails the run and changes
// nothing. Wine keeps no owners, so the installer's owner is told through the file layer's seam;
// one row shows what the volume reports there: no record is kept, and the upgrade goes as one
// before records did.

#include "filecontents.h"
#include "filesystemseams.h"
#include "installrecordname.h"
#include "twolayouts.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

bool installersOwner(const QString &)
{
    return true;
}

// What lies at each name below a folder: "dir" or the file's bytes.
QMap<QString, QByteArray> contentsOf(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(folder).relativeFilePath(path), it.fileInfo().isDir() ? QByteArray("dir") : readAll(path));
    }
    return contents;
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
        QTest::newRow("the earlier version's files give way") << true << QString() << QString();
        QTest::newRow("the user's file in the folder that gives way")
            << true << QStringLiteral("lib/sub/notes.txt") << QStringLiteral("lib/sub/notes.txt:");
        QTest::newRow("Wine's owner: no record, the file in the way fails as before") << false << QString() << QStringLiteral("tool");
    }

    void upgrade()
    {
        QFETCH(bool, ownerTold);
        QFETCH(QString, usersFile);
        QFETCH(QString, named);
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

        if (!named.isEmpty()) {
            QVERIFY(!installLayout(install.path(), kSecondLayout, &error));
            QVERIFY2(error.contains(named), qPrintable(error));
            QCOMPARE(contentsOf(install.path()), found);
            return;
        }
        QVERIFY2(installLayout(install.path(), kSecondLayout, &error), qPrintable(error));
        QMap<QString, QByteArray> expected = found;
        for (const QString &gone : {QStringLiteral("plugins/old.dll"), QStringLiteral("lib/a.dll"), QStringLiteral("lib/sub"),
                                    QStringLiteral("lib/sub/b.dll")}) {
            expected.remove(gone);
        }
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
