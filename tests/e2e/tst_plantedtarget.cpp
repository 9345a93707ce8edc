// The built installer run with "/VERYSILENT" into a folder someone else prepared first: links,
// special files and files where directories belong. Nothing outside the install directory may
// change, and nothing may hang. A link at a folder's level is another user's: one the installer's
// own identity made is the user's folder moved elsewhere, which the installer follows.

#include "builtpayload.h"
#include "isolatedinstaller.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kOutsideBytes = "bytes that belong to someone else\n";
constexpr uid_t kNobody = 65534;

bool isRegularFile(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

enum class Occupant { LinkToOutsideFile, LinkToOutsideDirectory, LinkToDevice, Fifo, RegularFile };

} // namespace

Q_DECLARE_METATYPE(Occupant)

class PlantedTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void plantedNamesAreReplaced_data();
    void plantedNamesAreReplaced();
};

void PlantedTargetTest::plantedNamesAreReplaced_data()
{
    QTest::addColumn<QString>("place"); // "install/…" or "work/…" (the start directory)
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("failure");

    QTest::newRow("link to an outside file at a file entry")
        << "install/config/settings.ini" << Occupant::LinkToOutsideFile << 0 << QString();
    QTest::newRow("another user's link to an outside directory at a directory entry")
        << "install/config" << Occupant::LinkToOutsideDirectory << 2 << "is a link another user made";
    QTest::newRow("another user's link to an outside directory above a file entry")
        << "install/resources" << Occupant::LinkToOutsideDirectory << 2 << "is a link another user made";
    QTest::newRow("link at user.ini") << "install/user.ini" << Occupant::LinkToOutsideFile << 0 << QString();
    QTest::newRow("link at MyAppName.txt") << "install/MyAppName.txt" << Occupant::LinkToOutsideFile << 0 << QString();
    QTest::newRow("link to a device at a file entry") << "install/说明.txt" << Occupant::LinkToDevice << 0 << QString();
    QTest::newRow("fifo at a file entry") << "install/locales/zh-CN.pak" << Occupant::Fifo << 0 << QString();
    QTest::newRow("link at the log in the start directory")
        << "work/VarnokInstaller.log" << Occupant::LinkToOutsideFile << 0 << QString();
    QTest::newRow("regular file where a directory must be")
        << "install/config" << Occupant::RegularFile << 2 << "资源文件(config)释放失败";
}

void PlantedTargetTest::plantedNamesAreReplaced()
{
    QFETCH(QString, place);
    QFETCH(Occupant, occupant);
    QFETCH(int, exitCode);
    QFETCH(QString, failure);

    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("install"));
    const QString outsideDir = sandbox.path(QStringLiteral("outside"));
    const QString victim = outsideDir + QStringLiteral("/settings.ini");
    QVERIFY(QDir().mkpath(outsideDir + QStringLiteral("/skins")));
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write(kOutsideBytes);
    victimFile.close();

    const QString planted = sandbox.path(place);
    QVERIFY(QDir().mkpath(QFileInfo(planted).path()));
    const QByteArray name = QFile::encodeName(planted);
    switch (occupant) {
    case Occupant::LinkToOutsideFile:
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), name.constData()), 0);
        break;
    case Occupant::LinkToOutsideDirectory:
        if (::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        QCOMPARE(::symlink(QFile::encodeName(outsideDir).constData(), name.constData()), 0);
        QCOMPARE(::lchown(name.constData(), kNobody, kNobody), 0);
        break;
    case Occupant::LinkToDevice:
        QCOMPARE(::symlink("/dev/null", name.constData()), 0);
        break;
    case Occupant::Fifo:
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        break;
    case Occupant::RegularFile:
        QVERIFY(victimFile.copy(planted));
        break;
    }

    const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + installDir}, QStringLiteral(VARNOK_INSTALLER_PATH), 60000);
    QVERIFY2(run.finished, "the installer hung");
    QCOMPARE(run.exitCode, exitCode);

    QCOMPARE(readAll(victim), kOutsideBytes);
    QCOMPARE(QDir(outsideDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             (QStringList{QStringLiteral("settings.ini"), QStringLiteral("skins")}));
    QVERIFY(QDir(outsideDir + QStringLiteral("/skins")).isEmpty());
    QVERIFY(isRegularFile(sandbox.logPath()));
    QVERIFY(!sandbox.logMessages().isEmpty());

    if (exitCode != 0) {
        QVERIFY2(!sandbox.logMessages().filter(failure).isEmpty(), qPrintable(sandbox.logMessages().join(QLatin1Char('\n'))));
        return;
    }
    const QJsonObject manifest = builtManifest();
    QVERIFY(!manifest.isEmpty());
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        const QString path = installDir + QLatin1Char('/') + onDisk(member.key());
        QVERIFY2(isRegularFile(path), qPrintable(path));
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(readAll(path), QCryptographicHash::Md5).toHex()),
                 member.value().toString());
    }
    for (const char *sideFile : {"user.ini", "MyAppName.txt"})
        QVERIFY(isRegularFile(installDir + QLatin1Char('/') + QLatin1String(sideFile)));
}

QTEST_GUILESS_MAIN(PlantedTargetTest)
#include "tst_plantedtarget.moc"
