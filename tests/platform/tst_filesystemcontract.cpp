// What the file-system facility promises on every system, one table of occupants and names for
// both: nothing that lies below the base is followed or written through, nothing outside changes
// (bytes, names, attributes or times), climbing and empty names and names Windows cannot store
// are refused with nothing made and the same message. Built for Linux and for Windows (run there
// under Wine); the rows a system cannot set up are skipped with the reason.

#include "filecontents.h"
#include "filesystem.h"
#include "filesystemseams.h"
#include "occupants.h"
#include "windowsnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

std::optional<FileSystem::Kind> kindAt(const QString &base, const QString &relativePath, QString *error)
{
    const std::optional<FileSystem::Entry> entry = FileSystem::lookUp(base, relativePath, error);
    return entry ? std::optional<FileSystem::Kind>(entry->kind) : std::nullopt;
}

bool isLink(Occupant occupant)
{
    return occupant == Occupant::LinkToOutsideDirectory || occupant == Occupant::LinkToOutsideFile
           || occupant == Occupant::DanglingLink;
}

QStringList entriesOf(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

// A scratch folder holding the base and, beside it, a folder whose one file must never change.
struct Sandbox {
    QTemporaryDir scratch;
    QString base = scratch.filePath(QStringLiteral("base"));
    QString outside = scratch.filePath(QStringLiteral("outside"));
    QString victim = outside + QStringLiteral("/victim");
    // Its attributes and times once the occupant is in place.
    QString victimMetadata;

    Sandbox()
    {
        QDir().mkpath(base);
        QDir().mkpath(outside);
        QFile file(victim);
        if (file.open(QIODevice::WriteOnly))
            file.write("outside bytes");
        file.close();
        victimMetadata = Occupants::metadataOf(victim);
    }
    QString at(const QString &relative) const { return base + QLatin1Char('/') + relative; }
};

} // namespace

// Skips the row, naming what this system lacks, when it cannot set the occupant up.
#define PLANT(box, where, what)                                                                                        \
    do {                                                                                                               \
        QString why;                                                                                                   \
        if (!Occupants::canPlant(what, (box).scratch.path(), &why))                                                    \
            QSKIP(qPrintable(why));                                                                                    \
        QVERIFY2(Occupants::plant(where, what, (box).outside), "planting the occupant");                               \
        (box).victimMetadata = Occupants::metadataOf((box).victim);                                                    \
    } while (false)

// The outside as it was once the occupant was planted: one file, its bytes, attributes and times.
#define CHECK_OUTSIDE_UNTOUCHED(box)                                                                                   \
    do {                                                                                                               \
        QCOMPARE(entriesOf((box).outside), QStringList{QStringLiteral("victim")});                                     \
        QCOMPARE(readAll((box).victim), QByteArray("outside bytes"));                                                \
        QCOMPARE(Occupants::metadataOf((box).victim), (box).victimMetadata);                                           \
    } while (false)

Q_DECLARE_METATYPE(Occupant)

namespace {

// A read-only file's other name goes only where the system can take a name away without
// clearing the file's READONLY; elsewhere it is left as it is and the call fails.
bool namesGoAlone(Occupant occupant, const Sandbox &sandbox)
{
    return occupant != Occupant::HardLinkToReadOnlyOutsideFile || Occupants::removesReadOnlyNamesAlone(sandbox.scratch.path());
}

} // namespace

