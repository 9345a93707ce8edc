#include "filesystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

enum class Occupant { None, File, ReadOnlyFile, LinkToFile, LinkToDirectory, DanglingLink };

// Whether this system makes links that it reports as reparse points (Wine may not).
bool makesReparsePoints(const QString &scratch)
{
    const QString target = scratch + QStringLiteral("/probe-target");
    const QString link = scratch + QStringLiteral("/probe-link");
    writeFile(target, "x");
    if (!CreateSymbolicLinkW(native(link).c_str(), native(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    const DWORD attributes = GetFileAttributesW(native(link).c_str());
    DeleteFileW(native(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool plant(const QString &path, Occupant occupant, const QString &outside)
{
    const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    switch (occupant) {
    case Occupant::None:
        return true;
    case Occupant::File:
        return writeFile(path, "earlier");
    case Occupant::ReadOnlyFile:
        return writeFile(path, "earlier") && SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_READONLY);
    case Occupant::LinkToFile:
        return CreateSymbolicLinkW(native(path).c_str(), native(outside + QStringLiteral("/victim")).c_str(), unprivileged);
    case Occupant::LinkToDirectory:
        return CreateSymbolicLinkW(native(path).c_str(), native(outside).c_str(),
                                   unprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY);
    case Occupant::DanglingLink:
        return CreateSymbolicLinkW(native(path).c_str(), native(outside + QStringLiteral("/nothing")).c_str(), unprivileged);
    }
    return false;
}

bool isLink(Occupant occupant)
{
    return occupant == Occupant::LinkToFile || occupant == Occupant::LinkToDirectory || occupant == Occupant::DanglingLink;
}

} // namespace

Q_DECLARE_METATYPE(Occupant)

class WinFileSystemTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    QString m_base;
    QString m_outside;
    bool m_links = false;
    int m_round = 0;

private slots:
    void init()
    {
        ++m_round;
        m_base = m_scratch.path() + QStringLiteral("/base-") + QString::number(m_round);
        m_outside = m_scratch.path() + QStringLiteral("/outside-") + QString::number(m_round);
        QVERIFY(QDir().mkpath(m_base) && QDir().mkpath(m_outside));
        QVERIFY(writeFile(m_outside + QStringLiteral("/victim"), "victim"));
        m_links = makesReparsePoints(m_scratch.path());
    }

    void freshFileReplacesOccupant_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::newRow("nothing") << Occupant::None;
        QTest::newRow("earlier file") << Occupant::File;
        QTest::newRow("read-only file") << Occupant::ReadOnlyFile;
        QTest::newRow("link to a file outside") << Occupant::LinkToFile;
        QTest::newRow("link to a folder outside") << Occupant::LinkToDirectory;
        QTest::newRow("dangling link") << Occupant::DanglingLink;
    }

    void freshFileReplacesOccupant()
    {
        QFETCH(Occupant, occupant);
        if (isLink(occupant) && !m_links)
            QSKIP("this system makes no links it reports as reparse points");
        const QString path = m_base + QStringLiteral("/dir/file.txt");
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/dir")));
        QVERIFY(plant(path, occupant, m_outside));
        QFile file;
        QString error;
        QVERIFY2(FileSystem::createFreshFile(file, m_base, QStringLiteral("dir/file.txt"), &error), qPrintable(error));
        QCOMPARE(file.write("fresh"), qint64(5));
        file.close();
        QCOMPARE(contentOf(path), QByteArray("fresh"));
        QCOMPARE(contentOf(m_outside + QStringLiteral("/victim")), QByteArray("victim"));
        QCOMPARE(QDir(m_outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("victim")});
    }

    void levelsReplaceLinksOnly()
    {
        if (!m_links)
            QSKIP("this system makes no links it reports as reparse points");
        QVERIFY(plant(m_base + QStringLiteral("/a"), Occupant::LinkToDirectory, m_outside));
        QString error;
        QVERIFY2(FileSystem::makeDirectories(m_base, QStringLiteral("a/b"), &error), qPrintable(error));
        const DWORD attributes = GetFileAttributesW(native(m_base + QStringLiteral("/a")).c_str());
        QVERIFY(attributes & FILE_ATTRIBUTE_DIRECTORY);
        QVERIFY(!(attributes & FILE_ATTRIBUTE_REPARSE_POINT));
        QVERIFY(!QFile::exists(m_outside + QStringLiteral("/b")));
    }

    void levelRefusesAFile()
    {
        QVERIFY(writeFile(m_base + QStringLiteral("/a"), "file"));
        QString error;
        QVERIFY(!FileSystem::makeDirectories(m_base, QStringLiteral("a/b"), &error));
        QVERIFY(!error.isEmpty());
        QFile file;
        QVERIFY(!FileSystem::createFreshFile(file, m_base, QStringLiteral("a/b/c"), &error));
        QCOMPARE(contentOf(m_base + QStringLiteral("/a")), QByteArray("file"));
    }

    void freshFileRefusesADirectory()
    {
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/d/inner")));
        QFile file;
        QString error;
        QVERIFY(!FileSystem::createFreshFile(file, m_base, QStringLiteral("d"), &error));
        QVERIFY(QFileInfo(m_base + QStringLiteral("/d/inner")).isDir());
    }

    void openRegularFileRefusesLinks()
    {
        QVERIFY(writeFile(m_base + QStringLiteral("/plain"), "plain"));
        QFile plain;
        QVERIFY(FileSystem::openRegularFile(plain, m_base, QStringLiteral("plain")));
        QCOMPARE(plain.readAll(), QByteArray("plain"));
        QFile missing;
        QVERIFY(!FileSystem::openRegularFile(missing, m_base, QStringLiteral("missing")));
        if (!m_links)
            QSKIP("this system makes no links it reports as reparse points");
        QVERIFY(plant(m_base + QStringLiteral("/link"), Occupant::LinkToFile, m_outside));
        QFile link;
        QVERIFY(!FileSystem::openRegularFile(link, m_base, QStringLiteral("link")));
    }

    void appendingKeepsOwnFileOnly()
    {
        QFile first;
        QVERIFY(FileSystem::openForAppending(first, m_base, QStringLiteral("log.txt")));
        first.write("one\n");
        first.close();
        QFile second;
        QVERIFY(FileSystem::openForAppending(second, m_base, QStringLiteral("log.txt")));
        second.write("two\n");
        second.close();
        QCOMPARE(contentOf(m_base + QStringLiteral("/log.txt")), QByteArray("one\ntwo\n"));

        // A second name for a file elsewhere: replaced, the other file untouched.
        QVERIFY(CreateHardLinkW(native(m_base + QStringLiteral("/hard.txt")).c_str(),
                                native(m_outside + QStringLiteral("/victim")).c_str(), nullptr));
        QFile hard;
        QVERIFY(FileSystem::openForAppending(hard, m_base, QStringLiteral("hard.txt")));
        hard.write("log\n");
        hard.close();
        QCOMPARE(contentOf(m_outside + QStringLiteral("/victim")), QByteArray("victim"));
        QCOMPARE(contentOf(m_base + QStringLiteral("/hard.txt")), QByteArray("log\n"));
    }

    void attributesOnTheOpenFile_data()
    {
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("read-only") << quint32(FILE_ATTRIBUTE_READONLY) << quint32(FILE_ATTRIBUTE_READONLY);
        QTest::newRow("hidden and system") << quint32(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
                                           << quint32(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        QTest::newRow("Unix mode in the high half ignored") << quint32(0x81ED8000u | FILE_ATTRIBUTE_HIDDEN)
                                                            << quint32(FILE_ATTRIBUTE_HIDDEN);
        QTest::newRow("directory bit never set on a file") << quint32(FILE_ATTRIBUTE_DIRECTORY) << quint32(0);
    }

    void attributesOnTheOpenFile()
    {
        QFETCH(quint32, attributes);
        QFETCH(quint32, expected);
        QFile file;
        QString error;
        QVERIFY(FileSystem::createFreshFile(file, m_base, QStringLiteral("attr.bin"), &error));
        file.write("data");
        const QDateTime when = QDateTime(QDate(2020, 5, 17), QTime(8, 30, 0), Qt::UTC);
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
        QVERIFY(FileSystem::setAttributes(file, attributes));
        file.close();
        const std::wstring name = native(m_base + QStringLiteral("/attr.bin"));
        const DWORD got = GetFileAttributesW(name.c_str());
        // The system may add the archive bit to any file written.
        const quint32 mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
        QCOMPARE(quint32(got) & mask, expected);
        QCOMPARE(QFileInfo(m_base + QStringLiteral("/attr.bin")).lastModified().toUTC(), when);
        QCOMPARE(contentOf(m_base + QStringLiteral("/attr.bin")), QByteArray("data"));
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
};

QTEST_GUILESS_MAIN(WinFileSystemTest)
#include "tst_winfilesystem.moc"
