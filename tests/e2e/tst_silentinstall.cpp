// The built installer run with "/VERYSILENT" in a sandbox: what lands on disk, in the registry
// stand-in and in the log, and the exit code that deployment tools read.

#include "builtpayload.h"
#include "isolatedinstaller.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kUninstallKey = QStringLiteral(
    "64/HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1");
const QString kOlderUninstallKey = QStringLiteral(
    "64/HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/BC3D821C-7EFA-41F8-B1C2-8A55DDFE5A68_is1");
const QString kChannelKey = QStringLiteral("HKEY_LOCAL_MACHINE/Software/VarNok_Acc");

QString registryValues(const IsolatedInstaller &sandbox, const QString &key)
{
    return QString::fromUtf8(readAll(sandbox.registryRoot() + QLatin1Char('/') + key + QStringLiteral("/values.reg")));
}

QStringList shortcutPaths(const IsolatedInstaller &sandbox)
{
    const QString name = QStringLiteral("/瓦诺加速器.lnk");
    return {sandbox.home() + QStringLiteral("/Desktop") + name,
            sandbox.path(QStringLiteral("data/applications")) + name,
            sandbox.path(QStringLiteral("data/Microsoft/Internet Explorer/Quick Launch")) + name};
}

// The records a silent run writes after the argument records, up to the launcher start.
QStringList installRecords(const QString &launcherRecord)
{
    return {QStringLiteral("静默安装开始"),     QStringLiteral("设置当前路径成功"), QStringLiteral("资源初始化完成"),
            QStringLiteral("资源卸载完成"),     QStringLiteral("文件提交完成"),     QStringLiteral("还原当前路径成功"),
            QStringLiteral("注册表设置完成"),
            QStringLiteral("快捷方式创建完成"), QStringLiteral("释放字体文件失败"), QStringLiteral("额外文件创建完成"),
            QStringLiteral("静默安装完成"),     launcherRecord};
}

// A copy of the installer whose embedded manifest holds a wrong digest for `manifestKey`:
// one digit of that member's line, which occurs once in the executable, is changed.
bool writeCopyWithWrongDigest(const QString &copyPath, const QString &manifestKey)
{
    QByteArray member;
    for (QByteArray line : readAll(kManifestPath).split('\n')) {
        line = line.trimmed();
        if (line.endsWith(','))
            line.chop(1);
        if (QJsonDocument::fromJson('{' + line + '}').object().contains(manifestKey))
            member = line;
    }
    QByteArray executable = readAll(QStringLiteral(VARNOK_INSTALLER_PATH));
    const int at = executable.indexOf(member);
    if (member.isEmpty() || at < 0 || executable.indexOf(member, at + 1) >= 0)
        return false;
    const int digitAt = at + member.size() - 2;
    executable[digitAt] = executable.at(digitAt) == '0' ? '1' : '0';
    QFile copy(copyPath);
    return copy.open(QIODevice::WriteOnly) && copy.write(executable) == executable.size()
           && copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner);
}

// Writes a copy of the installer whose embedded payload has one byte of its first block's packed
// data changed, as a download damaged in transit would have.
bool writeCopyWithDamagedPayload(const QString &copyPath)
{
    QByteArray executable = readAll(QStringLiteral(VARNOK_INSTALLER_PATH));
    const QByteArray payloadStart = readAll(kArchivePath).left(64);
    const int at = executable.indexOf(payloadStart);
    if (payloadStart.size() < 64 || at < 0 || executable.indexOf(payloadStart, at + 1) >= 0)
        return false;
    const int damagedAt = at + 32 + 64;
    executable[damagedAt] = char(executable.at(damagedAt) ^ 0x5A);
    QFile copy(copyPath);
    return copy.open(QIODevice::WriteOnly) && copy.write(executable) == executable.size()
           && copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner);
}

} // namespace

class SilentInstallTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsEverything();
    void directoryProblemsExitWithOne_data();
    void directoryProblemsExitWithOne();
    void relativeDirIsTakenFromStartDirectory();
    void secondRunRewritesEverything();
    void failedVerificationExitsWithTwo();
    void damagedPayloadLogsWhy();
    void restampedCopyInstallsItsChannel();
    void undeletableFontIsLogged();
    void olderUninstallEntryIsRemoved_data();
    void olderUninstallEntryIsRemoved();
};

void SilentInstallTest::initTestCase()
{
    QVERIFY2(builtManifest().size() >= 4, qPrintable(kManifestPath));
}

