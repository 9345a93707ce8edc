// What the file-system facility promises on every system, one table of occupants and names for
// both: nothing that lies below the base is followed or written through, climbing and empty
// names are refused with nothing made. Built for Linux and for Windows (run there under Wine);
// the rows a system cannot set up are skipped with the reason.

#include "filesystem.h"
#include "occupants.h"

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

    Sandbox()
    {
        QDir().mkpath(base);
        QDir().mkpath(outside);
        QFile victim(outside + QStringLiteral("/victim"));
        if (victim.open(QIODevice::WriteOnly))
            victim.write("outside bytes");
    }
    QString at(const QString &relative) const { return base + QLatin1Char('/') + relative; }
    bool outsideUntouched() const
    {
        return contentOf(outside + QStringLiteral("/victim")) == "outside bytes"
               && entriesOf(outside) == QStringList{QStringLiteral("victim")};
    }
};

} // namespace

// Skips the row, naming what this system lacks, when it cannot set the occupant up.
#define PLANT(box, where, what)                                                                                        \
    do {                                                                                                               \
        QString why;                                                                                                   \
        if (!Occupants::canPlant(what, (box).scratch.path(), &why))                                                    \
            QSKIP(qPrintable(why));                                                                                    \
        QVERIFY2(Occupants::plant(where, what, (box).outside), "planting the occupant");                               \
    } while (false)

Q_DECLARE_METATYPE(Occupant)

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
            QVERIFY(Occupants::isRealDirectory(path + QStringLiteral("/inner")));
        }
        QVERIFY(sandbox.outsideUntouched());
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
        QVERIFY(sandbox.outsideUntouched());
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
        QVERIFY(sandbox.outsideUntouched());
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

        QFile file;
        QCOMPARE(FileSystem::openForAppending(file, sandbox.base, QStringLiteral("log")), !expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(file.write("record"), qint64(6));
            file.close();
            QVERIFY(Occupants::isRealFile(path));
            QCOMPARE(contentOf(path), expected);
        }
        QVERIFY(sandbox.outsideUntouched());
    }
};

QTEST_GUILESS_MAIN(FileSystemContractTest)
#include "tst_filesystemcontract.moc"
