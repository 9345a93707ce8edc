#include "filecontents.h"
#include "filesystem.h"
#include "filesystemnames.h"
#include "filesystemseams.h"
#include "winapi_win.h"
#include "winfile_win.h"
#include "winfileseams_win.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <optional>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

namespace {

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

// A FAT32 or exFAT volume: its driver fails FileAttributeTagInfo and FileDispositionInfoEx with
// ERROR_INVALID_PARAMETER (microsoft/STL#2373, gradle/native-platform#288, winfsp/winfsp#661,
// ziglang/zig#16497), and answers the other classes.
bool fatVolumeAnswers(FILE_INFO_BY_HANDLE_CLASS informationClass)
{
    return informationClass != FileAttributeTagInfo && informationClass != WinFile::kDispositionInfoEx;
}

bool noAttributesAnswered(FILE_INFO_BY_HANDLE_CLASS informationClass)
{
    return informationClass != FileBasicInfo;
}

// A volume that refuses the directory class with file IDs, as some shares and file-system
// drivers do: the listing is read with FileFullDirectoryInfo.
bool noIdDirectoryClassAnswered(FILE_INFO_BY_HANDLE_CLASS informationClass)
{
    return informationClass != FileIdBothDirectoryInfo && informationClass != FileIdBothDirectoryRestartInfo;
}

// What lies at a name below base, as a word to compare.
QString kindAt(const QString &base, const QString &relativePath)
{
    QString error;
    const std::optional<FileSystem::Entry> entry = FileSystem::lookUp(base, relativePath, &error);
    if (!entry)
        return QStringLiteral("unknown");
    switch (entry->kind) {
    case FileSystem::Kind::Absent:
        return QStringLiteral("absent");
    case FileSystem::Kind::Directory:
        return QStringLiteral("directory");
    case FileSystem::Kind::Other:
        return QStringLiteral("other");
    }
    return QString();
}

// Every name directly in a folder, as the system lists it.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// What the running copy of this program is asked to do: tell it runs, then wait to be ended.
const char kStayRunning[] = "--signal-and-stay";

// A copy of this program started from `path`, running until the object goes.
class RunningCopy
{
public:
    explicit RunningCopy(const QString &path)
    {
        const QString event = QStringLiteral("varnok-running-copy-%1").arg(GetCurrentProcessId());
        m_started = CreateEventW(nullptr, TRUE, FALSE, event.toStdWString().c_str());
        std::wstring commandLine = QStringLiteral("\"%1\" %2 %3")
                                       .arg(QDir::toNativeSeparators(path), QLatin1String(kStayRunning), event)
                                       .toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (m_started && CreateProcessW(native(path).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &m_process)) {
            // Emulated, a program takes seconds to start.
            const HANDLE waited[] = {m_started, m_process.hProcess};
            m_running = WaitForMultipleObjects(2, waited, FALSE, 120000) == WAIT_OBJECT_0;
        }
    }
    ~RunningCopy()
    {
        if (m_process.hProcess) {
            TerminateProcess(m_process.hProcess, 0);
            WaitForSingleObject(m_process.hProcess, 60000);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
        if (m_started)
            CloseHandle(m_started);
    }
    RunningCopy(const RunningCopy &) = delete;
    RunningCopy &operator=(const RunningCopy &) = delete;

    bool isRunning() const { return m_running && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT; }

private:
    HANDLE m_started = nullptr;
    PROCESS_INFORMATION m_process{};
    bool m_running = false;
};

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

// What lies at a name that a commit renames aside.
enum class Occupant { PlainFile, ReadOnlyFile, RunningProgram };

} // namespace

Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(Occupant)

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
        const QList<QStringList> expectedMade{{QStringLiteral("a"), QStringLiteral("a/b")}, {QStringLiteral("a/b/c")}, {}};
        {
            const TestSeamSetting takingLevelsAway(FileSystemSeams::levelsHeld, takeLevelsAway);
            for (int index = 0; index < files.size(); ++index) {
                const QString &name = files.at(index);
                QString error;
                QStringList made;
                QVERIFY2(FileSystem::makeDirectories(m_base, name.section(QLatin1Char('/'), 0, -2), &error, &made), qPrintable(error));
                QCOMPARE(made, expectedMade.at(index));
                QFile file;
                QVERIFY2(FileSystem::createNewFile(file, m_base, name, &error), qPrintable(error));
                QCOMPARE(file.write(name.toUtf8()), qint64(name.size()));
            }
        }