void SilentInstallTest::installsEverything()
{
    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("Programs/瓦诺 Acc"));
    const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/START", "/DIR=" + installDir + "/"});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);

    const QJsonObject manifest = builtManifest();
    quint64 installedBytes = 0;
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        const QByteArray bytes = readAll(installDir + QLatin1Char('/') + onDisk(member.key()));
        QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()),
                 member.value().toString());
        installedBytes += quint64(bytes.size());
    }

    const QStringList records = sandbox.logMessages();
    QCOMPARE(records.mid(records.size() - 12), installRecords(QStringLiteral("启动成功")));
    QTRY_COMPARE(readAll(installDir + QStringLiteral("/calls.log")), QByteArray("varnok_launcher.exe\t-installstart\n"));

    const QString expectedEntry = QStringLiteral(
        "\"NoRepair\"=dword:00000001\n"
        "\"NoModify\"=dword:00000001\n"
        "\"DisplayName\"=\"瓦诺加速器\"\n"
        "\"DisplayIcon\"=\"%1/varnok_launcher.exe,0\"\n"
        "\"DisplayVersion\"=\"%2\"\n"
        "\"InstallLocation\"=\"%1\"\n"
        "\"UninstallString\"=\"\\\"%1/Uninstall.exe\\\"\"\n"
        "\"Publisher\"=\"瓦诺（青木）网络技术有限公司\"\n"
        "\"EstimatedSize\"=dword:%3\n"
        "\"HelpLink\"=\"%4/\"\n")
        .arg(installDir, QStringLiteral(VARNOK_VERSION_TEXT), QStringLiteral("%1").arg(installedBytes / 1024, 8, 16, QLatin1Char('0')),
             QStringLiteral(VARNOK_SETTING_HOME_HOST));
    QCOMPARE(registryValues(sandbox, kUninstallKey), expectedEntry);
    const QString channelValue = QStringLiteral("\"src_channel\"=\"" VARNOK_SETTING_CHANNEL_CODE "\"\n");
    QCOMPARE(registryValues(sandbox, "32/" + kChannelKey), channelValue);
    QCOMPARE(registryValues(sandbox, "64/" + kChannelKey), channelValue);

    for (const QString &shortcut : shortcutPaths(sandbox))
        QCOMPARE(QFileInfo(shortcut).symLinkTarget(), installDir + QStringLiteral("/varnok_launcher.exe"));
    QCOMPARE(readAll(installDir + QStringLiteral("/user.ini")), QByteArray("[set]\nsrc_channel=" VARNOK_SETTING_CHANNEL_CODE));
    QCOMPARE(readAll(installDir + QStringLiteral("/MyAppName.txt")), QByteArray("VarnokInstaller"));
}

void SilentInstallTest::directoryProblemsExitWithOne_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("record");

    QTest::newRow("empty /DIR=") << QString() << "创建文件夹失败（）";
    QTest::newRow("below a regular file") << "<blocker>/install" << "创建文件夹失败（<blocker>/install）";
    QTest::newRow("a regular file itself") << "<blocker>" << "创建文件夹失败（<blocker>）";
    QTest::newRow("root directory") << "/" << "创建文件夹失败（/）";
    QTest::newRow("root written with ..") << "/tmp/.." << "创建文件夹失败（/tmp/..）";
}

void SilentInstallTest::directoryProblemsExitWithOne()
{
    QFETCH(QString, dir);
    QFETCH(QString, record);

    IsolatedInstaller sandbox;
    QFile blocker(sandbox.path(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dir.replace(QLatin1String("<blocker>"), blocker.fileName());
    record.replace(QLatin1String("<blocker>"), blocker.fileName());

    const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/START", "/DIR=" + dir});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(sandbox.logMessages().constLast(), record);
    QVERIFY(sandbox.logMessages().filter(QStringLiteral("静默安装")).isEmpty());
    QVERIFY(registryValues(sandbox, kUninstallKey).isEmpty());
    QVERIFY(QDir(sandbox.workDir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries) == QStringList{"VarnokInstaller.log"});
}

void SilentInstallTest::relativeDirIsTakenFromStartDirectory()
{
    IsolatedInstaller sandbox;
    const QString installDir = sandbox.workDir() + QStringLiteral("/apps/瓦诺");
    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=apps/瓦诺"}).exitCode, 0);
    QVERIFY(QFile::exists(installDir + QStringLiteral("/varnok_launcher.exe")));
    QVERIFY(registryValues(sandbox, kUninstallKey).contains(QStringLiteral("\"InstallLocation\"=\"%1\"\n").arg(installDir)));
    for (const QString &shortcut : shortcutPaths(sandbox)) {
        QCOMPARE(QFileInfo(shortcut).symLinkTarget(), installDir + QStringLiteral("/varnok_launcher.exe"));
        QVERIFY(QFileInfo(shortcut).exists());
    }
}

void SilentInstallTest::secondRunRewritesEverything()
{
    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("install"));
    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
    const QByteArray entry = registryValues(sandbox, kUninstallKey).toUtf8();

    const QString someFile = onDisk(builtManifest().keys().constLast());
    const QByteArray original = readAll(installDir + QLatin1Char('/') + someFile);
    QFile damaged(installDir + QLatin1Char('/') + someFile);
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("damaged");
    damaged.close();
    QFile userIni(installDir + QStringLiteral("/user.ini"));
    QVERIFY(userIni.open(QIODevice::WriteOnly | QIODevice::Truncate));
    userIni.close();

    const InstallerRun again = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + installDir});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(readAll(installDir + QLatin1Char('/') + someFile), original);
    QCOMPARE(readAll(installDir + QStringLiteral("/user.ini")), QByteArray("[set]\nsrc_channel=" VARNOK_SETTING_CHANNEL_CODE));
    QCOMPARE(registryValues(sandbox, kUninstallKey).toUtf8(), entry);
    for (const QString &shortcut : shortcutPaths(sandbox))
        QCOMPARE(QFileInfo(shortcut).symLinkTarget(), installDir + QStringLiteral("/varnok_launcher.exe"));
}

