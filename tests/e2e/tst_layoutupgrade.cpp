// The built installer, run with "/VERYSILENT" over an earlier version of another layout that the
// installer recorded: a file where the payload has a folder, a folder where it has a file, a
// file the payload drops, and one it drops that the user edited. The earlier version's files, as
// recorded, give way; the user's stay, and where one is in the payload's way the run fails,
// names it and leaves the folder as found.

#include "builtpayload.h"
#include "installrecord.h"
#include "installrecordname.h"
#include "isolatedinstaller.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

// The first payload file at the top.
QString topFile()
{
    for (const QString &file : extractedFiles()) {
        if (!file.contains(QLatin1Char('/')))
            return file;
    }
    return QString();
}

QStringList recordsIn(const QString &installDir)
{
    QStringList records;
    for (const QString &name : QDir(installDir).entryList(QDir::Files | QDir::Hidden)) {
        if (isInstallRecord(name))
            records << name;
    }
    return records;
}

} // namespace

class LayoutUpgradeTest : public QObject
{
    Q_OBJECT

private slots:
    void upgrade_data();
    void upgrade();
};

void LayoutUpgradeTest::upgrade_data()
{
    QTest::addColumn<QString>("usersFile");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the earlier version's files give way") << QString() << 0;
    QTest::newRow("the user's file where the payload has a folder") << payloadFolder() << 2;
    QTest::newRow("the user's file in a folder where the payload has a file") << topFile() + QStringLiteral("/inner/notes.txt") << 2;
}

void LayoutUpgradeTest::upgrade()
{
    QFETCH(QString, usersFile);
    QFETCH(int, exitCode);
    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("VarNok_Acc"));
    const QString folder = payloadFolder();
    const QString file = topFile();
    QVERIFY(!folder.isEmpty() && !file.isEmpty());

    // The earlier version as installed: the payload's other top files, its folder as a file, its
    // first top file as a folder, a plugin and a text file the payload does not have.
    QMap<QString, QByteArray> earlier{
        {folder, "a file where the payload has a folder"},
        {file + QStringLiteral("/inner/old.dll"), "in a folder where the payload has a file"},
        {QStringLiteral("plugins/old.dll"), "a plugin the payload drops"},
        {QStringLiteral("readme.txt"), "a text the payload drops"},
    };
    for (const QString &payloadFile : extractedFiles()) {
        if (!payloadFile.contains(QLatin1Char('/')) && payloadFile != file)
            earlier.insert(payloadFile, "earlier " + payloadFile.toUtf8());
    }
    InstallRecord::Record record;
    record.sequence = 1;
    for (auto planted = earlier.cbegin(); planted != earlier.cend(); ++planted) {
        QVERIFY(writeFile(installDir + QLatin1Char('/') + planted.key(), planted.value()));
        record.files.append({planted.key(), quint64(planted.value().size()), QCryptographicHash::hash(planted.value(), QCryptographicHash::Md5)});
    }
    QVERIFY(writeFile(installDir + QStringLiteral("/.~varnok-record"), InstallRecord::encoded(record)));
    QVERIFY(QFile::setPermissions(installDir + QStringLiteral("/.~varnok-record"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    // Since then, the user edited a file the payload drops, and in some rows put a file of their
    // own in the payload's way.
    QVERIFY(writeFile(installDir + QStringLiteral("/readme.txt"), "the user's notes"));
    if (!usersFile.isEmpty())
        QVERIFY(writeFile(installDir + QLatin1Char('/') + usersFile, "the user's own"));
    const QMap<QString, QByteArray> before = contentsOf(installDir);

    const InstallerRun installed = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + installDir});
    QVERIFY(installed.finished);
    QCOMPARE(installed.exitCode, exitCode);
    const QString log = sandbox.logMessages().join(QLatin1Char('\n'));
    if (exitCode != 0) {
        QCOMPARE(contentsOf(installDir), before);
        QVERIFY2(log.contains(usersFile + QStringLiteral(": the new version has a ")), qPrintable(log));
        return;
    }
    QVERIFY(payloadIsWhole(installDir));
    QVERIFY(QFileInfo(installDir + QLatin1Char('/') + folder).isDir());
    QVERIFY(QFileInfo(installDir + QLatin1Char('/') + file).isFile());
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/plugins/old.dll")));
    QCOMPARE(readAll(installDir + QStringLiteral("/readme.txt")), QByteArray("the user's notes"));
    QVERIFY2(log.contains(QStringLiteral("readme.txt: the new version drops it")), qPrintable(log));
    QCOMPARE(recordsIn(installDir).size(), 1);
    QCOMPARE(installersOwnNamesBelow(installDir), QStringList());

    // Installed again, the same version keeps the user's file and one record.
    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
    QVERIFY(payloadIsWhole(installDir));
    QCOMPARE(readAll(installDir + QStringLiteral("/readme.txt")), QByteArray("the user's notes"));
    QCOMPARE(recordsIn(installDir).size(), 1);
}

QTEST_GUILESS_MAIN(LayoutUpgradeTest)
#include "tst_layoutupgrade.moc"