        QCOMPARE(attempts.size(), files.size());
        for (const Attempt &attempt : qAsConst(attempts)) {
            QVERIFY2(attempt.renameError == ERROR_SHARING_VIOLATION,
                     qPrintable(QStringLiteral("renaming a level above %1: error %2").arg(attempt.file).arg(attempt.renameError)));
            QVERIFY2(attempt.removeError == ERROR_SHARING_VIOLATION,
                     qPrintable(QStringLiteral("removing the level above %1: error %2").arg(attempt.file).arg(attempt.removeError)));
        }
        QVERIFY(!QFileInfo::exists(m_base + QStringLiteral("/moved")));
        for (const QString &name : files)
            QCOMPARE(readAll(m_base + QLatin1Char('/') + name), name.toUtf8());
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
        QString error;
        QVERIFY2(FileSystem::openRegularFile(held, m_base, QStringLiteral("launcher.exe"), &error), qPrintable(error));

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
    // exFAT volumes do not: levels are seen as levels, and a file is installed the way a commit
    // does it: written under its temporary name, an earlier file (read-only or not) renamed
    // aside, the temporary given the real name, and the set-aside name removed, which goes the
    // classic way there (FAT keeps no second names that READONLY would be shared with).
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
        const TestSeamSetting fatVolume(WinFileSeams::volumeAnswers, fatVolumeAnswers);

        const QString name = QStringLiteral("a/b/file.txt");
        const QString temporary = FileSystemNames::installerName(name, FileSystemNames::InstallerName::Temporary);
        const QString setAside = FileSystemNames::installerName(name, FileSystemNames::InstallerName::SetAside);
        QString error;
        QVERIFY2(FileSystem::makeDirectories(m_base, QStringLiteral("a/b"), &error), qPrintable(error));
        QFile file;
        QVERIFY2(FileSystem::createNewFile(file, m_base, temporary, &error), qPrintable(error));
        QCOMPARE(file.write("payload"), qint64(7));
        QVERIFY2(FileSystem::setAttributes(file, FILE_ATTRIBUTE_HIDDEN, &error), qPrintable(error));
        file.close();
        const std::optional<FileSystem::Entry> entry = FileSystem::lookUp(m_base, name, &error);
        QVERIFY2(entry, qPrintable(error));
        const std::optional<FileSystem::Kind> there = entry->kind;
        if (*there == FileSystem::Kind::Other)
            QVERIFY2(FileSystem::rename(m_base, name, setAside.section(QLatin1Char('/'), -1), &error), qPrintable(error));
        QVERIFY2(FileSystem::rename(m_base, temporary, QStringLiteral("file.txt"), &error), qPrintable(error));
        if (*there == FileSystem::Kind::Other)
            QVERIFY2(FileSystem::removeName(m_base, setAside, &error), qPrintable(error));
        QFile log;
        QVERIFY2(FileSystem::openForAppending(log, m_base, QStringLiteral("a/b/install.log"), &error), qPrintable(error));
        log.close();

