// The built installer run with "/VERYSILENT" where things go wrong: a disk that fills up at
// points of the payload or at the side files (a tmpfs of the row's size), a registry on a full
// file system, a file that cannot be replaced, a kill. Each row: the exit code, the record that
// says why, and the folder: no file half written under its name, the earlier version byte for
// byte after a failed upgrade, nothing of the installer's own left after the next run.

#include "blockedentry.h"
#include "builtpayload.h"
#include "earlierversion.h"
#include "isolatedinstaller.h"

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

constexpr qint64 kPage = 4096;
const QString kNoSpace = QStringLiteral("No space left on device");

// The pages a tmpfs gives the payload's files, as installed in `installDir`.
qint64 payloadPagesIn(const QString &installDir)
{
    qint64 pages = 0;
    const QJsonObject manifest = builtManifest();
    for (auto member = manifest.begin(); member != manifest.end(); ++member)
        pages += (QFileInfo(installDir + QLatin1Char('/') + onDisk(member.key())).size() + kPage - 1) / kPage;
    return pages;
}

// A tmpfs of `pages` pages at `path`, unmounted with the object.
class Tmpfs
{
public:
    Tmpfs(const QString &path, qint64 pages)
        : m_path(QFile::encodeName(path))
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(pages * kPage) + ",mode=0755";
        if (::mount("tmpfs", m_path.constData(), "tmpfs", 0, options.constData()) == 0)
            m_mounted = true;
        else
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~Tmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

enum class Folder { Empty, Earlier, NewWhole };

// Fills what a row's tmpfs leaves after the earlier version, if any, to `freePages`.
bool fillTo(const QString &mountPoint, qint64 freePages)
{
    QFile filler(mountPoint + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    while (filler.write(QByteArray(kPage, 'f')) == kPage) {
    }
    filler.close();
    return filler.resize(filler.size() - freePages * kPage);
}

} // namespace

Q_DECLARE_METATYPE(Folder)

class InstallFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();
    void killedUpgradeIsUndoneByTheNextRun_data();
    void killedUpgradeIsUndoneByTheNextRun();

private:
    qint64 m_payloadPages = 0;
};

void InstallFaultsTest::initTestCase()
{
    IsolatedInstaller reference;
    const QString installDir = reference.path(QStringLiteral("install"));
    QCOMPARE(reference.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
    m_payloadPages = payloadPagesIn(installDir);
    QVERIFY(m_payloadPages >= 4);
}

void InstallFaultsTest::faults_data()
{
    QTest::addColumn<bool>("upgrade");
    // Pages left free for the install: a share of the payload's pages and those of the
    // installer's own files (the journal and the record: 2); a share of -1 for no limit.
    QTest::addColumn<double>("payloadShareFree");
    QTest::addColumn<int>("ownPagesFree");
    QTest::addColumn<bool>("registryFull");
    QTest::addColumn<QString>("folderInTheWay");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<Folder>("folder");

    const QString writeFailed = QStringLiteral("释放后的文件(");
    QTest::newRow("disk full a quarter into the payload")
        << false << 0.25 << 2 << false << QString() << 2 << writeFailed << kNoSpace << Folder::Empty;
    QTest::newRow("disk full halfway through the payload")
        << false << 0.5 << 2 << false << QString() << 2 << writeFailed << kNoSpace << Folder::Empty;
    QTest::newRow("disk full three quarters into the payload")
        << false << 0.75 << 2 << false << QString() << 2 << writeFailed << kNoSpace << Folder::Empty;
    QTest::newRow("disk full at the record")
        << false << 1.0 << 1 << false << QString() << 2 << QStringLiteral("释放后的文件(.~varnok-record)创建失败: ") << kNoSpace
        << Folder::Empty;
    QTest::newRow("disk full at the side files")
        << false << 1.0 << 2 << false << QString() << 2 << QStringLiteral("额外文件创建失败: ") << kNoSpace << Folder::NewWhole;
    QTest::newRow("registry on a full file system")
        << false << -1.0 << 2 << true << QString() << 2 << QStringLiteral("注册表设置失败: ") << kNoSpace << Folder::NewWhole;
    QTest::newRow("upgrade starved of space")
        << true << 0.5 << 2 << false << QString() << 2 << writeFailed << kNoSpace << Folder::Earlier;
    QTest::newRow("upgrade where one file cannot be replaced")
        << true << -1.0 << 2 << false << QStringLiteral("说明.txt") << 2 << QStringLiteral("释放后的文件(说明.txt)创建失败: ")
        << QStringLiteral("a directory is in the way") << Folder::Earlier;
}

void InstallFaultsTest::faults()
{
    QFETCH(bool, upgrade);
    QFETCH(double, payloadShareFree);
    QFETCH(int, ownPagesFree);
    QFETCH(bool, registryFull);
    QFETCH(QString, folderInTheWay);
    QFETCH(int, exitCode);
    QFETCH(QString, record);
    QFETCH(QString, cause);
    QFETCH(Folder, folder);

    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("install"));
    const QString earlierSide = QStringLiteral("earlier channel");
    std::unique_ptr<Tmpfs> installVolume;
    if (payloadShareFree >= 0) {
        // The earlier version takes a page a file; the journal one more.
        const qint64 earlierPages = upgrade ? builtManifest().size() + 1 : 0;
        const qint64 freePages = qint64(m_payloadPages * payloadShareFree) + ownPagesFree;
        installVolume = std::make_unique<Tmpfs>(installDir, earlierPages + freePages + 64);
        if (!installVolume->isMounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here (it needs CAP_SYS_ADMIN): ") + installVolume->error()));
    }
    if (upgrade) {
        QVERIFY(plantEarlierVersion(installDir));
        QVERIFY(writeFile(installDir + QStringLiteral("/user.ini"), earlierSide.toUtf8()));
    }
    if (!folderInTheWay.isEmpty()) {
        QVERIFY(QFile::remove(installDir + QLatin1Char('/') + folderInTheWay));
        QVERIFY(writeFile(installDir + QLatin1Char('/') + folderInTheWay + QStringLiteral("/inside"), "inside"));
    }
    if (installVolume)
        QVERIFY(fillTo(installDir, qint64(m_payloadPages * payloadShareFree) + ownPagesFree));
    std::unique_ptr<Tmpfs> registryVolume;
    if (registryFull) {
        registryVolume = std::make_unique<Tmpfs>(sandbox.registryRoot(), 16);
        if (!registryVolume->isMounted())
            QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here (it needs CAP_SYS_ADMIN): ") + registryVolume->error()));
        // A page for the registry's lock file, none for its values.
        QVERIFY(fillTo(sandbox.registryRoot(), 1));
    }
    const QMap<QString, QByteArray> before = contentsOf(installDir);

    const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + installDir});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const QStringList records = sandbox.logMessages();
    QCOMPARE(records.last(), QStringLiteral("静默安装完成"));
    const QStringList failures = records.filter(record);
    QVERIFY2(failures.size() == 1 && failures.first().contains(cause), qPrintable(records.join(QLatin1Char('\n'))));

    QCOMPARE(installersOwnNamesBelow(installDir), QStringList());
    QMap<QString, QByteArray> after = contentsOf(installDir);
    switch (folder) {
    case Folder::Empty:
        after.remove(QStringLiteral("filler"));
        QVERIFY2(after.isEmpty(), qPrintable(QStringList(after.keys()).join(QLatin1Char(' '))));
        break;
    case Folder::Earlier:
        QCOMPARE(after, before);
        break;
    case Folder::NewWhole: {
        const QJsonObject manifest = builtManifest();
        for (auto member = manifest.begin(); member != manifest.end(); ++member)
            QCOMPARE(md5Of(after.value(onDisk(member.key()))), member.value().toString());
        // A side file is whole or absent, never empty.
        for (const QString &side : {QStringLiteral("user.ini"), QStringLiteral("MyAppName.txt")})
            QVERIFY(!after.contains(side) || !after.value(side).isEmpty());
        break;
    }
    }
}

