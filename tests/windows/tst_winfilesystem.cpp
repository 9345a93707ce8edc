#include "filesystem.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <aclapi.h>
#include <sddl.h>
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

// FileDispositionInfoEx, which the headers declare only for builds that require Windows 10 1809.
constexpr auto kDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);

// A FAT32 or exFAT volume: its driver fails FileAttributeTagInfo and FileDispositionInfoEx with
// ERROR_INVALID_PARAMETER (microsoft/STL#2373, gradle/native-platform#288, winfsp/winfsp#661,
// ziglang/zig#16497), and answers the other classes.
bool fatVolumeAnswers(FILE_INFO_BY_HANDLE_CLASS informationClass)
{
    return informationClass != FileAttributeTagInfo && informationClass != kDispositionInfoEx;
}

bool noAttributesAnswered(FILE_INFO_BY_HANDLE_CLASS informationClass)
{
    return informationClass != FileBasicInfo;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString systemText(DWORD code)
{
    return qt_error_string(int(code));
}

// Gives the folder at path the DACL written in SDDL, protected from inheritance.
bool setDacl(const QString &path, const wchar_t *sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    const auto freeDescriptor = qScopeGuard([descriptor] { LocalFree(descriptor); });
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    std::wstring name = native(path);
    return GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)
           && SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

// What stands in the way of the level "level" in the error table.
enum class Obstacle { HeldByAnotherProgram, DeniedToEveryone, FileWhereALevelBelongs, NoAttributesAnswered };

} // namespace

Q_DECLARE_METATYPE(Obstacle)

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

    void installsOnAFatVolume_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("fresh levels") << QString() << false;
        QTest::newRow("levels there already") << QStringLiteral("a/b") << false;
        QTest::newRow("over an earlier file") << QStringLiteral("a/b/file.txt") << false;
        QTest::newRow("over a read-only earlier file") << QStringLiteral("a/b/file.txt") << true;
    }

    // A volume that answers neither FileAttributeTagInfo nor FileDispositionInfoEx, as FAT32 and
    // exFAT volumes do not: levels are seen as levels, and an earlier file, read-only or not, is
    // replaced, since FAT keeps no second names that its READONLY would be shared with.
    void installsOnAFatVolume()
    {
        QFETCH(QString, earlier);
        QFETCH(bool, readOnly);
        if (earlier.endsWith(QLatin1String(".txt"))) {
            QVERIFY(QDir().mkpath(m_base + QStringLiteral("/a/b")));
            QVERIFY(writeFile(m_base + QLatin1Char('/') + earlier, "earlier"));
            if (readOnly)
                QVERIFY(SetFileAttributesW(native(m_base + QLatin1Char('/') + earlier).c_str(), FILE_ATTRIBUTE_READONLY));
        } else if (!earlier.isEmpty()) {
            QVERIFY(QDir().mkpath(m_base + QLatin1Char('/') + earlier));
        }
        WinFile::setVolumeAnswersHook(fatVolumeAnswers);
        const auto answerAll = qScopeGuard([] { WinFile::setVolumeAnswersHook(nullptr); });

        QString error;
        QVERIFY2(FileSystem::makeDirectories(m_base, QStringLiteral("a/b"), &error), qPrintable(error));
        QFile file;
        QVERIFY2(FileSystem::createFreshFile(file, m_base, QStringLiteral("a/b/file.txt"), &error), qPrintable(error));
        QCOMPARE(file.write("payload"), qint64(7));
        QVERIFY(FileSystem::setAttributes(file, FILE_ATTRIBUTE_HIDDEN));
        file.close();
        QFile log;
        QVERIFY(FileSystem::openForAppending(log, m_base, QStringLiteral("a/b/install.log")));
        log.close();

        const QString path = m_base + QStringLiteral("/a/b/file.txt");
        QCOMPARE(contentOf(path), QByteArray("payload"));
        QCOMPARE(GetFileAttributesW(native(path).c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
                 DWORD(FILE_ATTRIBUTE_HIDDEN));
        QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/a/b/install.log")));
    }

    void errorsKeepTheirCause_data()
    {
        QTest::addColumn<Obstacle>("obstacle");
        QTest::newRow("a level another program holds") << Obstacle::HeldByAnotherProgram;
        QTest::newRow("a level denied to everyone") << Obstacle::DeniedToEveryone;
        QTest::newRow("a file where a level belongs") << Obstacle::FileWhereALevelBelongs;
        QTest::newRow("a volume that answers no attribute class") << Obstacle::NoAttributesAnswered;
    }

    // Each cause reaches the install log in its own words, naming the level it met.
    void errorsKeepTheirCause()
    {
        QFETCH(Obstacle, obstacle);
        const QString level = m_base + QStringLiteral("/level");
        const QString shown = QDir::toNativeSeparators(level);
        QString expected;
        HANDLE holder = INVALID_HANDLE_VALUE;
        const auto letGo = qScopeGuard([&] {
            if (holder != INVALID_HANDLE_VALUE)
                CloseHandle(holder);
            WinFile::setVolumeAnswersHook(nullptr);
            // The owner may always change the DACL: the folder is given back for the scratch
            // folder to go.
            if (obstacle == Obstacle::DeniedToEveryone)
                setDacl(level, L"D:(A;;GA;;;WD)");
        });
        switch (obstacle) {
        case Obstacle::HeldByAnotherProgram:
            QVERIFY(QDir().mkpath(level));
            holder = CreateFileW(native(level).c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            QVERIFY(holder != INVALID_HANDLE_VALUE);
            expected = QStringLiteral("%1: %2").arg(shown, systemText(ERROR_SHARING_VIOLATION));
            break;
        case Obstacle::DeniedToEveryone: {
            QVERIFY(QDir().mkpath(level));
            QVERIFY(setDacl(level, L"D:P(D;;GA;;;WD)"));
            const HANDLE probe = CreateFileW(native(level).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                CloseHandle(probe);
                QSKIP("this system does not hold a folder's DACL against this process (Wine, which keeps no access checks)");
            }
            expected = QStringLiteral("%1: %2").arg(shown, systemText(ERROR_ACCESS_DENIED));
            break;
        }
        case Obstacle::FileWhereALevelBelongs:
            QVERIFY(writeFile(level, "earlier"));
            expected = QStringLiteral("%1 is a file, where a directory belongs").arg(shown);
            break;
        case Obstacle::NoAttributesAnswered:
            WinFile::setVolumeAnswersHook(noAttributesAnswered);
            expected = QStringLiteral("cannot read the attributes of %1: %2").arg(shown, systemText(ERROR_INVALID_PARAMETER));
            break;
        }

        QString error;
        QVERIFY(!FileSystem::makeDirectories(m_base, QStringLiteral("level/deeper"), &error));
        QCOMPARE(error, expected);
        error.clear();
        QFile file;
        QVERIFY(!FileSystem::createFreshFile(file, m_base, QStringLiteral("level/deeper/file.txt"), &error));
        QCOMPARE(error, expected);
        QVERIFY(!QFileInfo::exists(level + QStringLiteral("/deeper")));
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
