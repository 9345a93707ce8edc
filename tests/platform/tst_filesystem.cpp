// What the file-system facility does on this system alone: attribute words as Unix modes, and
// FILETIME conversion. What every system promises is in tst_filesystemcontract.

#include "filesystem.h"
#include "filetime.h"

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

} // namespace

class FileSystemTest : public QObject
{
    Q_OBJECT

private slots:
    void setAttributes_data();
    void setAttributes();
    void leavesSpecialFilesAlone();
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

    QString error;
    QVERIFY(!FileSystem::setAttributes(file, withUnixMode(S_IFREG | 0777), &error));
    QCOMPARE(error, QStringLiteral("not a regular file"));
    QCOMPARE(int(modeOf(pipe) & 07777), 0600);
    QFile closed;
    QVERIFY(!FileSystem::setAttributes(closed, 0, &error));
    QCOMPARE(error, QStringLiteral("not open"));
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
        QString error;
        return FileSystem::setAttributes(file, quint32(std::strtoul(argv[3], nullptr, 10)), &error) ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    FileSystemTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_filesystem.moc"