void SilentInstallTest::failedVerificationExitsWithTwo()
{
    IsolatedInstaller sandbox;
    const QString failingFile = extractedFiles().value(0);
    QVERIFY(!failingFile.isEmpty());
    const QString manifestKey = QString(failingFile).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString copy = sandbox.path(QStringLiteral("VarnokInstaller"));
    QVERIFY(writeCopyWithWrongDigest(copy, manifestKey));
    // Below levels the run has to make, which a failed fresh install takes away again.
    const QString installDir = sandbox.path(QStringLiteral("made/by/the/run"));
    const QString failure = QStringLiteral("资源文件(%1)md5不符:").arg(failingFile);

    // A fresh install: the first file fails, so there is not even a launcher to start.
    InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/START", "/DIR=" + installDir}, copy);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QStringList records = sandbox.logMessages();
    const QString notStarted = QStringLiteral("启动器未通过校验，未启动");
    QCOMPARE(records.mid(records.size() - 6), (QStringList{"静默安装开始", "设置当前路径成功", "资源初始化完成", failure,
                                                           "静默安装完成", notStarted}));
    QVERIFY(!QFileInfo::exists(sandbox.path(QStringLiteral("made"))));
    QVERIFY(QFileInfo::exists(sandbox.workDir()));
    QVERIFY(!QFile::exists(sandbox.registryRoot() + QStringLiteral("/32")));
    QVERIFY(!QFile::exists(sandbox.registryRoot() + QLatin1Char('/') + kUninstallKey));
    for (const QString &shortcut : shortcutPaths(sandbox))
        QVERIFY(!QFileInfo(shortcut).isSymLink());

    // Over an earlier installation the launcher is there, and "/START" starts it all the same.
    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
    QVERIFY(QFile::remove(sandbox.logPath()));
    run = sandbox.run({"/DEBUG", "/VERYSILENT", "/START", "/DIR=" + installDir}, copy);
    QCOMPARE(run.exitCode, 2);
    records = sandbox.logMessages();
    QCOMPARE(records.mid(records.size() - 3), (QStringList{failure, "静默安装完成", "启动成功"}));
    QTRY_COMPARE(readAll(installDir + QStringLiteral("/calls.log")), QByteArray("varnok_launcher.exe\t-installstart\n"));

    // A program put in the launcher's place after that is not the payload's: it is not run.
    const QString launcher = installDir + QStringLiteral("/varnok_launcher.exe");
    QVERIFY(QFile::remove(launcher));
    QFile planted(launcher);
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write("#!/bin/sh\necho planted >> \"$(dirname \"$0\")/calls.log\"\n");
    planted.close();
    QVERIFY(planted.setPermissions(planted.permissions() | QFileDevice::ExeOwner));
    QVERIFY(QFile::remove(sandbox.logPath()));
    run = sandbox.run({"/DEBUG", "/VERYSILENT", "/START", "/DIR=" + installDir}, copy);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(sandbox.logMessages().constLast(), notStarted);
    QTest::qWait(500);
    QCOMPARE(readAll(installDir + QStringLiteral("/calls.log")), QByteArray("varnok_launcher.exe\t-installstart\n"));
}

