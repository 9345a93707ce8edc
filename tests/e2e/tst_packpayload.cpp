// The release packer: the manifest's exact layout, the archive's shape, and the trees it refuses.

#include "filecontents.h"
#include "sevenzip.h"
#include "sevenziplayout.h"
#include "windowsnames.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct PackRun {
    int exitCode = -1;
    QString error;
    QString output;
};

// 2023-11-14 22:13:20 UTC
constexpr qint64 kPackTime = 1700000000;

enum class EntryTime { Fixed, PackersDefault };

PackRun runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError()),
            QString::fromUtf8(process.readAllStandardOutput())};
}

QProcessEnvironment withoutSourceDate()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    return environment;
}

PackRun pack(const QString &tree, const QString &outDir, QStringList extra = {}, EntryTime time = EntryTime::Fixed,
             const QProcessEnvironment &environment = withoutSourceDate(),
             const QString &packer = QStringLiteral(VARNOK_SOURCE_DIR "/tools/pack-payload/pack-payload.py"))
{
    if (time == EntryTime::Fixed && !extra.contains(QLatin1String("--keep-times")) && !extra.contains(QLatin1String("--time")))
        extra << QStringLiteral("--time") << QString::number(kPackTime);
    return runProcess(QStringLiteral(PYTHON3_PATH),
                      QStringList{packer, QStringLiteral("--client-dir"), tree, QStringLiteral("--archive"),
                                  outDir + "/varnok_resource.7z", QStringLiteral("--manifest"), outDir + "/fileMd5.json"}
                          + extra,
                      environment);
}

QString listedTime(qint64 secondsSinceEpoch)
{
    return QStringLiteral("Modified = ")
           + QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool setTime(const QString &path, const QDateTime &when)
{
    const qint64 seconds = when.toSecsSinceEpoch();
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// One client tree, made in the given order of its files, with each file's permissions as a
// umask would leave them and the tree's times whatever they are when it is made.
bool makeTree(const QString &tree, const QStringList &order, QFileDevice::Permissions shared)
{
    const QHash<QString, QByteArray> contents{{QStringLiteral("a/b/deep.txt"), "deep"},
                                              {QStringLiteral("a/notes.txt"), QByteArray(4096, 'n')},
                                              {QStringLiteral("launcher.exe"), "MZ launcher"},
                                              {QStringLiteral("空/empty.txt"), ""}};
    for (const QString &name : order) {
        QFile file(tree + '/' + name);
        if (!writeFile(file.fileName(), contents.value(name)))
            return false;
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                               | QFileDevice::WriteUser | shared;
        if (name.endsWith(QLatin1String(".exe")))
            permissions |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
        if (!file.setPermissions(permissions))
            return false;
    }
    return QDir().mkpath(tree + "/empty folder");
}

} // namespace

class PackPayloadTest : public QObject
{
    Q_OBJECT

private slots:
    void writesManifestAndArchive();
    void sameTreeSameArchiveWhateverItsTimes();
    void keepsTheTreesOwnTimesWhenAsked();
    void statesTheDefaultTime_data();
    void statesTheDefaultTime();
    void limitsTheSolidBlockSize();
    void cutsLzma2IntoUnits_data();
    void cutsLzma2IntoUnits();
    void refusesUnsafeTrees_data();
    void refusesUnsafeTrees();
    void refusesNamesTheInstallerRefuses_data();
    void refusesNamesTheInstallerRefuses();
    void namesEveryProblemAtOnce();
    void checksWithoutWriting();
    void makeInstallerRefusesABadTreeBuildingNothing();
};

void PackPayloadTest::writesManifestAndArchive()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + "/b.txt", "b"));
    QVERIFY(writeFile(tree + "/a/深.txt", ""));
    QVERIFY(writeFile(tree + "/a/Z.txt", "Z"));
    QVERIFY(QDir().mkpath(tree + "/bin"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), tree + "/bin/tool.exe"));

    const PackRun run = pack(tree, dir.path());
    QCOMPARE(run.exitCode, 0);
    QFile manifest(dir.filePath(QStringLiteral("fileMd5.json")));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QByteArray text = manifest.readAll();
    const QByteArray toolDigest = QCryptographicHash::hash([] {
        QFile tool(QStringLiteral("/bin/true"));
        return tool.open(QIODevice::ReadOnly) ? tool.readAll() : QByteArray();
    }(), QCryptographicHash::Md5).toHex();
    QCOMPARE(text, QByteArray("{\r\n"
                              "    \"a\\\\Z.txt\": \"21c2e59531c8710156d34a3c30ac81d5\",\r\n"
                              "    \"a\\\\\xe6\xb7\xb1.txt\": \"d41d8cd98f00b204e9800998ecf8427e\",\r\n"
                              "    \"b.txt\": \"92eb5ffee6ae2fec3ad71c777531578f\",\r\n"
                              "    \"bin\\\\tool.exe\": \"") + toolDigest + "\"\r\n}\r\n");

    const QString listing = SevenZip::technicalListing(dir.filePath(QStringLiteral("varnok_resource.7z")));
    QVERIFY(listing.contains(QLatin1String("Blocks = 2")));
    QVERIFY(listing.contains(QLatin1String("BCJ2")));
    QVERIFY(listing.contains(QLatin1String("LZMA2:")));
    QVERIFY(listing.contains(QStringLiteral("Path = a/深.txt")));
}

