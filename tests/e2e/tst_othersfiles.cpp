// The built installer, run with "/VERYSILENT" twice over an install folder that holds what
// others put there: a journal another user wrote naming the user's files, the user's own files
// under names the payload's rule refuses or the installer's own suffixes, a file system mounted
// below, an earlier run's set-aside file that cannot be removed, a payload folder moved
// elsewhere and linked back. Each row: the exit codes, the user's files byte for byte, the
// payload whole after a run that succeeds, and the folder as found after one that fails.

#include "builtpayload.h"
#include "installjournal.h"
#include "isolatedinstaller.h"
#include "loopvolume.h"

#include <QtTest>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

bool setImmutable(const QString &path, bool immutable)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = file >= 0 && ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    set = set && ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    if (file >= 0)
        ::close(file);
    return set;
}

enum class Planted {
    JournalOfAnotherUser,
    NamesTheRuleRefuses,
    FileSystemMountedBelow,
    SetAsideThatCannotGo,
    FolderLinkedBackByItsOwner,
    FolderLinkedBackByAnotherUser,
};

} // namespace

Q_DECLARE_METATYPE(Planted)

class OthersFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void leftAsFound_data();
    void leftAsFound();
};

void OthersFilesTest::leftAsFound_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("a journal another user wrote, naming the user's files") << Planted::JournalOfAnotherUser << false << 0;
    QTest::newRow("the user's files under names the payload may not take") << Planted::NamesTheRuleRefuses << true << 0;
    QTest::newRow("a file system mounted in a payload folder") << Planted::FileSystemMountedBelow << true << 0;
    QTest::newRow("a set-aside file that cannot go, before a reinstall") << Planted::SetAsideThatCannotGo << false << 0;
    QTest::newRow("a set-aside file that cannot go, before an upgrade") << Planted::SetAsideThatCannotGo << true << 0;
    QTest::newRow("a payload folder moved and linked back by its owner") << Planted::FolderLinkedBackByItsOwner << true << 0;
    QTest::newRow("a payload folder moved and linked back by another user")
        << Planted::FolderLinkedBackByAnotherUser << true << 2;
}