// The user's message names the file; the log line before it tells a support person that the
// download is damaged (not a full disk or a failing one).
void SilentInstallTest::damagedPayloadLogsWhy()
{
    IsolatedInstaller sandbox;
    const QString copy = sandbox.path(QStringLiteral("VarnokInstaller"));
    QVERIFY(writeCopyWithDamagedPayload(copy));
    const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + sandbox.path(QStringLiteral("install"))}, copy);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    const QStringList records = sandbox.logMessages();
    const QRegularExpression failure(QStringLiteral("^资源文件\\(.+\\)释放失败$"));
    const int failureAt = records.indexOf(failure);
    QVERIFY2(failureAt > 0, qPrintable(records.join(QLatin1Char('\n'))));
    const QString reason = records.at(failureAt - 1);
    QVERIFY2(reason.startsWith(QStringLiteral("原因：")) && reason.contains(QStringLiteral("安装包已损坏")), qPrintable(reason));
}

void SilentInstallTest::restampedCopyInstallsItsChannel()
{
    IsolatedInstaller sandbox;
    const QString copy = sandbox.path(QStringLiteral("VarnokInstaller_partner"));
    QVERIFY(QFile::copy(QStringLiteral(VARNOK_INSTALLER_PATH), copy));
    QProcess stamp;
    stamp.start(QStringLiteral(STAMP_CHANNEL_PATH), {copy, QStringLiteral("partner_0042")});
    QVERIFY(stamp.waitForFinished());
    QCOMPARE(stamp.exitCode(), 0);

    const QString installDir = sandbox.path(QStringLiteral("install"));
    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}, copy).exitCode, 0);
    QCOMPARE(readAll(installDir + QStringLiteral("/user.ini")), QByteArray("[set]\nsrc_channel=partner_0042"));
    QCOMPARE(readAll(installDir + QStringLiteral("/MyAppName.txt")), QByteArray("VarnokInstaller_partner"));
    for (const QString view : {"32/", "64/"})
        QCOMPARE(registryValues(sandbox, view + kChannelKey), QStringLiteral("\"src_channel\"=\"partner_0042\"\n"));
}

void SilentInstallTest::undeletableFontIsLogged()
{
    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(installDir));
    const QString font = installDir + QStringLiteral("/MiSans-Regular.ttf");
    QFile fontFile(font);
    QVERIFY(fontFile.open(QIODevice::WriteOnly));
    fontFile.write("an older font");
    fontFile.close();

    // Immutable: not even root can delete it, as a font in use on Windows.
    const int descriptor = ::open(QFile::encodeName(font).constData(), O_RDONLY);
    QVERIFY(descriptor >= 0);
    int flags = 0;
    const bool immutable = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0
                           && (flags |= FS_IMMUTABLE_FL, ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0);
    const auto release = [&] {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
        ::close(descriptor);
    };
    if (!immutable) {
        ::close(descriptor);
        QSKIP("this file system cannot make a file immutable");
    }

    const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + installDir});
    release();
    QCOMPARE(run.exitCode, 0);
    const QStringList records = sandbox.logMessages();
    QCOMPARE(records.mid(records.size() - 5),
             (QStringList{"注册表设置完成", "快捷方式创建完成", "删除原本字体文件失败", "额外文件创建完成", "静默安装完成"}));
    QCOMPARE(readAll(font), QByteArray("an older font"));
    QVERIFY(QFile::exists(installDir + QStringLiteral("/user.ini")));
}

void SilentInstallTest::olderUninstallEntryIsRemoved_data()
{
    QTest::addColumn<bool>("presentBefore");
    QTest::newRow("present before: gone after") << true;
    QTest::newRow("absent before: absent after") << false;
}

void SilentInstallTest::olderUninstallEntryIsRemoved()
{
    QFETCH(bool, presentBefore);

    IsolatedInstaller sandbox;
    const QString olderKey = sandbox.registryRoot() + QLatin1Char('/') + kOlderUninstallKey;
    if (presentBefore) {
        QVERIFY(QDir().mkpath(olderKey + QStringLiteral("/Subkey")));
        QFile values(olderKey + QStringLiteral("/values.reg"));
        QVERIFY(values.open(QIODevice::WriteOnly));
        values.write("\"DisplayName\"=\"瓦诺加速器\"\n");
    }
    QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + sandbox.path(QStringLiteral("install"))}).exitCode, 0);
    QVERIFY(!QFileInfo::exists(olderKey));
    QVERIFY(QFileInfo::exists(sandbox.registryRoot() + QLatin1Char('/') + kUninstallKey));
}

QTEST_GUILESS_MAIN(SilentInstallTest)
#include "tst_silentinstall.moc"