// A build packs the client it has just made, so the files' times and the umask's bits differ
// from build to build; the archive must not.
void PackPayloadTest::sameTreeSameArchiveWhateverItsTimes()
{
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("a/b/deep.txt"), QStringLiteral("a/notes.txt"), QStringLiteral("launcher.exe"),
                            QStringLiteral("空/empty.txt")};
    QStringList reversed = names;
    std::reverse(reversed.begin(), reversed.end());
    QVERIFY(makeTree(dir.filePath(QStringLiteral("first")), names, QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QVERIFY(makeTree(dir.filePath(QStringLiteral("second")), reversed, QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    QVERIFY(setTime(dir.filePath(QStringLiteral("second/a/notes.txt")), QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC)));

    QCOMPARE(pack(dir.filePath(QStringLiteral("first")), dir.filePath(QStringLiteral("out1"))).exitCode, 0);
    QCOMPARE(pack(dir.filePath(QStringLiteral("second")), dir.filePath(QStringLiteral("out2"))).exitCode, 0);
    const QByteArray archive = readAll(dir.filePath(QStringLiteral("out1/varnok_resource.7z")));
    QVERIFY(!archive.isEmpty());
    QCOMPARE(readAll(dir.filePath(QStringLiteral("out2/varnok_resource.7z"))), archive);
    QCOMPARE(readAll(dir.filePath(QStringLiteral("out2/fileMd5.json"))), readAll(dir.filePath(QStringLiteral("out1/fileMd5.json"))));

    const QString listing = SevenZip::technicalListing(dir.filePath(QStringLiteral("out1/varnok_resource.7z")));
    // Four files and four folders, "empty folder" among them.
    QCOMPARE(listing.count(listedTime(kPackTime)), 8);
    QCOMPARE(listing.count(QStringLiteral("Modified = ")), 8);
    QVERIFY(listing.contains(QLatin1String("-rwxr-xr-x")));
    QVERIFY(!listing.contains(QLatin1String("-rw-rw-")));

    // The packing copy is gone.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("out1"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

void PackPayloadTest::keepsTheTreesOwnTimesWhenAsked()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + "/old.txt", "old"));
    QVERIFY(setTime(tree + "/old.txt", QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC)));
    QCOMPARE(pack(tree, dir.path(), {QStringLiteral("--keep-times")}).exitCode, 0);
    QVERIFY(SevenZip::technicalListing(dir.filePath(QStringLiteral("varnok_resource.7z"))).contains(listedTime(946684800)));

    const PackRun both = pack(tree, dir.path(), {QStringLiteral("--keep-times"), QStringLiteral("--time"), QStringLiteral("1")});
    QCOMPARE(both.exitCode, 2);
    const PackRun empty = pack(tree, dir.path(), {QStringLiteral("--time"), QString()});
    QCOMPARE(empty.exitCode, 2);
    QVERIFY2(empty.error.contains(QLatin1String("--time ''")), qPrintable(empty.error));
}