        const QString path = m_base + QStringLiteral("/a/b/file.txt");
        QCOMPARE(readAll(path), QByteArray("payload"));
        QCOMPARE(GetFileAttributesW(native(path).c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
                 DWORD(FILE_ATTRIBUTE_HIDDEN));
        QCOMPARE(sorted(namesIn(m_base + QStringLiteral("/a/b"))), QStringList({QStringLiteral("file.txt"), QStringLiteral("install.log")}));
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
        const TestSeamSetting volume(WinFileSeams::volumeAnswers,
                                     obstacle == Obstacle::NoAttributesAnswered ? noAttributesAnswered : nullptr);
        const auto letGo = qScopeGuard([&] {
            if (holder != INVALID_HANDLE_VALUE)
                CloseHandle(holder);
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
            expected = QStringLiteral("%1: is a file, where a directory belongs").arg(shown);
            break;
        case Obstacle::NoAttributesAnswered:
            expected = QStringLiteral("%1: cannot read its attributes: %2").arg(shown, systemText(ERROR_INVALID_PARAMETER));
            break;
        }

        QString error;
        QStringList made;
        QVERIFY(!FileSystem::makeDirectories(m_base, QStringLiteral("level/deeper"), &error, &made));
        QCOMPARE(error, expected);
        // A level made before the failure is still told, so that it can be taken away.
        QCOMPARE(made, obstacle == Obstacle::NoAttributesAnswered ? QStringList{QStringLiteral("level")} : QStringList());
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
        QVERIFY2(FileSystem::createNewFile(file, m_base, QStringLiteral("attr.bin"), &error), qPrintable(error));
        file.write("data");
        const QDateTime when = QDateTime(QDate(2020, 5, 17), QTime(8, 30, 0), Qt::UTC);
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
        QVERIFY2(FileSystem::setAttributes(file, attributes, &error), qPrintable(error));
        file.close();
        const std::wstring name = native(m_base + QStringLiteral("/attr.bin"));
        const DWORD got = GetFileAttributesW(name.c_str());
        // The system may add the archive bit to any file written.
        const quint32 mask = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
        QCOMPARE(quint32(got) & mask, expected);
        QCOMPARE(QFileInfo(m_base + QStringLiteral("/attr.bin")).lastModified().toUTC(), when);
        QCOMPARE(readAll(m_base + QStringLiteral("/attr.bin")), QByteArray("data"));
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    void renamesAside_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::newRow("a plain file") << Occupant::PlainFile;
        QTest::newRow("a read-only file") << Occupant::ReadOnlyFile;
        QTest::newRow("a running program's image") << Occupant::RunningProgram;
    }

    // An earlier file at a payload's name takes its set-aside name within its folder, whatever
    // holds it: its bytes and attributes go with it.
    void renamesAside()
    {
        QFETCH(Occupant, occupant);
        const QString name = QStringLiteral("client.exe");
        const QString path = m_base + QLatin1Char('/') + name;
        const QString setAside = FileSystemNames::installerName(name, FileSystemNames::InstallerName::SetAside);
        if (occupant == Occupant::RunningProgram)
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), path));
        else
            QVERIFY(writeFile(path, "earlier"));
        const QByteArray bytes = readAll(path);
        if (occupant == Occupant::ReadOnlyFile)
            QVERIFY(SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_READONLY));
        std::unique_ptr<RunningCopy> running;
        if (occupant == Occupant::RunningProgram) {
            running = std::make_unique<RunningCopy>(path);
            QVERIFY(running->isRunning());
        }

        QString error;
        QVERIFY2(FileSystem::rename(m_base, name, setAside, &error), qPrintable(error));
        if (running)
            QVERIFY(running->isRunning());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(readAll(m_base + QLatin1Char('/') + setAside), bytes);
        const DWORD attributes = GetFileAttributesW(native(m_base + QLatin1Char('/') + setAside).c_str());
        QCOMPARE(bool(attributes & FILE_ATTRIBUTE_READONLY), occupant == Occupant::ReadOnlyFile);
        running.reset();
        SetFileAttributesW(native(m_base + QLatin1Char('/') + setAside).c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    void setAsideWhileAnotherProgramReads_data()
    {
        QTest::addColumn<bool>("posixDeletionRefused");
        QTest::newRow("as the system answers") << false;
        QTest::newRow("without POSIX deletion (Windows before 10 1809, FAT32, exFAT)") << true;
    }

    // A scanner or the running client holds the old file open, sharing delete: it is renamed
    // aside all the same, and its set-aside name goes at the latest when the holder lets go. A
    // holder that does not share delete keeps the name, and the cause is told.
    void setAsideWhileAnotherProgramReads()
    {
        QFETCH(bool, posixDeletionRefused);
        const QString path = m_base + QStringLiteral("/core.dll");
        const QString setAside = FileSystemNames::installerName(QStringLiteral("core.dll"), FileSystemNames::InstallerName::SetAside);
        QVERIFY(writeFile(path, "old version"));
        const TestSeamSetting volume(WinFileSeams::volumeAnswers, posixDeletionRefused ? fatVolumeAnswers : nullptr);

        HANDLE exclusive = CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        QVERIFY(exclusive != INVALID_HANDLE_VALUE);
        QString error;
        QVERIFY(!FileSystem::rename(m_base, QStringLiteral("core.dll"), setAside, &error));
        QCOMPARE(error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), systemText(ERROR_SHARING_VIOLATION)));
        CloseHandle(exclusive);
        QCOMPARE(readAll(path), QByteArray("old version"));

        HANDLE sharing = CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(sharing != INVALID_HANDLE_VALUE);
        const auto letGo = qScopeGuard([&sharing] {
            if (sharing != INVALID_HANDLE_VALUE)
                CloseHandle(sharing);
        });
        QVERIFY2(FileSystem::rename(m_base, QStringLiteral("core.dll"), setAside, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY2(FileSystem::removeName(m_base, setAside, &error), qPrintable(error));
        // The classic deletion takes the name with the last handle.
        if (posixDeletionRefused)
            QCOMPARE(namesIn(m_base), QStringList{setAside});
        char read[16] = {};
        DWORD count = 0;
        QVERIFY(ReadFile(sharing, read, sizeof read, &count, nullptr));
        QCOMPARE(QByteArray(read, int(count)), QByteArray("old version"));
        CloseHandle(sharing);
        sharing = INVALID_HANDLE_VALUE;
        QCOMPARE(namesIn(m_base), QStringList());
    }

    // A name already taken stays as it is, and so does the file that was to take it or be made there.
    void renameNeverReplaces()
    {
        QVERIFY(writeFile(m_base + QStringLiteral("/new"), "new"));
        QVERIFY(writeFile(m_base + QStringLiteral("/taken"), "taken"));
        QString error;
        QVERIFY(!FileSystem::rename(m_base, QStringLiteral("new"), QStringLiteral("taken"), &error));
        QCOMPARE(error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_base + QStringLiteral("/new")),
                                                     systemText(ERROR_ALREADY_EXISTS)));
        QFile file;
        QVERIFY(!FileSystem::createNewFile(file, m_base, QStringLiteral("taken"), &error));
        QCOMPARE(error, QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_base + QStringLiteral("/taken")),
                                                     systemText(ERROR_ALREADY_EXISTS)));
        QCOMPARE(readAll(m_base + QStringLiteral("/new")), QByteArray("new"));
        QCOMPARE(readAll(m_base + QStringLiteral("/taken")), QByteArray("taken"));
        // Nor does a new name lead into another folder.
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/sub")));
        QVERIFY(!FileSystem::rename(m_base, QStringLiteral("new"), QStringLiteral("sub/new"), &error));
        QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/new")));
    }

    // A link at a payload's name is renamed itself; what it leads to keeps its name and bytes.
    void renamesALinkItself()
    {
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/outside")));
        QVERIFY(writeFile(m_base + QStringLiteral("/outside/victim"), "victim"));
        const QString link = m_base + QStringLiteral("/link");
        if (!CreateSymbolicLinkW(native(link).c_str(), native(m_base + QStringLiteral("/outside/victim")).c_str(),
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
            QSKIP(qPrintable(QStringLiteral("this system makes no symbolic link here: %1").arg(systemText(GetLastError()))));
        // Wine 8 answers CreateSymbolicLinkW with success and makes nothing, and makes no
        // junction either: there the rename of a link is the same call as a file's, shown above.
        const DWORD attributes = GetFileAttributesW(native(link).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            QSKIP("this system reports success for a symbolic link but no reparse point is there (Wine 8)");
        QCOMPARE(kindAt(m_base, QStringLiteral("link")), QStringLiteral("other"));
        QString error;
        QVERIFY2(FileSystem::rename(m_base, QStringLiteral("link"), QStringLiteral("link.~varnok-old"), &error),
                 qPrintable(error));
        QCOMPARE(readAll(m_base + QStringLiteral("/outside/victim")), QByteArray("victim"));
        QCOMPARE(namesIn(m_base + QStringLiteral("/outside")), QStringList{QStringLiteral("victim")});
        QCOMPARE(sorted(namesIn(m_base)), sorted({QStringLiteral("link.~varnok-old"), QStringLiteral("outside")}));
        QVERIFY2(FileSystem::removeName(m_base, QStringLiteral("link.~varnok-old"), &error), qPrintable(error));
        QCOMPARE(readAll(m_base + QStringLiteral("/outside/victim")), QByteArray("victim"));
    }

    void listsAFolder_data()
    {
        QTest::addColumn<bool>("idClassRefused");
        QTest::newRow("with file IDs") << false;
        QTest::newRow("on a volume that refuses the file-ID class") << true;
    }

    // Real folders apart from everything else, the installer's own names included; an empty
    // folder lists nothing.
    void listsAFolder()
    {
        QFETCH(bool, idClassRefused);
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/top/inner/deeper")));
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/top/empty")));
        QVERIFY(writeFile(m_base + QStringLiteral("/top/a.txt"), "a"));
        QVERIFY(writeFile(m_base + QStringLiteral("/top/b.dll.~varnok-new"), "b"));
        QVERIFY(writeFile(m_base + QStringLiteral("/top/\u6587\u4ef6.txt"), "c"));
        QVERIFY(SetFileAttributesW(native(m_base + QStringLiteral("/top/a.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
        const auto writable = qScopeGuard([this] {
            SetFileAttributesW(native(m_base + QStringLiteral("/top/a.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
        });
        const TestSeamSetting volume(WinFileSeams::volumeAnswers, idClassRefused ? noIdDirectoryClassAnswered : nullptr);

        QString error;
        const std::optional<FileSystem::Listing> top = FileSystem::list(m_base, QStringLiteral("top"), &error);
        QVERIFY2(top, qPrintable(error));
        QCOMPARE(sorted(top->directories), QStringList({QStringLiteral("empty"), QStringLiteral("inner")}));
        QCOMPARE(sorted(top->others), sorted({QStringLiteral("a.txt"), QStringLiteral("b.dll.~varnok-new"),
                                              QStringLiteral("\u6587\u4ef6.txt")}));
        const std::optional<FileSystem::Listing> empty = FileSystem::list(m_base, QStringLiteral("top/empty"), &error);
        QVERIFY2(empty, qPrintable(error));
        QVERIFY(empty->directories.isEmpty() && empty->others.isEmpty());
        const std::optional<FileSystem::Listing> base = FileSystem::list(m_base, QString(), &error);
        QVERIFY2(base, qPrintable(error));
        QCOMPARE(base->directories, QStringList{QStringLiteral("top")});
        QVERIFY(!FileSystem::list(m_base, QStringLiteral("top/a.txt"), &error));
        QVERIFY(error.startsWith(QDir::toNativeSeparators(m_base + QStringLiteral("/top/a.txt: "))));
    }

    // What lies at a name, and what may be removed there.
    void kindsAndRemovals()
    {
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/full/inner")));
        QVERIFY(QDir().mkpath(m_base + QStringLiteral("/empty")));
        QVERIFY(writeFile(m_base + QStringLiteral("/file"), "file"));
        QString error;
        QCOMPARE(kindAt(m_base, QStringLiteral("nothing")), QStringLiteral("absent"));
        QCOMPARE(kindAt(m_base, QStringLiteral("empty")), QStringLiteral("directory"));
        QCOMPARE(kindAt(m_base, QStringLiteral("file")), QStringLiteral("other"));
        QCOMPARE(kindAt(m_base, QStringLiteral("file.~varnok-old")), QStringLiteral("absent"));
        QCOMPARE(kindAt(m_base, QStringLiteral("file/below")), QStringLiteral("unknown"));
        QCOMPARE(kindAt(m_base, QStringLiteral("nul")), QStringLiteral("unknown"));

        QVERIFY(!FileSystem::removeName(m_base, QStringLiteral("empty"), &error));
        QCOMPARE(error, QStringLiteral("%1: is a directory").arg(QDir::toNativeSeparators(m_base + QStringLiteral("/empty"))));
        QVERIFY(!FileSystem::removeEmptyDirectory(m_base, QStringLiteral("file"), &error));
        QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/file")));
        QVERIFY(!FileSystem::removeEmptyDirectory(m_base, QStringLiteral("full"), &error));
        QVERIFY2(error.endsWith(systemText(ERROR_DIR_NOT_EMPTY)), qPrintable(error));
        QVERIFY(QFileInfo::exists(m_base + QStringLiteral("/full/inner")));
        QVERIFY2(FileSystem::removeEmptyDirectory(m_base, QStringLiteral("empty"), &error), qPrintable(error));
        QVERIFY2(FileSystem::removeName(m_base, QStringLiteral("file"), &error), qPrintable(error));
        QCOMPARE(kindAt(m_base, QStringLiteral("empty")), QStringLiteral("absent"));
        QCOMPARE(kindAt(m_base, QStringLiteral("file")), QStringLiteral("absent"));
    }
};

int main(int argc, char *argv[])
{
    // The running copy renamesAside starts: it tells it runs and waits to be ended.
    if (argc == 3 && std::strcmp(argv[1], kStayRunning) == 0) {
        const HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, QString::fromLocal8Bit(argv[2]).toStdWString().c_str());
        if (!started || !SetEvent(started))
            return 1;
        Sleep(INFINITE);
    }
    QCoreApplication app(argc, argv);
    WinFileSystemTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_winfilesystem.moc"
