// The built installer run with "/VERYSILENT" on an ext4 volume whose power is cut (loopvolume.h):
// right after it reported success, the version it installed is whole on the disk (payload,
// side files, uninstall entry); cut while it stages the files or writes the side files, no real
// name holds bytes of neither version, and the next run installs the new version whole. The
// cuts between the renames of a commit are shown step by step in tst_installtransaction.

#include "blockedentry.h"
#include "builtpayload.h"
#include "earlierversion.h"
#include "isolatedinstaller.h"
#include "loopvolume.h"

#include <QDirIterator>
#include <QtTest>

namespace {

// With the earlier version's side file too.
bool plantEarlierInstall(const QString &installDir)
{
    return plantEarlierVersion(installDir) && writeFile(installDir + QStringLiteral("/user.ini"), "[set]\nsrc_channel=earlier");
}

// Every uninstall entry the registry stand-in holds below `root`.
QStringList uninstallEntries(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, {QStringLiteral("values.reg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray values = readAll(it.next());
        if (values.contains("\"UninstallString\"="))
            entries << QString::fromUtf8(values);
    }
    return entries;
}

enum class Cut { AfterSuccess, WhileHeld };

} // namespace

Q_DECLARE_METATYPE(Cut)

class PowerCutTest : public QObject
{
    Q_OBJECT

private slots:
    void powerCut_data();
    void powerCut();
};

void PowerCutTest::powerCut_data()
{
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<Cut>("cut");
    // The name whose open the installer is held in when the power goes.
    QTest::addColumn<QString>("heldOpen");
    const QStringList files = extractedFiles();
    QTest::newRow("right after a fresh install reported success") << false << Cut::AfterSuccess << QString();
    QTest::newRow("right after an upgrade reported success") << true << Cut::AfterSuccess << QString();
    QTest::newRow("upgrade, staging the first file") << true << Cut::WhileHeld << files.value(0) + QStringLiteral(".~varnok-new");
    QTest::newRow("upgrade, staging the last file")
        << true << Cut::WhileHeld << files.value(files.size() - 1) + QStringLiteral(".~varnok-new");
    QTest::newRow("upgrade, at the side files once the files have their names")
        << true << Cut::WhileHeld << QStringLiteral("user.ini.~varnok-new");
    QTest::newRow("fresh install, at the side files") << false << Cut::WhileHeld << QStringLiteral("user.ini.~varnok-new");
}

void PowerCutTest::powerCut()
{
    QFETCH(bool, upgrade);
    QFETCH(Cut, cut);
    QFETCH(QString, heldOpen);
    const QJsonObject manifest = builtManifest();

    IsolatedInstaller sandbox;
    LoopVolume volume;
    QString why;
    if (!volume.create(sandbox.path(QStringLiteral("disk")), 64, &why))
        QSKIP(qPrintable(QStringLiteral("no ext4 volume in a loop image here (it needs root and loop devices): ") + why));
    const QString installDir = volume.mountPoint() + QStringLiteral("/VarNok_Acc");
    // The registry stand-in on the same disk, so the cut takes it too.
    const QString registry = volume.mountPoint() + QStringLiteral("/registry");
    sandbox.setEnvironmentValue(QStringLiteral("VARNOK_REGISTRY_ROOT"), registry);
    if (upgrade) {
        QVERIFY(plantEarlierInstall(installDir));
        // The earlier version on the disk, as an installed one is.
        ::sync();
    }

    if (cut == Cut::AfterSuccess) {
        QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
        QVERIFY2(volume.cutPower(&why), qPrintable(why));
    } else {
        BlockedEntry blocked;
        QVERIFY2(blocked.create(installDir + QLatin1Char('/') + heldOpen), "fanotify needs CAP_SYS_ADMIN");
        QProcess installer;
        sandbox.start(installer, {"/VERYSILENT", "/DIR=" + installDir});
        QVERIFY(installer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(blocked.isOpenHere(), 60000);
        QVERIFY2(volume.cutPower(&why), qPrintable(why));
        installer.kill();
        blocked.release();
        QVERIFY(installer.waitForFinished());
    }
    QVERIFY2(volume.remount(&why), qPrintable(why));

    if (cut == Cut::AfterSuccess) {
        for (auto member = manifest.begin(); member != manifest.end(); ++member)
            QCOMPARE(md5Of(readAll(installDir + QLatin1Char('/') + onDisk(member.key()))), member.value().toString());
        QVERIFY(readAll(installDir + QStringLiteral("/user.ini")).startsWith("[set]\nsrc_channel=guanwang"));
        QVERIFY(!readAll(installDir + QStringLiteral("/MyAppName.txt")).isEmpty());
        QCOMPARE(uninstallEntries(registry).size(), 1);
        QCOMPARE(installersOwnNamesBelow(installDir), QStringList());
        return;
    }

    // Each real name holds one version whole, or is absent only where a journal can bring it back.
    const bool journalled = QFile::exists(installDir + QStringLiteral("/.~varnok-journal"));
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        const QString path = installDir + QLatin1Char('/') + onDisk(member.key());
        const QByteArray bytes = readAll(path);
        const bool whole = (upgrade && bytes == earlierBytes(member.key())) || md5Of(bytes) == member.value().toString();
        QVERIFY2(whole || (!QFileInfo::exists(path) && (journalled || !upgrade)),
                 qPrintable(QStringLiteral("%1: %2 bytes of neither version").arg(member.key()).arg(bytes.size())));
    }
    const QByteArray side = readAll(installDir + QStringLiteral("/user.ini"));
    QVERIFY2(side.isEmpty() ? !upgrade || journalled : side.startsWith("[set]\nsrc_channel="), side.constData());

    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
    for (auto member = manifest.begin(); member != manifest.end(); ++member)
        QCOMPARE(md5Of(readAll(installDir + QLatin1Char('/') + onDisk(member.key()))), member.value().toString());
    QVERIFY(readAll(installDir + QStringLiteral("/user.ini")).startsWith("[set]\nsrc_channel=guanwang"));
    // What a cut left of the staging that no journal on the disk names stays, under the
    // installer's temporary names only: never a set-aside earlier file, never a journal.
    for (const QString &own : installersOwnNamesBelow(installDir))
        QVERIFY2(own.contains(QLatin1String(".~varnok-new")), qPrintable(own));
}

QTEST_GUILESS_MAIN(PowerCutTest)
#include "tst_powercut.moc"
