// What the file-system facility promises on every system, one table of occupants and names for
// both: nothing that lies below the base is followed or written through, nothing outside changes
// (bytes, names, attributes or times), climbing and empty names and names Windows cannot store
// are refused with nothing made and the same message. Built for Linux and for Windows (run there
// under Wine); the rows a system cannot set up are skipped with the reason.

#include "filesystem.h"
#include "occupants.h"
#include "windowsnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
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
        QCOMPARE(contentOf((box).victim), QByteArray("outside bytes"));                                                \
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
    void freshFileAtAnOccupiedName_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("nothing") << Occupant::Nothing << true;
        QTest::newRow("earlier file") << Occupant::RegularFile << true;
        QTest::newRow("read-only earlier file") << Occupant::ReadOnlyFile << true;
        QTest::newRow("second name of an outside file") << Occupant::HardLinkToOutsideFile << true;
        QTest::newRow("second name of a read-only outside file") << Occupant::HardLinkToReadOnlyOutsideFile << true;
        QTest::newRow("link to an outside file") << Occupant::LinkToOutsideFile << true;
        QTest::newRow("link to an outside folder") << Occupant::LinkToOutsideDirectory << true;
        QTest::newRow("dangling link") << Occupant::DanglingLink << true;
        QTest::newRow("link to a device") << Occupant::LinkToDevice << true;
        QTest::newRow("fifo") << Occupant::Fifo << true;
        QTest::newRow("a folder where the file belongs") << Occupant::Directory << false;
    }

    void freshFileAtAnOccupiedName()
    {
        QFETCH(Occupant, occupant);
        QFETCH(bool, succeeds);
        Sandbox sandbox;
        QVERIFY(QDir().mkpath(sandbox.at(QStringLiteral("sub"))));
        const QString path = sandbox.at(QStringLiteral("sub/file"));
        PLANT(sandbox, path, occupant);
        succeeds = succeeds && namesGoAlone(occupant, sandbox);

        QFile file;
        QString error;
        QCOMPARE(FileSystem::createFreshFile(file, sandbox.base, QStringLiteral("sub/file"), &error), succeeds);
        if (succeeds) {
            QCOMPARE(file.write("payload"), qint64(7));
            file.close();
            QVERIFY(Occupants::isRealFile(path));
            QCOMPARE(contentOf(path), QByteArray("payload"));
        } else {
            QVERIFY(!error.isEmpty());
            if (occupant == Occupant::Directory)
                QVERIFY(Occupants::isRealDirectory(path + QStringLiteral("/inner")));
        }
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    void levelsMadeOrRefused_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("missing level made") << Occupant::Nothing << true;
        QTest::newRow("real folder kept") << Occupant::Directory << true;
        QTest::newRow("link to an outside folder replaced") << Occupant::LinkToOutsideDirectory << true;
        QTest::newRow("link to an outside file replaced") << Occupant::LinkToOutsideFile << true;
        QTest::newRow("dangling link replaced") << Occupant::DanglingLink << true;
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

        QString error;
        QCOMPARE(FileSystem::makeDirectories(sandbox.base, QStringLiteral("level/deeper"), &error), succeeds);
        QCOMPARE(error.isEmpty(), succeeds);
        QFile file;
        QCOMPARE(FileSystem::createFreshFile(file, sandbox.base, QStringLiteral("level/deeper/file"), &error), succeeds);
        file.close();
        if (succeeds) {
            QVERIFY(Occupants::isRealDirectory(sandbox.at(QStringLiteral("level"))));
            QVERIFY(Occupants::isRealFile(sandbox.at(QStringLiteral("level/deeper/file"))));
        } else if (occupant == Occupant::RegularFile) {
            QCOMPARE(contentOf(sandbox.at(QStringLiteral("level"))), QByteArray("earlier"));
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
        QVERIFY(!FileSystem::createFreshFile(fresh, sandbox.base, name, &error));
        QVERIFY(!error.isEmpty());
        QFile appended;
        QVERIFY(!FileSystem::openForAppending(appended, sandbox.base, name));
        QFile read;
        QVERIFY(!FileSystem::openRegularFile(read, sandbox.base, name));

        QCOMPARE(entriesOf(sandbox.base), QStringList());
        QCOMPARE(entriesOf(sandbox.scratch.path()), (QStringList{QStringLiteral("base"), QStringLiteral("outside")}));
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }

    void namesWindowsCannotStoreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        for (const WindowsNames::Name &refused : WindowsNames::refused())
            QTest::newRow(refused.row) << refused.name << refused.problem;
    }

    // The payload is made for Windows: what Windows cannot store, or stores where its programs
    // cannot open or delete it, is refused on every system, as a file or as a level above one,
    // with the same message and nothing made.
    void namesWindowsCannotStoreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        const QString message = QStringLiteral("the name \"%1\" %2").arg(name, problem);
        Sandbox sandbox;
        QString error;
        QVERIFY(!FileSystem::makeDirectories(sandbox.base, QStringLiteral("sub/") + name, &error));
        QCOMPARE(error, message);
        error.clear();
        QFile fresh;
        QVERIFY(!FileSystem::createFreshFile(fresh, sandbox.base, QStringLiteral("sub/") + name, &error));
        QCOMPARE(error, message);
        error.clear();
        QVERIFY(!FileSystem::createFreshFile(fresh, sandbox.base, name + QStringLiteral("/file"), &error));
        QCOMPARE(error, message);
        QFile appended;
        QVERIFY(!FileSystem::openForAppending(appended, sandbox.base, name));
        QCOMPARE(entriesOf(sandbox.base), QStringList());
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
        QVERIFY2(FileSystem::createFreshFile(file, sandbox.base, name + QLatin1Char('/') + name, &error), qPrintable(error));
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
        QCOMPARE(FileSystem::openRegularFile(file, sandbox.base, QStringLiteral("file")), opens);
        if (opens)
            QCOMPARE(file.readAll(), QByteArray("earlier"));
    }

    void readingFollowsNoLinkOnTheWay()
    {
        Sandbox sandbox;
        PLANT(sandbox, sandbox.at(QStringLiteral("via")), Occupant::LinkToOutsideDirectory);
        QFile file;
        QVERIFY(!FileSystem::openRegularFile(file, sandbox.base, QStringLiteral("via/victim")));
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
        QCOMPARE(FileSystem::openForAppending(file, sandbox.base, QStringLiteral("log")), !expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(file.write("record"), qint64(6));
            file.close();
            QVERIFY(Occupants::isRealFile(path));
            QCOMPARE(contentOf(path), expected);
        }
        CHECK_OUTSIDE_UNTOUCHED(sandbox);
    }
};

QTEST_GUILESS_MAIN(FileSystemContractTest)
#include "tst_filesystemcontract.moc"