void PackPayloadTest::statesTheDefaultTime_data()
{
    QTest::addColumn<QString>("sourceDateEpoch");
    QTest::addColumn<bool>("packerInCheckout");
    QTest::addColumn<QString>("source");

    QTest::newRow("SOURCE_DATE_EPOCH first") << "1600000000" << true << "SOURCE_DATE_EPOCH";
    QTest::newRow("else the sources' last commit") << QString() << true << "the time of the sources' last commit";
    QTest::newRow("else the tree's newest time") << QString() << false << "the newest time in the tree";
}

// Without --time, the packer takes the time the build would take, or the tree's own newest one,
// and says which.
void PackPayloadTest::statesTheDefaultTime()
{
    QFETCH(QString, sourceDateEpoch);
    QFETCH(bool, packerInCheckout);
    QFETCH(QString, source);

    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    constexpr qint64 kNewest = 1500000000;
    QVERIFY(writeFile(tree + "/sub/old.txt", "old"));
    QVERIFY(writeFile(tree + "/new.txt", "new"));
    QVERIFY(setTime(tree + "/sub/old.txt", QDateTime::fromSecsSinceEpoch(kNewest - 1000)));
    QVERIFY(setTime(tree + "/sub", QDateTime::fromSecsSinceEpoch(kNewest - 100)));
    QVERIFY(setTime(tree + "/new.txt", QDateTime::fromSecsSinceEpoch(kNewest)));
    QVERIFY(setTime(tree, QDateTime::fromSecsSinceEpoch(kNewest - 10)));

    QProcessEnvironment environment = withoutSourceDate();
    if (!sourceDateEpoch.isEmpty())
        environment.insert(QStringLiteral("SOURCE_DATE_EPOCH"), sourceDateEpoch);
    QString packer = QStringLiteral(VARNOK_SOURCE_DIR "/tools/pack-payload/pack-payload.py");
    qint64 expected = sourceDateEpoch.toLongLong();
    if (!packerInCheckout) {
        // The packer and the name rule it reads, in a folder that is no checkout.
        const QString copy = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(copy + "/tools/pack-payload") && QDir().mkpath(copy + "/platform"));
        QVERIFY(QFile::copy(packer, copy + "/tools/pack-payload/pack-payload.py"));
        QVERIFY(QFile::copy(QStringLiteral(VARNOK_SOURCE_DIR "/platform/filesystemnames.json"),
                            copy + "/platform/filesystemnames.json"));
        packer = copy + "/tools/pack-payload/pack-payload.py";
        expected = kNewest;
    } else if (sourceDateEpoch.isEmpty()) {
        if (!QFileInfo::exists(QStringLiteral(VARNOK_SOURCE_DIR "/.git")))
            QSKIP("the sources are no git checkout");
        const PackRun git = runProcess(QStringLiteral("git"),
                                       {QStringLiteral("-C"), QStringLiteral(VARNOK_SOURCE_DIR), QStringLiteral("log"),
                                        QStringLiteral("-1"), QStringLiteral("--format=%ct")},
                                       environment);
        QCOMPARE(git.exitCode, 0);
        expected = git.output.trimmed().toLongLong();
    }
    QVERIFY(expected > 0);

    const PackRun run = pack(tree, dir.filePath(QStringLiteral("out")), {}, EntryTime::PackersDefault, environment, packer);
    QVERIFY2(run.exitCode == 0, qPrintable(run.error));
    const QString utc = QDateTime::fromSecsSinceEpoch(expected, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(run.output.contains(QStringLiteral("carries the time %1 (%2 UTC), %3").arg(expected).arg(utc, source)),
             qPrintable(run.output));
    const QString listing = SevenZip::technicalListing(dir.filePath(QStringLiteral("out/varnok_resource.7z")));
    QCOMPARE(listing.count(QStringLiteral("Modified = ")), 3);
    QCOMPARE(listing.count(listedTime(expected)), 3);
}

void PackPayloadTest::limitsTheSolidBlockSize()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(tree + QStringLiteral("/f%1.bin").arg(i), QByteArray(64 * 1024, char('a' + i))));
    QCOMPARE(pack(tree, dir.path(), {QStringLiteral("--block-size"), QStringLiteral("100k")}).exitCode, 0);
    QVERIFY(SevenZip::technicalListing(dir.filePath(QStringLiteral("varnok_resource.7z"))).contains(QLatin1String("Blocks = 4")));

    const PackRun wrong = pack(tree, dir.path(), {QStringLiteral("--block-size"), QStringLiteral("lots")});
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY2(wrong.error.contains(QLatin1String("--block-size 'lots'")), qPrintable(wrong.error));
}

