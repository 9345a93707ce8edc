// The file-system facility extraction uses: files created without following links, attribute
// words, FILETIME conversion.

#include "filesystem.h"
#include "filetime.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

constexpr quint32 kUnixExtension = 0x8000;
constexpr quint32 kArchive = 0x20;

quint32 withUnixMode(mode_t mode, quint32 windowsBits = kArchive)
{
    return (quint32(mode) << 16) | kUnixExtension | windowsBits;
}

// What a hostile or unlucky earlier occupant can leave at a name.
enum class Occupant { Nothing, RegularFile, LinkToOutsideFile, LinkToOutsideDirectory, DanglingLink, Fifo, LinkToDevice, HardLinkToOutsideFile };

void plant(const QString &path, Occupant occupant, const QString &outside)
{
    const QByteArray name = QFile::encodeName(path);
    switch (occupant) {
    case Occupant::Nothing:
        break;
    case Occupant::RegularFile: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
        break;
    }
    case Occupant::LinkToOutsideFile:
        QCOMPARE(::symlink(QFile::encodeName(outside + QStringLiteral("/victim")).constData(), name.constData()), 0);
        break;
    case Occupant::LinkToOutsideDirectory:
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(), name.constData()), 0);
        break;
    case Occupant::DanglingLink:
        QCOMPARE(::symlink(QFile::encodeName(outside + QStringLiteral("/missing")).constData(), name.constData()), 0);
        break;
    case Occupant::Fifo:
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        break;
    case Occupant::LinkToDevice:
        QCOMPARE(::symlink("/dev/null", name.constData()), 0);
        break;
    case Occupant::HardLinkToOutsideFile:
        QCOMPARE(::link(QFile::encodeName(outside + QStringLiteral("/victim")).constData(), name.constData()), 0);
        break;
    }
}

bool isRealFile(const QString &path)
{
    return S_ISREG(modeOf(path));
}

// A folder outside the base holding one file whose bytes must never change.
struct Outside {
    QTemporaryDir dir;
    Outside()
    {
        QFile victim(dir.filePath(QStringLiteral("victim")));
        if (victim.open(QIODevice::WriteOnly))
            victim.write("outside bytes");
    }
    bool untouched() const
    {
        QFile victim(dir.filePath(QStringLiteral("victim")));
        return victim.open(QIODevice::ReadOnly) && victim.readAll() == "outside bytes"
               && QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size() == 1;
    }
};

} // namespace

Q_DECLARE_METATYPE(Occupant)

class FileSystemTest : public QObject
{
    Q_OBJECT

private slots:
    void setAttributes_data();
    void setAttributes();
    void leavesSpecialFilesAlone();
    void freshFileReplacesOccupant_data();
    void freshFileReplacesOccupant();
    void levelsReplaceLinksOnly_data();
    void levelsReplaceLinksOnly();
    void freshFileRefusesDirectoryAndClimbing();
    void openRegularFileRefusesOthers_data();
    void openRegularFileRefusesOthers();
    void appendingKeepsOwnFileOnly_data();
    void appendingKeepsOwnFileOnly();
    void fileTime_data();
    void fileTime();
};

void FileSystemTest::setAttributes_data()
{
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("expectedMode");

    // The file starts as 0640.
    QTest::newRow("executable kept") << withUnixMode(S_IFREG | 0755) << 022 << 0755;
    QTest::newRow("owner read-write, others read") << withUnixMode(S_IFREG | 0644) << 022 << 0644;
    QTest::newRow("set-id and sticky bits dropped") << withUnixMode(S_IFREG | 06755 | S_ISVTX) << 022 << 0755;
    QTest::newRow("read-only bit clears write bits") << withUnixMode(S_IFREG | 0664, kArchive | 0x1) << 0 << 0444;
    QTest::newRow("Windows read-only only") << quint32(0x1) << 022 << 0440;
    QTest::newRow("Windows archive only") << kArchive << 022 << 0640;
    QTest::newRow("mode without the extension flag ignored") << ((quint32(S_IFREG | 0777) << 16) | kArchive) << 022 << 0640;
    QTest::newRow("world-writable narrowed by umask 022") << withUnixMode(S_IFREG | 0666) << 022 << 0644;
    QTest::newRow("group-writable executable narrowed by umask 022") << withUnixMode(S_IFREG | 0775) << 022 << 0755;
    QTest::newRow("umask 077 keeps the owner only") << withUnixMode(S_IFREG | 0755) << 077 << 0700;
}

