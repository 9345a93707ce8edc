// The release packer: the manifest's exact layout, the archive's shape, and the trees it refuses.

#include "filecontents.h"
#include "sevenzip.h"
#include "sevenziplayout.h"
#include "windowsnames.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

struct PackRun {
    int exitCode = -1;
    QString error;
};

// 2023-11-14 22:13:20 UTC
constexpr qint64 kPackTime = 1700000000;

PackRun pack(const QString &tree, const QString &outDir, QStringList extra = {})
{
    if (!extra.contains(QLatin1String("--keep-times")) && !extra.contains(QLatin1String("--time")))
        extra << QStringLiteral("--time") << QString::number(kPackTime);
    QProcess packer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    packer.setProcessEnvironment(environment);
    packer.start(QStringLiteral(PYTHON3_PATH),
                 QStringList{QStringLiteral(VARNOK_SOURCE_DIR "/tools/pack-payload/pack-payload.py"),
                             QStringLiteral("--client-dir"), tree, QStringLiteral("--archive"), outDir + "/varnok_resource.7z",
                             QStringLiteral("--manifest"), outDir + "/fileMd5.json"}
                     + extra);
    if (!packer.waitForFinished(120000))
        return {};
    return {packer.exitCode(), QString::fromUtf8(packer.readAllStandardError())};
}

bool setTime(const QString &path, const QDateTime &when)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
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
    void limitsTheSolidBlockSize();
    void cutsLzma2IntoUnits_data();
    void cutsLzma2IntoUnits();
    void refusesUnsafeTrees_data();
    void refusesUnsafeTrees();
    void refusesNamesTheInstallerRefuses_data();
    void refusesNamesTheInstallerRefuses();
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
    const QString packTime = QDateTime::fromSecsSinceEpoch(kPackTime).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Four files and four folders, "empty folder" among them.
    QCOMPARE(listing.count(QStringLiteral("Modified = ") + packTime), 8);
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
    const QString old = QDateTime::fromSecsSinceEpoch(946684800).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(SevenZip::technicalListing(dir.filePath(QStringLiteral("varnok_resource.7z"))).contains("Modified = " + old));

    const PackRun both = pack(tree, dir.path(), {QStringLiteral("--keep-times"), QStringLiteral("--time"), QStringLiteral("1")});
    QCOMPARE(both.exitCode, 2);
    const PackRun neither = pack(tree, dir.path(), {QStringLiteral("--time"), QString()});
    QCOMPARE(neither.exitCode, 2);
    QVERIFY2(neither.error.contains(QLatin1String("SOURCE_DATE_EPOCH")), qPrintable(neither.error));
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

QTEST_GUILESS_MAIN(PackPayloadTest)
#include "tst_packpayload.moc"