void InstallFaultsTest::killedUpgradeIsUndoneByTheNextRun_data()
{
    QTest::addColumn<QString>("heldOpen");
    const QStringList files = extractedFiles();
    QTest::newRow("at the first file") << files.value(0) + QStringLiteral(".~varnok-new");
    QTest::newRow("at the last file") << files.value(files.size() - 1) + QStringLiteral(".~varnok-new");
    QTest::newRow("at the side files, once the files have their names") << QStringLiteral("user.ini.~varnok-new");
}

// Killed while the installer waits in the open of a file (made to wait by this test), each name
// holds the earlier version or the new one, whole, and a mix only with the journal that undoes
// it; the next run puts the earlier version's files back or removes what is left over, then
// installs the new version whole. The kills between the renames of a commit are shown in
// tst_installtransaction, step by step.
void InstallFaultsTest::killedUpgradeIsUndoneByTheNextRun()
{
    QFETCH(QString, heldOpen);
    const QJsonObject manifest = builtManifest();
    IsolatedInstaller sandbox;
    const QString installDir = sandbox.path(QStringLiteral("install"));
    QVERIFY(plantEarlierVersion(installDir));
    BlockedEntry blocked;
    QVERIFY2(blocked.create(installDir + QLatin1Char('/') + heldOpen), "fanotify needs CAP_SYS_ADMIN");

    QProcess installer;
    sandbox.start(installer, {"/VERYSILENT", "/DIR=" + installDir});
    QVERIFY(installer.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(blocked.isOpenHere(), 60000);
    installer.kill();
    blocked.release();
    QVERIFY(installer.waitForFinished());

    int earlier = 0;
    int later = 0;
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        const QByteArray bytes = readAll(installDir + QLatin1Char('/') + onDisk(member.key()));
        earlier += bytes == earlierBytes(member.key()) ? 1 : 0;
        later += md5Of(bytes) == member.value().toString() ? 1 : 0;
    }
    // Each name whole; a mix of versions only where a journal says how to undo it.
    QCOMPARE(earlier + later, manifest.size());
    QVERIFY2(earlier == 0 || later == 0 || QFile::exists(installDir + QStringLiteral("/.~varnok-journal")),
             qPrintable(QStringLiteral("%1 files of the earlier version, %2 of the new one").arg(earlier).arg(later)));

    const InstallerRun again = sandbox.run({"/VERYSILENT", "/DIR=" + installDir});
    QCOMPARE(again.exitCode, 0);
    for (auto member = manifest.begin(); member != manifest.end(); ++member)
        QCOMPARE(md5Of(readAll(installDir + QLatin1Char('/') + onDisk(member.key()))), member.value().toString());
    QCOMPARE(installersOwnNamesBelow(installDir), QStringList());
}

QTEST_GUILESS_MAIN(InstallFaultsTest)
#include "tst_installfaults.moc"
