// The file-system stand-ins extraction uses: attribute words, FILETIME conversion, directories.

#include "filesystem.h"
#include "filetime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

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
    void leavesLinksAndSpecialFilesAlone();
    void createDirectoryMakesOneLevel();
    void fileTime_data();
    void fileTime();
};

void FileSystemTest::setAttributes_data()
{
    QTest::addColumn<quint32>("attributes");
    QTest::addColumn<int>("expectedMode");

    // The file starts as 0640.
    QTest::newRow("executable kept") << withUnixMode(S_IFREG | 0755) << 0755;
    QTest::newRow("owner read-write, others read") << withUnixMode(S_IFREG | 0644) << 0644;
    QTest::newRow("set-id and sticky bits dropped") << withUnixMode(S_IFREG | 06755 | S_ISVTX) << 0755;
    QTest::newRow("read-only bit clears write bits") << withUnixMode(S_IFREG | 0664, kArchive | 0x1) << 0444;
    QTest::newRow("Windows read-only only") << quint32(0x1) << 0440;
    QTest::newRow("Windows archive only") << kArchive << 0640;
    QTest::newRow("mode without the extension flag ignored") << ((quint32(S_IFREG | 0777) << 16) | kArchive) << 0640;
}

void FileSystemTest::setAttributes()
{
    QFETCH(quint32, attributes);
    QFETCH(int, expectedMode);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    QVERIFY(FileSystem::setAttributes(path, attributes));
    QCOMPARE(int(modeOf(path) & 07777), expectedMode);
}

void FileSystemTest::leavesLinksAndSpecialFilesAlone()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(target, link));
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    QVERIFY(!FileSystem::setAttributes(link, withUnixMode(S_IFREG | 0777)));
    QCOMPARE(int(modeOf(target) & 07777), 0600);
    QVERIFY(!FileSystem::setAttributes(pipe, withUnixMode(S_IFREG | 0777)));
    QCOMPARE(int(modeOf(pipe) & 07777), 0600);
}

void FileSystemTest::createDirectoryMakesOneLevel()
{
    QTemporaryDir dir;
    QVERIFY(FileSystem::createDirectory(dir.filePath(QStringLiteral("a"))));
    QVERIFY(!FileSystem::createDirectory(dir.filePath(QStringLiteral("a"))));
    QVERIFY(!FileSystem::createDirectory(dir.filePath(QStringLiteral("x/y"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a"))).isDir());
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

QTEST_GUILESS_MAIN(FileSystemTest)
#include "tst_filesystem.moc"