void FileSystemTest::setAttributes()
{
    QFETCH(quint32, attributes);
    QFETCH(int, umask);
    QFETCH(int, expectedMode);

    // The mask is read once per process, so each row runs in a child with its own.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--apply"), path, QString::number(attributes), QString::number(umask)});
    child.start();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(int(modeOf(path) & 07777), expectedMode);
}

void FileSystemTest::leavesSpecialFilesAlone()
{
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QFile file;
    QVERIFY(file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle));

    QVERIFY(!FileSystem::setAttributes(file, withUnixMode(S_IFREG | 0777)));
    QCOMPARE(int(modeOf(pipe) & 07777), 0600);
    QFile closed;
    QVERIFY(!FileSystem::setAttributes(closed, 0));
}

void FileSystemTest::freshFileReplacesOccupant_data()
{
    QTest::addColumn<Occupant>("occupant");

    QTest::newRow("no file") << Occupant::Nothing;
    QTest::newRow("earlier regular file") << Occupant::RegularFile;
    QTest::newRow("link to an outside file") << Occupant::LinkToOutsideFile;
    QTest::newRow("link to an outside directory") << Occupant::LinkToOutsideDirectory;
    QTest::newRow("dangling link") << Occupant::DanglingLink;
    QTest::newRow("fifo") << Occupant::Fifo;
    QTest::newRow("link to a device") << Occupant::LinkToDevice;
    QTest::newRow("second name of an outside file") << Occupant::HardLinkToOutsideFile;
}

void FileSystemTest::freshFileReplacesOccupant()
{
    QFETCH(Occupant, occupant);

    Outside outside;
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("sub")));
    const QString path = base.filePath(QStringLiteral("sub/file"));
    plant(path, occupant, outside.dir.path());

    QFile file;
    QString error;
    QVERIFY2(FileSystem::createFreshFile(file, base.path(), QStringLiteral("sub/file"), &error), qPrintable(error));
    QCOMPARE(file.write("payload"), qint64(7));
    file.close();

    QVERIFY(isRealFile(path));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("payload"));
    QVERIFY(outside.untouched());
}

void FileSystemTest::levelsReplaceLinksOnly_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("missing level made") << Occupant::Nothing << true;
    QTest::newRow("link to an outside directory replaced") << Occupant::LinkToOutsideDirectory << true;
    QTest::newRow("link to an outside file replaced") << Occupant::LinkToOutsideFile << true;
    QTest::newRow("dangling link replaced") << Occupant::DanglingLink << true;
    QTest::newRow("regular file refused") << Occupant::RegularFile << false;
    QTest::newRow("fifo refused") << Occupant::Fifo << false;
}

void FileSystemTest::levelsReplaceLinksOnly()
{
    QFETCH(Occupant, occupant);
    QFETCH(bool, succeeds);

    Outside outside;
    QTemporaryDir base;
    plant(base.filePath(QStringLiteral("level")), occupant, outside.dir.path());

    QString error;
    QCOMPARE(FileSystem::makeDirectories(base.path(), QStringLiteral("level/deeper"), &error), succeeds);
    QCOMPARE(error.isEmpty(), succeeds);
    QFile file;
    QCOMPARE(FileSystem::createFreshFile(file, base.path(), QStringLiteral("level/deeper/file"), &error), succeeds);
    if (succeeds) {
        QVERIFY(S_ISDIR(modeOf(base.filePath(QStringLiteral("level")))));
        QVERIFY(isRealFile(base.filePath(QStringLiteral("level/deeper/file"))));
    }
    QVERIFY(outside.untouched());
}