void PackPayloadTest::cutsLzma2IntoUnits_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("units");

    QTest::newRow("64 KiB units") << QStringList{"--unit-size", "64k"} << 5;
    QTest::newRow("default units, larger than the tree") << QStringList() << 1;
    QTest::newRow("no units") << QStringList{"--unit-size", "off"} << 1;
}

void PackPayloadTest::cutsLzma2IntoUnits()
{
    QFETCH(QStringList, options);
    QFETCH(int, units);

    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QByteArray text;
    for (int line = 0; text.size() < 300 * 1024; ++line)
        text += QByteArray::number(line * 7919 % 100003) + " 瓦诺加速器\n";
    QVERIFY(writeFile(tree + "/notes.txt", text.left(300 * 1024)));
    QCOMPARE(pack(tree, dir.path(), options).exitCode, 0);

    // One block, its stream right after the signature header.
    const QString archive = dir.filePath(QStringLiteral("varnok_resource.7z"));
    const QRegularExpressionMatch packed = QRegularExpression(QStringLiteral("^Packed Size = (\\d+)$"),
                                                              QRegularExpression::MultilineOption).match(SevenZip::technicalListing(archive));
    QVERIFY(packed.hasMatch());
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.seek(SevenZipLayout::kSignatureHeaderSize));
    QCOMPARE(SevenZip::lzma2UnitStarts(file.read(packed.captured(1).toLongLong())).size(), units);

    const PackRun wrong = pack(tree, dir.path(), {QStringLiteral("--unit-size"), QStringLiteral("half")});
    QCOMPARE(wrong.exitCode, 2);
    QVERIFY2(wrong.error.contains(QLatin1String("--unit-size 'half'")), qPrintable(wrong.error));
}

void PackPayloadTest::refusesUnsafeTrees_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("symbolic link") << "link" << "'a/link': symbolic links cannot be packed";
    QTest::newRow("named pipe") << "fifo" << "'a/pipe': special files cannot be packed";
    QTest::newRow("backslash in a name") << "a\\b.txt" << "'a/a\\\\b.txt': the name contains '\\'";
    QTest::newRow("colon in a name") << "c:d.txt" << "'a/c:d.txt': the name contains ':'";
    QTest::newRow("reserved device name") << "NUL.txt" << "'a/NUL.txt': the name is a reserved device name on Windows";
    QTest::newRow("trailing dot") << "name." << "'a/name.': the name ends with a dot or a space";
    QTest::newRow("empty tree") << "" << "the client tree is empty";
}

void PackPayloadTest::refusesUnsafeTrees()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree));
    if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(tree + "/a/target.txt", "t"));
        QVERIFY(QFile::link(QStringLiteral("target.txt"), tree + "/a/link"));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(writeFile(tree + "/a/ok.txt", "t"));
        QCOMPARE(::mkfifo(QFile::encodeName(tree + "/a/pipe").constData(), 0644), 0);
    } else if (!kind.isEmpty()) {
        QVERIFY(writeFile(tree + "/a/" + kind, "t"));
    }

    const PackRun run = pack(tree, dir.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.error.contains(message), qPrintable(run.error));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("varnok_resource.7z"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("fileMd5.json"))));
}

void PackPayloadTest::refusesNamesTheInstallerRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");
    for (const WindowsNames::Name &refused : WindowsNames::refused())
        QTest::newRow(refused.row) << refused.name << refused.problem;
    for (const WindowsNames::Name &stored : WindowsNames::stored())
        QTest::newRow(stored.row) << stored.name << QString();
}

