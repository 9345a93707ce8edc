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

// What a hook sees when it tries to take the levels away in the middle of making a file.
struct Attempt {
    QString file;
    DWORD renameError = ERROR_SUCCESS;
    DWORD removeError = ERROR_SUCCESS;
};

QString heldBase;
QVector<Attempt> attempts;

// Renames the top level and removes the deepest one above the file being made, both of which
// the caller holds at this moment.
void takeLevelsAway(const QString &relativePath)
{
    Attempt attempt;
    attempt.file = relativePath;
    const QString top = heldBase + QLatin1Char('/') + relativePath.section(QLatin1Char('/'), 0, 0);
    const QString deepest = heldBase + QLatin1Char('/') + relativePath.section(QLatin1Char('/'), 0, -2);
    if (!MoveFileW(native(top).c_str(), native(heldBase + QStringLiteral("/moved")).c_str()))
        attempt.renameError = GetLastError();
    if (!RemoveDirectoryW(native(deepest).c_str()))
        attempt.removeError = GetLastError();
    attempts.append(attempt);
}

} // namespace

class WinFileSystemTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    QString m_base;
    int m_round = 0;

private slots:
    void init()
    {
        ++m_round;
        m_base = m_scratch.path() + QStringLiteral("/base-") + QString::number(m_round);
        QVERIFY(QDir().mkpath(m_base));
    }

    // The levels above a file being made are held: no other program can rename or remove one
    // of them until the file is there, so the file lands where its path says.
    void heldLevelsCannotBeRenamedOrRemoved()
    {
        heldBase = m_base;
        attempts.clear();
        const QStringList files{QStringLiteral("a/b/one.txt"), QStringLiteral("a/b/c/two.txt"), QStringLiteral("a/three.txt")};
        FileSystem::setLevelsHeldHook(takeLevelsAway);
        for (const QString &name : files) {
            QFile file;
            QString error;
            QVERIFY2(FileSystem::createFreshFile(file, m_base, name, &error), qPrintable(error));
            QCOMPARE(file.write(name.toUtf8()), qint64(name.size()));
        }
        FileSystem::setLevelsHeldHook(nullptr);

        QCOMPARE(attempts.size(), files.size());
        for (const Attempt &attempt : qAsConst(attempts)) {
            QVERIFY2(attempt.renameError == ERROR_SHARING_VIOLATION,
                     qPrintable(QStringLiteral("renaming a level above %1: error %2").arg(attempt.file).arg(attempt.renameError)));
            QVERIFY2(attempt.removeError == ERROR_SHARING_VIOLATION,
                     qPrintable(QStringLiteral("removing the level above %1: error %2").arg(attempt.file).arg(attempt.removeError)));
        }
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/moved")));
        for (const QString &name : files)
            QCOMPARE(contentOf(m_base + QLatin1Char('/') + name), name.toUtf8());
    }

    // A file opened for reading is held as it is: the launcher checked through it is the file
    // that starts, since nobody can write, rename or remove it while it is open.
    void readingHoldsTheFile()
    {
        const QString path = m_base + QStringLiteral("/launcher.exe");
        {
            QFile plain(path);
            QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write("checked") == 7);
        }
        QFile held;
        QVERIFY(FileSystem::openRegularFile(held, m_base, QStringLiteral("launcher.exe")));

        const HANDLE writer = CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        const DWORD writeError = writer == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        QCOMPARE(writeError, DWORD(ERROR_SHARING_VIOLATION));
        QVERIFY(!MoveFileW(native(path).c_str(), native(m_base + QStringLiteral("/other.exe")).c_str()));
        QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        QVERIFY(!DeleteFileW(native(path).c_str()));
        QCOMPARE(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        QCOMPARE(held.readAll(), QByteArray("checked"));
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