void FileSystemTest::freshFileRefusesDirectoryAndClimbing()
{
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkpath(QStringLiteral("dir/inner")));
    QFile file;
    QString error;
    QVERIFY(!FileSystem::createFreshFile(file, base.path(), QStringLiteral("dir"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo(base.filePath(QStringLiteral("dir/inner"))).isDir());
    for (const QString &name : {QStringLiteral("../escaped"), QStringLiteral("dir/../../escaped"), QStringLiteral("/abs"),
                                QStringLiteral("dir//x"), QString()}) {
        error.clear();
        QVERIFY2(!FileSystem::createFreshFile(file, base.filePath(QStringLiteral("dir")), name, &error), qPrintable(name));
        QVERIFY(!error.isEmpty());
        QVERIFY(!FileSystem::makeDirectories(base.filePath(QStringLiteral("dir")), name, &error));
    }
    QVERIFY(!QFile::exists(base.filePath(QStringLiteral("escaped"))));
}

void FileSystemTest::openRegularFileRefusesOthers_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<bool>("opens");

    QTest::newRow("regular file") << Occupant::RegularFile << true;
    QTest::newRow("missing") << Occupant::Nothing << false;
    QTest::newRow("link to an outside file") << Occupant::LinkToOutsideFile << false;
    QTest::newRow("fifo does not block") << Occupant::Fifo << false;
    QTest::newRow("link to a device") << Occupant::LinkToDevice << false;
}

void FileSystemTest::openRegularFileRefusesOthers()
{
    QFETCH(Occupant, occupant);
    QFETCH(bool, opens);

    Outside outside;
    QTemporaryDir base;
    plant(base.filePath(QStringLiteral("file")), occupant, outside.dir.path());
    QFile file;
    QCOMPARE(FileSystem::openRegularFile(file, base.path(), QStringLiteral("file")), opens);
    if (opens)
        QCOMPARE(file.readAll(), QByteArray("earlier"));

    // A link on the way is not followed either.
    QVERIFY(QFile::link(outside.dir.path(), base.filePath(QStringLiteral("via"))));
    QVERIFY(!FileSystem::openRegularFile(file, base.path(), QStringLiteral("via/victim")));
}

void FileSystemTest::appendingKeepsOwnFileOnly_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("new log") << Occupant::Nothing << QByteArray("record");
    QTest::newRow("earlier log appended to") << Occupant::RegularFile << QByteArray("earlierrecord");
    QTest::newRow("link replaced") << Occupant::LinkToOutsideFile << QByteArray("record");
    QTest::newRow("dangling link replaced") << Occupant::DanglingLink << QByteArray("record");
    QTest::newRow("fifo replaced") << Occupant::Fifo << QByteArray("record");
    QTest::newRow("device link replaced") << Occupant::LinkToDevice << QByteArray("record");
    QTest::newRow("second name of an outside file replaced") << Occupant::HardLinkToOutsideFile << QByteArray("record");
}

void FileSystemTest::appendingKeepsOwnFileOnly()
{
    QFETCH(Occupant, occupant);
    QFETCH(QByteArray, expected);

    Outside outside;
    QTemporaryDir base;
    const QString path = base.filePath(QStringLiteral("log"));
    plant(path, occupant, outside.dir.path());

    QFile file;
    QVERIFY(FileSystem::openForAppending(file, base.path(), QStringLiteral("log")));
    file.write("record");
    file.close();

    QVERIFY(isRealFile(path));
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), expected);
    QVERIFY(outside.untouched());
}

void FileSystemTest::fileTime_data()
{
    QTest::addColumn<quint64>("fileTime");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("start of 1601") << quint64(0) << QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("Unix epoch") << quint64(116444736000000000) << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("sub-second part dropped")
        << quint64(116444736000000000 + 12345678) << QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC);
    QTest::newRow("2024-02-29 12:34:56.9")
        << quint64(133536836969000000) << QDateTime(QDate(2024, 2, 29), QTime(12, 34, 56), Qt::UTC);
    QTest::newRow("high bit set") << quint64(0x8000000000000000) << QDateTime();
}

void FileSystemTest::fileTime()
{
    QFETCH(quint64, fileTime);
    QFETCH(QDateTime, expected);

    const std::optional<QDateTime> converted = FileTime::toUtcSeconds(fileTime);
    QCOMPARE(converted.has_value(), expected.isValid());
    if (converted) {
        QCOMPARE(*converted, expected);
        QCOMPARE(converted->timeSpec(), Qt::UTC);
    }
}

int main(int argc, char *argv[])
{
    // A child started by setAttributes: apply one attribute word under a given mask.
    if (argc == 5 && std::strcmp(argv[1], "--apply") == 0) {
        ::umask(mode_t(std::strtoul(argv[4], nullptr, 10)));
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), 0640) != 0)
            return 1;
        return FileSystem::setAttributes(file, quint32(std::strtoul(argv[3], nullptr, 10))) ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    FileSystemTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filesystem.moc"