void OthersFilesTest::leftAsFound()
{
    QFETCH(Planted, planted);
    QFETCH(bool, upgrade);
    QFETCH(int, exitCode);
    if (::geteuid() != 0)
        QSKIP("the rows give files to another user and mount file systems: root only");

    IsolatedInstaller sandbox;
    LoopVolume volume;
    QString why;
    // On ext4, which keeps the immutable flag a set-aside file is held with.
    if (!volume.create(sandbox.path(QStringLiteral("disk")), 32, &why))
        QSKIP(qPrintable(QStringLiteral("no ext4 volume in a loop image here (it needs root and loop devices): ") + why));
    const QString installDir = volume.mountPoint() + QStringLiteral("/VarNok_Acc");
    const QString folder = payloadFolder();
    QVERIFY(!folder.isEmpty());
    QVERIFY(QDir().mkpath(installDir));
    if (upgrade || planted == Planted::SetAsideThatCannotGo)
        QCOMPARE(sandbox.run({"/VERYSILENT", "/DIR=" + installDir}).exitCode, 0);
    if (upgrade) {
        // An earlier version: every payload file different.
        const QJsonObject manifest = builtManifest();
        for (auto member = manifest.begin(); member != manifest.end(); ++member)
            QVERIFY(writeFile(installDir + QLatin1Char('/') + onDisk(member.key()), "earlier " + member.key().toUtf8()));
    }

    // What the user keeps in the folder, which must come out as it went in.
    QMap<QString, QByteArray> usersFiles;
    const auto keep = [&](const QString &relative, const QByteArray &bytes) {
        usersFiles.insert(relative, bytes);
        return writeFile(installDir + QLatin1Char('/') + relative, bytes);
    };
    QString immutable;
    std::unique_ptr<LoopVolume> mounted;
    switch (planted) {
    case Planted::JournalOfAnotherUser: {
        QVERIFY(keep(QStringLiteral("notes.txt"), "the user's notes"));
        QVERIFY(keep(folder + QStringLiteral("/save.db"), "the user's save"));
        QByteArray forged;
        for (const QString &path : {QStringLiteral("notes.txt"), folder + QStringLiteral("/save.db")}) {
            const QByteArray bytes = usersFiles.value(path);
            forged += InstallJournal::encoded(InstallJournal::rename(path, path + ".~varnok-new", QString(), quint64(bytes.size()),
                                                                     QCryptographicHash::hash(bytes, QCryptographicHash::Md5)));
        }
        const QString journal = installDir + QStringLiteral("/.~varnok-journal");
        QVERIFY(writeFile(journal, forged));
        QVERIFY(::chown(QFile::encodeName(journal).constData(), kNobody, kNobody) == 0);
        usersFiles.insert(QStringLiteral(".~varnok-journal"), forged);
        break;
    }
    case Planted::NamesTheRuleRefuses:
        for (const QString &name : {QStringLiteral("aux"), QStringLiteral("Why?"), QStringLiteral("notes:2024"),
                                    QString(250, QLatin1Char('n')), QStringLiteral("draft.~varnok-new"),
                                    QStringLiteral("x.~varnok-old")}) {
            QVERIFY(keep(folder + QLatin1Char('/') + name + QStringLiteral("/kept.txt"), name.toUtf8().left(16)));
            QVERIFY(keep(name, "at the top: " + name.toUtf8().left(16)));
        }
        {
            // A name that is not UTF-8.
            const QByteArray latin1 = QFile::encodeName(installDir + QLatin1Char('/') + folder) + "/caf\xe9";
            const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0 && ::write(fd, "latin-1", 7) == 7 && ::close(fd) == 0);
        }
        break;
    case Planted::FileSystemMountedBelow: {
        const QString mountPoint = installDir + QLatin1Char('/') + folder + QStringLiteral("/mounted");
        QVERIFY(QDir().mkpath(mountPoint));
        QVERIFY(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m") == 0);
        QVERIFY(keep(folder + QStringLiteral("/mounted/draft.~varnok-new"), "on another file system"));
        break;
    }
    case Planted::SetAsideThatCannotGo: {
        immutable = installDir + QStringLiteral("/varnok_launcher.exe.~varnok-old");
        QVERIFY(keep(QStringLiteral("varnok_launcher.exe.~varnok-old"), "a launcher still running"));
        QVERIFY(setImmutable(immutable, true));
        break;
    }
    case Planted::FolderLinkedBackByItsOwner:
    case Planted::FolderLinkedBackByAnotherUser: {
        const QString moved = volume.mountPoint() + QStringLiteral("/bigger-disk/") + folder;
        QVERIFY(QDir().mkpath(QFileInfo(moved).path()));
        QVERIFY(QDir().rename(installDir + QLatin1Char('/') + folder, moved));
        QVERIFY(QFile::link(moved, installDir + QLatin1Char('/') + folder));
        if (planted == Planted::FolderLinkedBackByAnotherUser)
            QVERIFY(::lchown(QFile::encodeName(installDir + QLatin1Char('/') + folder).constData(), kNobody, kNobody) == 0);
        break;
    }
    }
    const QMap<QString, QByteArray> before = contentsOf(volume.mountPoint());

    for (int run = 0; run < 2; ++run) {
        const InstallerRun installed = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + installDir});
        QVERIFY(installed.finished);
        QCOMPARE(installed.exitCode, exitCode);
        const QMap<QString, QByteArray> after = contentsOf(volume.mountPoint());
        for (auto file = usersFiles.cbegin(); file != usersFiles.cend(); ++file)
            QCOMPARE(after.value(QStringLiteral("VarNok_Acc/") + file.key()), file.value());
        if (exitCode == 0) {
            QVERIFY(payloadIsWhole(installDir));
        } else {
            QCOMPARE(after, before);
            const QStringList records = sandbox.logMessages();
            QVERIFY2(!records.filter(QStringLiteral("is a link another user made")).isEmpty(),
                     qPrintable(records.join(QLatin1Char('\n'))));
        }
    }
    if (planted == Planted::FileSystemMountedBelow)
        QVERIFY(::umount2(QFile::encodeName(installDir + QLatin1Char('/') + folder + QStringLiteral("/mounted")).constData(), MNT_DETACH) == 0);
    if (planted == Planted::FolderLinkedBackByItsOwner) {
        QVERIFY(QFileInfo(installDir + QLatin1Char('/') + folder).isSymLink());
        QVERIFY(payloadIsWhole(installDir));
    }
    if (!immutable.isEmpty())
        QVERIFY(setImmutable(immutable, false));
}

QTEST_GUILESS_MAIN(OthersFilesTest)
#include "tst_othersfiles.moc"