// The installer's table of names: the packer refuses the same ones, in the same words, and packs
// the others.
void PackPayloadTest::refusesNamesTheInstallerRefuses()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + "/a/ok.txt", "t"));
    QFile file(tree + "/a/" + name);
    if (!file.open(QIODevice::WriteOnly))
        QSKIP(qPrintable(QStringLiteral("this file system cannot hold the name: %1").arg(file.errorString())));
    file.close();

    const PackRun run = pack(tree, dir.path());
    if (problem.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY(SevenZip::technicalListing(dir.filePath(QStringLiteral("varnok_resource.7z"))).contains("Path = a/" + name));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.error.contains(QStringLiteral("': the name ") + problem + QLatin1Char('\n')), qPrintable(run.error));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("varnok_resource.7z"))));
}

// A client tree with one of each problem, and the lines that name them.
QStringList makeFaultyTree(const QString &tree)
{
    const bool made = writeFile(tree + "/varnok_launcher.exe", "MZ launcher") && writeFile(tree + "/a/target.txt", "t")
                      && QFile::link(QStringLiteral("target.txt"), tree + "/a/link") && writeFile(tree + "/a/NUL.txt", "n")
                      && ::mkfifo(QFile::encodeName(tree + "/pipe").constData(), 0644) == 0;
    if (!made)
        return {};
    return {QStringLiteral("'a/link': symbolic links cannot be packed"),
            QStringLiteral("'a/NUL.txt': the name is a reserved device name on Windows"),
            QStringLiteral("'pipe': special files cannot be packed"),
            QStringLiteral("'Uninstall.exe': missing at the top of the tree, where the uninstall entry names it")};
}

void PackPayloadTest::namesEveryProblemAtOnce()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const QStringList problems = makeFaultyTree(tree);
    QVERIFY(!problems.isEmpty());

    const PackRun run = pack(tree, dir.path(), {QStringLiteral("--require-programs")});
    QCOMPARE(run.exitCode, 1);
    for (const QString &problem : problems)
        QVERIFY2(run.error.contains(QStringLiteral("pack-payload: ") + tree + QStringLiteral(": ") + problem + QLatin1Char('\n')),
                 qPrintable(run.error));
    QCOMPARE(run.error.count(QLatin1Char('\n')), problems.size());
    QVERIFY(!run.error.contains(QLatin1String("varnok_launcher.exe")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("varnok_resource.7z"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("fileMd5.json"))));
}

void PackPayloadTest::checksWithoutWriting()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + "/varnok_launcher.exe", "MZ launcher"));
    QVERIFY(writeFile(tree + "/data/a.txt", "a"));
    const QString out = dir.filePath(QStringLiteral("out"));
    const QStringList check{QStringLiteral("--check"), QStringLiteral("--require-programs")};

    const PackRun missing = pack(tree, out, check);
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.error.contains(QLatin1String("'Uninstall.exe': missing")), qPrintable(missing.error));
    QVERIFY(writeFile(tree + "/Uninstall.exe", "MZ uninstaller"));
    const PackRun complete = pack(tree, out, check);
    QVERIFY2(complete.exitCode == 0, qPrintable(complete.error));
    QVERIFY(!QFileInfo::exists(out));
    // Without --require-programs a tree need not hold them.
    QVERIFY(QFile::remove(tree + "/Uninstall.exe"));
    QCOMPARE(pack(tree, out, {QStringLiteral("--check")}).exitCode, 0);
}

// The release command checks the tree before anything else, so a tree with problems builds
// nothing and makes no output folder.
void PackPayloadTest::makeInstallerRefusesABadTreeBuildingNothing()
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const QStringList problems = makeFaultyTree(tree);
    QVERIFY(!problems.isEmpty());
    const QString out = dir.filePath(QStringLiteral("out"));

    const PackRun run = runProcess(QStringLiteral("bash"),
                                   {QStringLiteral(VARNOK_SOURCE_DIR "/scripts/make-installer.sh"), tree,
                                    QStringLiteral("--out"), out, QStringLiteral("--channel"), QStringLiteral("partner_0042")},
                                   withoutSourceDate());
    QCOMPARE(run.exitCode, 1);
    for (const QString &problem : problems)
        QVERIFY2(run.error.contains(problem), qPrintable(run.error));
    QVERIFY2(run.error.contains(QLatin1String("make-installer: nothing built")), qPrintable(run.error));
    QVERIFY(!QFileInfo::exists(out));
}

QTEST_GUILESS_MAIN(PackPayloadTest)
#include "tst_packpayload.moc"