class FileSystemContractTest : public QObject
{
    Q_OBJECT

private slots:
    void occupantSetAsideForANewFile_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::newRow("nothing") << Occupant::Nothing;
        QTest::newRow("earlier file") << Occupant::RegularFile;
        QTest::newRow("read-only earlier file") << Occupant::ReadOnlyFile;
        QTest::newRow("second name of an outside file") << Occupant::HardLinkToOutsideFile;
        QTest::newRow("second name of a read-only outside file") << Occupant::HardLinkToReadOnlyOutsideFile;
        QTest::newRow("link to an outside file") << Occupant::LinkToOutsideFile;
        QTest::newRow("link to an outside folder") << Occupant::LinkToOutsideDirectory;
        QTest::newRow("dangling link") << Occupant::DanglingLink;
        QTest::newRow("link to a device") << Occupant::LinkToDevice;
        QTest::newRow("fifo") << Occupant::Fifo;
    }

    // What a commit does at a name: a new file is never made over an occupant, which is renamed
    // aside as itself (a link as the link) and then removed by its name alone.
    void occupantSetAsideForANewFile()
    {
        QFETCH(Occupant, occupant);
        Sandbox sandbox;
        QVERIFY(QDir().mkpath(sandbox.at(QStringLiteral("sub"))));
        const QString path = sandbox.at(QStringLiteral("sub/file"));
        PLANT(sandbox, path, occupant);
        const QString name = QStringLiteral("sub/file");
        const QString aside = QStringLiteral("sub/file.~varnok-old");

        QFile file;
        QString error;
        const bool occupied = occupant != Occupant::Nothing;
        QCOMPARE(kindAt(sandbox.base, name, &error),
                 std::optional<FileSystem::Kind>(occupied ? FileSystem::Kind::Other : FileSystem::Kind::Absent));
        if (occupied) {
            QVERIFY(!FileSystem::createNewFile(file, sandbox.base, name, &error));
            QVERIFY2(error.startsWith(QDir::toNativeSeparators(path) + QStringLiteral(": ")), qPrintable(error));
            QVERIFY2(FileSystem::rename(sandbox.base, name, QStringLiteral("file.~varnok-old"), &error), qPrintable(error));
        }
        QVERIFY2(FileSystem::createNewFile(file, sandbox.base, name, &error), qPrintable(error));
        QCOMPARE(file.write("payload"), qint64(7));
        file.close();
        QVERIFY(Occupants::isRealFile(path));
        QCOMPARE(readAll(path), QByteArray("payload"));
        if (occupied) {
            const bool removed = FileSystem::removeName(sandbox.base, aside, &error);
            QCOMPARE(removed, namesGoAlone(occupant, sandbox));
            QCOMPARE(kindAt(sandbox.base, aside, &error),
                     std::optional<FileSystem::Kind>(removed ? FileSystem::Kind::Absent : FileSystem::Kind::Other));
        }
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    void renameNeverReplaces_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::newRow("earlier file") << Occupant::RegularFile;
        QTest::newRow("link to an outside file") << Occupant::LinkToOutsideFile;
        QTest::newRow("folder") << Occupant::Directory;
    }

    void renameNeverReplaces()
    {
        QFETCH(Occupant, occupant);
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("taken")), occupant);
        QFile file;
        QString error;
        QVERIFY(FileSystem::createNewFile(file, sandbox.base, QStringLiteral("mine"), &error));
        file.close();
        QVERIFY(!FileSystem::rename(sandbox.base, QStringLiteral("mine"), QStringLiteral("taken"), &error));
        QVERIFY2(error.startsWith(QDir::toNativeSeparators(sandbox.at(QStringLiteral("mine"))) + QStringLiteral(": ")),
                 qPrintable(error));
        QVERIFY(Occupants::isRealFile(sandbox.at(QStringLiteral("mine"))));
        QCOMPARE(kindAt(sandbox.base, QStringLiteral("taken"), &error),
                 std::optional<FileSystem::Kind>(occupant == Occupant::Directory ? FileSystem::Kind::Directory
                                                                                 : FileSystem::Kind::Other));
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    // Real folders apart from everything else, links and the installer's own names too; a
    // link is never listed as the folder it leads to.
    void listingTellsFoldersFromTheRest()
    {
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("link")), Occupant::LinkToOutsideDirectory);
        QVERIFY(QDir().mkpath(sandbox.at(QStringLiteral("folder/inner"))));
        QFile file;
        QString error;
        QVERIFY(FileSystem::createNewFile(file, sandbox.base, QStringLiteral("file.~varnok-new"), &error));
        file.close();
        const std::optional<FileSystem::Listing> listing = FileSystem::list(sandbox.base, QString(), &error);
        QVERIFY2(listing, qPrintable(error));
        QCOMPARE(listing->directories, QStringList{QStringLiteral("folder")});
        QStringList others = listing->others;
        others.sort();
        QCOMPARE(others, (QStringList{QStringLiteral("file.~varnok-new"), QStringLiteral("link")}));
        QVERIFY(!FileSystem::list(sandbox.base, QStringLiteral("link"), &error));
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    // Only an empty real folder is removed as one: never a link, never what it leads to.
    void removingAFolderTakesNoLink()
    {
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("link")), Occupant::LinkToOutsideDirectory);
        QVERIFY(QDir().mkpath(sandbox.at(QStringLiteral("folder/inner"))));
        QString error;
        QVERIFY(!FileSystem::removeEmptyDirectory(sandbox.base, QStringLiteral("folder"), &error));
        QVERIFY(FileSystem::removeEmptyDirectory(sandbox.base, QStringLiteral("folder/inner"), &error));
        QVERIFY(!FileSystem::removeEmptyDirectory(sandbox.base, QStringLiteral("link"), &error));
        QVERIFY(QFileInfo(sandbox.at(QStringLiteral("link"))).isSymLink() || QFileInfo(sandbox.at(QStringLiteral("link"))).isJunction());
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    void levelsMadeOrRefused_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("missing level made") << Occupant::Nothing << true;
        QTest::newRow("real folder kept") << Occupant::Directory << true;
        QTest::newRow("another user's link to an outside folder refused") << Occupant::LinkToOutsideDirectory << false;
        QTest::newRow("another user's link to an outside file refused") << Occupant::LinkToOutsideFile << false;
        QTest::newRow("another user's dangling link refused") << Occupant::DanglingLink << false;
        QTest::newRow("earlier file refused") << Occupant::RegularFile << false;
        QTest::newRow("second name of an outside file refused") << Occupant::HardLinkToOutsideFile << false;
        QTest::newRow("second name of a read-only outside file refused") << Occupant::HardLinkToReadOnlyOutsideFile << false;
        QTest::newRow("fifo refused") << Occupant::Fifo << false;
    }

    void levelsMadeOrRefused()
    {
        QFETCH(Occupant, occupant);
        QFETCH(bool, succeeds);
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("level")), occupant);
        const TestSeamSetting<bool(const QString &)> anotherUsers(FileSystemSeams::ownerIsInstallers,
                                                                  [](const QString &) { return false; });
        QString why;
        if (isLink(occupant) && !Occupants::disown(sandbox.at(QStringLiteral("level")), &why))
            QSKIP(qPrintable(why));

        QString error;
        QCOMPARE(FileSystem::makeDirectories(sandbox.base, QStringLiteral("level/deeper"), &error), succeeds);
        QCOMPARE(error.isEmpty(), succeeds);
        QFile file;
        QCOMPARE(FileSystem::createNewFile(file, sandbox.base, QStringLiteral("level/deeper/file"), &error), succeeds);
        file.close();
        if (succeeds) {
            QVERIFY(Occupants::isRealDirectory(sandbox.at(QStringLiteral("level"))));
            QVERIFY(Occupants::isRealFile(sandbox.at(QStringLiteral("level/deeper/file"))));
        } else if (occupant == Occupant::RegularFile) {
            QCOMPARE(readAll(sandbox.at(QStringLiteral("level"))), QByteArray("earlier"));
        } else if (isLink(occupant)) {
            QVERIFY(!Occupants::isRealDirectory(sandbox.at(QStringLiteral("level"))));
            QVERIFY(QFileInfo(sandbox.at(QStringLiteral("level"))).isSymLink() || QFileInfo(sandbox.at(QStringLiteral("level"))).isJunction());
        }
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    void climbingAndEmptyNamesRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("beside the base") << QStringLiteral("../escaped");
        QTest::newRow("down and out") << QStringLiteral("a/../../escaped");
        QTest::newRow("down and back") << QStringLiteral("a/../b");
        QTest::newRow("the base itself") << QStringLiteral(".");
        QTest::newRow("a level in place") << QStringLiteral("./a");
        QTest::newRow("an empty level") << QStringLiteral("a//b");
        QTest::newRow("a trailing separator") << QStringLiteral("a/");
        QTest::newRow("an absolute name") << QStringLiteral("/escaped");
        QTest::newRow("no name") << QString();
    }

    void climbingAndEmptyNamesRefused()
    {
        QFETCH(QString, name);
        Sandbox sandbox;
        QString error;
        QVERIFY(!FileSystem::makeDirectories(sandbox.base, name, &error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QFile fresh;
        QVERIFY(!FileSystem::createNewFile(fresh, sandbox.base, name, &error));
        QVERIFY(!error.isEmpty());
        QFile appended;
        QVERIFY(!FileSystem::openForAppending(appended, sandbox.base, name, &error));
        QFile read;
        QVERIFY(!FileSystem::openRegularFile(read, sandbox.base, name, &error));
        QVERIFY(!kindAt(sandbox.base, name, &error));
        QVERIFY(!FileSystem::removeName(sandbox.base, name, &error));
        QVERIFY(!FileSystem::rename(sandbox.base, QStringLiteral("a"), name, &error));

        QCOMPARE(entriesOf(sandbox.base), QStringList());
        QCOMPARE(entriesOf(sandbox.scratch.path()), (QStringList{QStringLiteral("base"), QStringLiteral("outside")}));
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    void namesWindowsCannotStoreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("installersOwn");
        for (const WindowsNames::Name &refused : WindowsNames::refused())
            QTest::newRow(refused.row) << refused.name << refused.problem << refused.installersOwn;
    }

    // The payload is made for Windows: what Windows cannot store, or stores where its programs
    // cannot open or delete it, is refused on every system, as a file or as a level above one,
    // with the same message and nothing made. The installer's own names are refused the same
    // way, except as the last level, where the installer makes them itself.
    void namesWindowsCannotStoreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        QFETCH(bool, installersOwn);
        const QString message = QStringLiteral("the name \"%1\" %2").arg(name, problem);
        Sandbox sandbox;
        QString error;
        QVERIFY(!FileSystem::makeDirectories(sandbox.base, QStringLiteral("sub/") + name, &error));
        QCOMPARE(error, message);
        error.clear();
        QFile fresh;
        QVERIFY(!FileSystem::createNewFile(fresh, sandbox.base, name + QStringLiteral("/file"), &error));
        QCOMPARE(error, message);
        error.clear();
        QCOMPARE(FileSystem::createNewFile(fresh, sandbox.base, name, &error), installersOwn);
        fresh.close();
        QCOMPARE(error, installersOwn ? QString() : message);
        QCOMPARE(entriesOf(sandbox.base), installersOwn ? QStringList{name} : QStringList());
    }

    void namesWindowsStoresMade_data()
    {
        QTest::addColumn<QString>("name");
        for (const WindowsNames::Name &stored : WindowsNames::stored())
            QTest::newRow(stored.row) << stored.name;
    }

    // Beside the refused names: names like them, which are made as they are.
    void namesWindowsStoresMade()
    {
        QFETCH(QString, name);
        Sandbox sandbox;
        QString error;
        QFile file;
        QVERIFY2(FileSystem::makeDirectories(sandbox.base, name, &error), qPrintable(error));
        QVERIFY2(FileSystem::createNewFile(file, sandbox.base, name + QLatin1Char('/') + name, &error), qPrintable(error));
        QCOMPARE(file.write("payload"), qint64(7));
        file.close();
        QCOMPARE(entriesOf(sandbox.base), QStringList{name});
        QCOMPARE(entriesOf(sandbox.at(name)), QStringList{name});
        QVERIFY(Occupants::isRealFile(sandbox.at(name + QLatin1Char('/') + name)));
    }

    void readingOpensPlainFilesOnly_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::addColumn<bool>("opens");
        QTest::newRow("earlier file") << Occupant::RegularFile << true;
        QTest::newRow("missing") << Occupant::Nothing << false;
        QTest::newRow("folder") << Occupant::Directory << false;
        QTest::newRow("link to an outside file") << Occupant::LinkToOutsideFile << false;
        QTest::newRow("link to a device") << Occupant::LinkToDevice << false;
        QTest::newRow("fifo, without blocking") << Occupant::Fifo << false;
    }

    void readingOpensPlainFilesOnly()
    {
        QFETCH(Occupant, occupant);
        QFETCH(bool, opens);
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("file")), occupant);
        QFile file;
        QString error;
        QCOMPARE(FileSystem::openRegularFile(file, sandbox.base, QStringLiteral("file"), &error), opens);
        if (opens)
            QCOMPARE(file.readAll(), QByteArray("earlier"));
        else
            QVERIFY2(error.startsWith(QDir::toNativeSeparators(sandbox.at(QStringLiteral("file"))) + QStringLiteral(": ")),
                     qPrintable(error));
    }

    // A link on the way is taken only where the installer's identity made it: the user who moved
    // a folder elsewhere and linked it back keeps it working, nobody else steers a path.
    void readingFollowsOnlyTheInstallersLinksOnTheWay_data()
    {
        QTest::addColumn<bool>("anotherUsers");
        QTest::newRow("the installer's link followed") << false;
        QTest::newRow("another user's link refused") << true;
    }

    void readingFollowsOnlyTheInstallersLinksOnTheWay()
    {
        QFETCH(bool, anotherUsers);
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("via")), Occupant::LinkToOutsideDirectory);
        static bool s_anotherUsers = false;
        s_anotherUsers = anotherUsers;
        const TestSeamSetting<bool(const QString &)> owner(FileSystemSeams::ownerIsInstallers,
                                                           [](const QString &) { return !s_anotherUsers; });
        QString why;
        if (anotherUsers && !Occupants::disown(sandbox.at(QStringLiteral("via")), &why))
            QSKIP(qPrintable(why));
        QFile file;
        QString error;
        QCOMPARE(FileSystem::openRegularFile(file, sandbox.base, QStringLiteral("via/victim"), &error), !anotherUsers);
        if (!anotherUsers) {
            QCOMPARE(file.readAll(), QByteArray("outside bytes"));
            return;
        }
        // The level that is not the installer's is named.
        QVERIFY2(error.startsWith(QDir::toNativeSeparators(sandbox.at(QStringLiteral("via"))) + QStringLiteral(": ")),
                 qPrintable(error));
        QVERIFY(QFileInfo(sandbox.at(QStringLiteral("via"))).isSymLink() || QFileInfo(sandbox.at(QStringLiteral("via"))).isJunction());
    }

    void appendingKeepsItsOwnFileOnly_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("new log") << Occupant::Nothing << QByteArray("record");
        QTest::newRow("earlier log appended to") << Occupant::RegularFile << QByteArray("earlierrecord");
        QTest::newRow("second name of an outside file replaced") << Occupant::HardLinkToOutsideFile << QByteArray("record");
        QTest::newRow("second name of a read-only outside file replaced")
            << Occupant::HardLinkToReadOnlyOutsideFile << QByteArray("record");
        QTest::newRow("link replaced") << Occupant::LinkToOutsideFile << QByteArray("record");
        QTest::newRow("dangling link replaced") << Occupant::DanglingLink << QByteArray("record");
        QTest::newRow("link to a device replaced") << Occupant::LinkToDevice << QByteArray("record");
        QTest::newRow("fifo replaced") << Occupant::Fifo << QByteArray("record");
        QTest::newRow("a folder refused") << Occupant::Directory << QByteArray();
    }

    void appendingKeepsItsOwnFileOnly()
    {
        QFETCH(Occupant, occupant);
        QFETCH(QByteArray, expected);
        Sandbox sandbox;
        const QString path = sandbox.at(QStringLiteral("log"));
        PLANT(sandbox, path, occupant);
        if (!namesGoAlone(occupant, sandbox))
            expected.clear();

        QFile file;
        QString error;
        QCOMPARE(FileSystem::openForAppending(file, sandbox.base, QStringLiteral("log"), &error), !expected.isEmpty());
        QCOMPARE(error.isEmpty(), !expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(file.write("record"), qint64(6));
            file.close();
            QVERIFY(Occupants::isRealFile(path));
            QCOMPARE(readAll(path), expected);
        }
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }
};

QTEST_GUILESS_MAIN(FileSystemContractTest)
#include "tst_filesystemcontract.moc"
