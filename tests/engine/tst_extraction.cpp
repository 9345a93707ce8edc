// The install worker on payloads that 7zz makes in the test: every coder the decoder must
// take, every failure the extraction reports, progress and the stop flag.

#include "isolatedenvironment.h"
#include "payloadbundle.h"
#include "payloadfixture.h"
#include "residentmemory.h"
#include "sevenzip.h"
#include "workerrecorder.h"

#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// A client tree, its archive and manifest inside one temporary directory; `install` is
// the install directory, created empty.
struct Fixture {
    QTemporaryDir root;
    QString tree() const { return root.filePath(QStringLiteral("tree")); }
    QString archive() const { return root.filePath(QStringLiteral("payload.7z")); }
    QString manifest() const { return root.filePath(QStringLiteral("fileMd5.json")); }
    QString install() const { return root.filePath(QStringLiteral("install")); }

    Fixture() { QDir().mkpath(install()); }

    bool pack(const QStringList &options) { return SevenZip::create(tree(), archive(), options); }
    bool writeMatchingManifest() { return writeManifest(manifest(), manifestOf(tree())); }
};

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The leading part of this test program: real x86-64 code for the branch filters to convert.
QByteArray machineCode()
{
    return readAll(QCoreApplication::applicationFilePath()).left(96 * 1024);
}

void flipByte(const QString &path, qint64 offset)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset < 0 ? file.size() + offset : offset));
    char byte = 0;
    QVERIFY(file.getChar(&byte));
    QVERIFY(file.seek(file.pos() - 1));
    QVERIFY(file.putChar(char(byte ^ 0x5A)));
}

void renameEntry(const QString &archive, const QString &from, const QString &to)
{
    bool ok = false;
    SevenZip::run(QFileInfo(archive).absolutePath(), {QStringLiteral("rn"), archive, from, to}, &ok);
    QVERIFY(ok);
}

// Restores the test's current directory whatever a worker left behind.
class CurrentDirGuard
{
public:
    CurrentDirGuard() : m_path(QDir::currentPath()) {}
    ~CurrentDirGuard() { QDir::setCurrent(m_path); }
    QString path() const { return m_path; }

private:
    QString m_path;
};

// Installs the fixture's payload with a worker and checks that the install holds the tree.
void installsWholeTree(const Fixture &fixture)
{
    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(fixture.install());
    QVERIFY(record.ended);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(QDir::currentPath(), currentDir.path());

    QCOMPARE(filesBelow(fixture.install()), withSideFiles(filesBelow(fixture.tree())));
    for (const QString &file : filesBelow(fixture.tree()))
        QVERIFY2(readAll(fixture.install() + '/' + file) == readAll(fixture.tree() + '/' + file), qPrintable(file));
}

enum class Fault {
    NotAnArchive,
    DamagedHeader,
    CorruptPackedData,
    PayloadMissing,
    Md5Mismatch,
    MissingManifestMember,
    UpperCaseDigest,
    ManifestKeyWithSlash,
    AbsoluteEntryName,
    EntryClimbingOut,
    InstallDirMissing,
    ManifestNotJson,
    ManifestNotAnObject,
    LockedTargetWithOtherBytes,
    WriteFails,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class ExtractionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void coders_data();
    void coders();
    void blocksDecodeInSteps_data();
    void blocksDecodeInSteps();
    void failures_data();
    void failures();
    void lockedTargetWithIdenticalBytesIsKept();
    void progress_data();
    void progress();
    void stopDuringExtraction();
    void manifestLoadsAtRunStart();
    void secondRunAfterFailureExtractsAgain();
    void payloadPagesReadAreHandedBack();

private:
    IsolatedEnvironment m_environment;
};

void ExtractionTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void ExtractionTest::coders_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("minimumBlocks");

    const QStringList plain{QStringLiteral("-mf=off")};
    QTest::newRow("Copy") << plain + QStringList{"-m0=Copy"} << "Copy" << 1;
    QTest::newRow("LZMA") << plain + QStringList{"-m0=LZMA"} << "LZMA" << 1;
    QTest::newRow("LZMA2") << plain + QStringList{"-m0=LZMA2"} << "LZMA2" << 1;
    QTest::newRow("Delta") << QStringList{"-m0=Delta:4", "-m1=LZMA2"} << "Delta" << 1;
    QTest::newRow("x86 BCJ") << QStringList{"-m0=BCJ", "-m1=LZMA2"} << "BCJ" << 1;
    QTest::newRow("BCJ2") << QStringList{"-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA", "-m3=LZMA",
                                         "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"} << "BCJ2" << 1;
    QTest::newRow("PPC") << QStringList{"-m0=PPC", "-m1=LZMA2"} << "PPC" << 1;
    QTest::newRow("IA64") << QStringList{"-m0=IA64", "-m1=LZMA2"} << "IA64" << 1;
    QTest::newRow("ARM") << QStringList{"-m0=ARM", "-m1=LZMA2"} << "ARM" << 1;
    QTest::newRow("ARMT") << QStringList{"-m0=ARMT", "-m1=LZMA2"} << "ARMT" << 1;
    QTest::newRow("SPARC") << QStringList{"-m0=SPARC", "-m1=LZMA2"} << "SPARC" << 1;
    QTest::newRow("ARM64") << QStringList{"-m0=ARM64", "-m1=LZMA2"} << "ARM64" << 1;
    QTest::newRow("several blocks") << plain + QStringList{"-m0=LZMA2", "-ms=1f"} << "LZMA2" << 3;
    QTest::newRow("release options") << QStringList{"-mx=9", "-md=64m", "-ms=on", "-mmt=2"} << "BCJ2" << 2;
}

void ExtractionTest::coders()
{
    QFETCH(QStringList, options);
    QFETCH(QString, method);
    QFETCH(int, minimumBlocks);

    Fixture fixture;
    QVERIFY(writeFile(fixture.tree() + "/data/random.bin", randomBytes(48 * 1024, 7)));
    QVERIFY(writeFile(fixture.tree() + "/code/prog.exe", machineCode()));
    QVERIFY(writeFile(fixture.tree() + "/empty.txt", QByteArray()));
    QVERIFY(writeFile(fixture.tree() + "/深/文本.txt", QByteArray(4000, 'x') + "瓦诺"));
    QVERIFY(QFile::setPermissions(fixture.tree() + "/code/prog.exe", QFile::permissions(fixture.tree() + "/empty.txt")
                                                                         | QFileDevice::ExeOwner));
    QVERIFY(fixture.pack(options + QStringList{QStringLiteral("-mhc=on")}));
    QVERIFY(fixture.writeMatchingManifest());

    // The archive must really use the coder of the row.
    const QString listing = SevenZip::technicalListing(fixture.archive());
    const QRegularExpressionMatch methods = QRegularExpression(QStringLiteral("^Method = (.*)$"),
                                                               QRegularExpression::MultilineOption).match(listing);
    QVERIFY2(methods.hasMatch(), qPrintable(listing));
    QStringList coderNames;
    for (const QString &coder : methods.captured(1).split(QLatin1Char(' ')))
        coderNames << coder.section(QLatin1Char(':'), 0, 0);
    QVERIFY2(coderNames.contains(method), qPrintable(methods.captured(1)));
    const QRegularExpressionMatch blocks = QRegularExpression(QStringLiteral("^Blocks = (\\d+)$"),
                                                              QRegularExpression::MultilineOption).match(listing);
    QVERIFY(blocks.hasMatch());
    QVERIFY2(blocks.captured(1).toInt() >= minimumBlocks, qPrintable(blocks.captured(0)));

    installsWholeTree(fixture);
}

void ExtractionTest::blocksDecodeInSteps_data()
{
    QTest::addColumn<QStringList>("options");

    const QStringList plain{QStringLiteral("-mf=off")};
    QTest::newRow("Copy") << plain + QStringList{"-m0=Copy"};
    QTest::newRow("LZMA") << plain + QStringList{"-m0=LZMA"};
    QTest::newRow("LZMA2") << plain + QStringList{"-m0=LZMA2"};
    // The main stream decodes through a window that wraps around many times.
    QTest::newRow("BCJ2 over a dictionary far smaller than the block")
        << QStringList{"-m0=BCJ2", "-m1=LZMA2:d=64k", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"};
    QTest::newRow("release options") << QStringList{"-mx=9", "-md=64m", "-ms=on", "-mmt=2"};
    QTest::newRow("a filter before LZMA2, decoded whole") << QStringList{"-m0=BCJ", "-m1=LZMA2"};
}

void ExtractionTest::blocksDecodeInSteps()
{
    QFETCH(QStringList, options);

    // Several MiB of real machine code in a few files, and text between them: many decoding
    // steps per block, with files settling one after the other.
    const QByteArray code = readAll(QLibraryInfo::location(QLibraryInfo::LibrariesPath) + "/libQt5Core.so.5");
    QVERIFY(code.size() > 4 * 1024 * 1024);
    Fixture fixture;
    const int third = code.size() / 3;
    QVERIFY(writeFile(fixture.tree() + "/bin/a.dll", code.left(third)));
    QVERIFY(writeFile(fixture.tree() + "/bin/b.dll", code.mid(third, third)));
    QVERIFY(writeFile(fixture.tree() + "/bin/c.dll", code.mid(2 * third)));
    QVERIFY(writeFile(fixture.tree() + "/bin/notes.txt", QByteArray("瓦诺 ").repeated(200 * 1024)));
    QVERIFY(fixture.pack(options + QStringList{QStringLiteral("-mhc=on")}));
    QVERIFY(fixture.writeMatchingManifest());
    installsWholeTree(fixture);
}

void ExtractionTest::failures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");

    // {expected} and {actual} stand for the digests, {dir} for the install directory,
    // {outside} for the path an entry tried to reach.
    const QString md5Message = QStringLiteral("资源文件(bin/prog.exe)md5不符:\n1.资源md5:{expected}\n2.实际md5:{actual}\n");
    QTest::newRow("not a 7z archive") << Fault::NotAnArchive << "文件档案库无法打开";
    QTest::newRow("damaged header") << Fault::DamagedHeader << "文件档案库无法打开";
    QTest::newRow("corrupt packed data") << Fault::CorruptPackedData << "资源文件(bin/prog.exe)释放失败";
    QTest::newRow("payload missing from the bundle") << Fault::PayloadMissing << "资源文件无法打开";
    QTest::newRow("md5 mismatch writes nothing") << Fault::Md5Mismatch << md5Message;
    QTest::newRow("missing manifest member") << Fault::MissingManifestMember << md5Message;
    QTest::newRow("upper-case digest never matches") << Fault::UpperCaseDigest << md5Message;
    QTest::newRow("manifest key with a slash never matches") << Fault::ManifestKeyWithSlash << md5Message;
    QTest::newRow("absolute entry name") << Fault::AbsoluteEntryName << "资源文件({outside})释放失败";
    QTest::newRow("entry climbing out with ..") << Fault::EntryClimbingOut << "资源文件(../outside.txt)释放失败";
    QTest::newRow("install directory missing") << Fault::InstallDirMissing << "当前路径设置失败（{dir}）";
    QTest::newRow("manifest not json") << Fault::ManifestNotJson << "资源文件json初始化失败";
    QTest::newRow("manifest an array") << Fault::ManifestNotAnObject << "资源文件json初始化失败";
    QTest::newRow("locked target with other bytes")
        << Fault::LockedTargetWithOtherBytes << "释放后的文件(bin/prog.exe)创建失败: Text file busy";
    QTest::newRow("write fails past the file size limit")
        << Fault::WriteFails << "释放后的文件(bin/prog.exe)写入失败: File too large";
}

void ExtractionTest::failures()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);

    Fixture fixture;
    const QByteArray content = randomBytes(256 * 1024, 11);
    QVERIFY(writeFile(fixture.tree() + "/bin/prog.exe", content));
    QVERIFY(fixture.pack({QStringLiteral("-mf=off"), QStringLiteral("-m0=LZMA2"), QStringLiteral("-mhc=on")}));
    QJsonObject manifest = manifestOf(fixture.tree());
    const QString digest = md5Hex(content);
    QString expectedDigest = digest;
    QString installDir = fixture.install();
    const QString outsideTarget = fixture.root.filePath(QStringLiteral("outside.txt"));
    QProcess lockingProgram;
    rlimit previousLimit{};

    switch (fault) {
    case Fault::NotAnArchive:
        QVERIFY(writeFile(fixture.archive(), "this is a text file, not a 7z archive\n"));
        break;
    case Fault::DamagedHeader:
        flipByte(fixture.archive(), -3);
        break;
    case Fault::CorruptPackedData:
        flipByte(fixture.archive(), 32 + 1000);
        break;
    case Fault::PayloadMissing:
        QVERIFY(QFile::remove(fixture.archive()));
        break;
    case Fault::Md5Mismatch:
        expectedDigest = QString(digest).replace(0, 1, digest.at(0) == QLatin1Char('0') ? QStringLiteral("1") : QStringLiteral("0"));
        manifest.insert(QStringLiteral("bin\\prog.exe"), expectedDigest);
        break;
    case Fault::MissingManifestMember:
        manifest.remove(QStringLiteral("bin\\prog.exe"));
        expectedDigest.clear();
        break;
    case Fault::UpperCaseDigest:
        expectedDigest = digest.toUpper();
        manifest.insert(QStringLiteral("bin\\prog.exe"), expectedDigest);
        break;
    case Fault::ManifestKeyWithSlash:
        manifest.remove(QStringLiteral("bin\\prog.exe"));
        manifest.insert(QStringLiteral("bin/prog.exe"), digest);
        expectedDigest.clear();
        break;
    case Fault::AbsoluteEntryName:
        renameEntry(fixture.archive(), QStringLiteral("bin/prog.exe"), outsideTarget);
        break;
    case Fault::EntryClimbingOut:
        renameEntry(fixture.archive(), QStringLiteral("bin/prog.exe"), QStringLiteral("../outside.txt"));
        break;
    case Fault::InstallDirMissing:
        installDir = fixture.root.filePath(QStringLiteral("not/created"));
        break;
    case Fault::ManifestNotJson:
        QVERIFY(writeFile(fixture.manifest(), "{\"bin\\\\prog.exe\": "));
        break;
    case Fault::ManifestNotAnObject:
        QVERIFY(writeFile(fixture.manifest(), "[\"bin\\\\prog.exe\"]"));
        break;
    case Fault::LockedTargetWithOtherBytes:
        // A running program cannot be opened for writing, not even by root.
        QVERIFY(QDir().mkpath(fixture.install() + "/bin"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), fixture.install() + "/bin/prog.exe"));
        lockingProgram.start(fixture.install() + "/bin/prog.exe", {QStringLiteral("60")});
        QVERIFY(lockingProgram.waitForStarted());
        break;
    case Fault::WriteFails:
        std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
        break;
    }
    if (fault != Fault::ManifestNotJson && fault != Fault::ManifestNotAnObject)
        QVERIFY(writeManifest(fixture.manifest(), manifest));

    PayloadBundle bundle(fixture.root.path(), fault == Fault::PayloadMissing ? QString() : fixture.archive(),
                         fixture.manifest());
    QVERIFY(bundle.isRegistered());
    const QByteArray lockedBytes = readAll(fixture.install() + "/bin/prog.exe");

    CurrentDirGuard currentDir;
    WorkerRecord record;
    if (fault == Fault::WriteFails) {
        rlimit limit = previousLimit;
        limit.rlim_cur = 64 * 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
        record = runWorker(fixture.install());
        QVERIFY(setrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
    } else {
        record = runWorker(installDir);
    }
    if (lockingProgram.state() != QProcess::NotRunning) {
        lockingProgram.kill();
        lockingProgram.waitForFinished();
    }

    QVERIFY(record.ended);
    message.replace(QLatin1String("{expected}"), expectedDigest)
        .replace(QLatin1String("{actual}"), digest)
        .replace(QLatin1String("{dir}"), QDir(installDir).absolutePath())
        .replace(QLatin1String("{outside}"), outsideTarget);
    QCOMPARE(record.errors, QStringList{message});
    QCOMPARE(record.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QCOMPARE(QDir::currentPath(), currentDir.path());
    QVERIFY(!QFile::exists(outsideTarget));

    const QString target = fixture.install() + "/bin/prog.exe";
    switch (fault) {
    case Fault::LockedTargetWithOtherBytes:
        QCOMPARE(readAll(target), lockedBytes);
        break;
    case Fault::WriteFails:
        QCOMPARE(QFileInfo(target).size(), qint64(64 * 1024)); // the partial file stays
        break;
    default:
        QVERIFY(!QFile::exists(target));
    }
}

void ExtractionTest::lockedTargetWithIdenticalBytesIsKept()
{
    Fixture fixture;
    QVERIFY(QDir().mkpath(fixture.tree() + "/bin"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), fixture.tree() + "/bin/prog.exe"));
    QVERIFY(writeFile(fixture.tree() + "/other.txt", QByteArray(2048, 'w')));
    QVERIFY(fixture.pack({}));
    QVERIFY(fixture.writeMatchingManifest());
    QVERIFY(QDir().mkpath(fixture.install() + "/bin"));
    const QString target = fixture.install() + "/bin/prog.exe";
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), target));
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.setFileTime(before, QFileDevice::FileModificationTime));
    }
    QProcess running;
    running.start(target, {QStringLiteral("60")});
    QVERIFY(running.waitForStarted());

    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(fixture.install());
    running.kill();
    running.waitForFinished();

    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(readAll(fixture.install() + "/other.txt"), QByteArray(2048, 'w'));
    // Left as it was: not written, and the archive's time was not applied.
    QCOMPARE(QFileInfo(target).lastModified().toUTC().toSecsSinceEpoch(), before.toSecsSinceEpoch());
    // Only the bytes written count towards the installed size.
    const QString uninstallValues = m_environment.registryRoot() + QStringLiteral(
        "/64/HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1/values.reg");
    QVERIFY(readAll(uninstallValues).contains("\"EstimatedSize\"=dword:00000002\n"));
}

void ExtractionTest::progress_data()
{
    QTest::addColumn<int>("fileCount");
    QTest::addColumn<QList<int>>("expected");

    QList<int> everyValue;
    for (int value = 1; value <= 100; ++value)
        everyValue << value;
    QTest::newRow("no entries") << 0 << QList<int>();
    QTest::newRow("3 entries") << 3 << QList<int>{33, 66, 100};
    QTest::newRow("250 entries") << 250 << everyValue;
}

void ExtractionTest::progress()
{
    QFETCH(int, fileCount);
    QFETCH(QList<int>, expected);

    Fixture fixture;
    QVERIFY(writeFile(fixture.tree() + "/placeholder", "x"));
    for (int i = 0; i < fileCount; ++i)
        QVERIFY(writeFile(fixture.tree() + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i)));
    QVERIFY(fixture.pack({}));
    // 7zz makes no empty archive directly: an archive whose only entry was deleted is one.
    bool ok = false;
    SevenZip::run(fixture.root.path(), {QStringLiteral("d"), fixture.archive(), QStringLiteral("placeholder")}, &ok);
    QVERIFY(ok);
    QVERIFY(QFile::remove(fixture.tree() + "/placeholder"));
    QVERIFY(fixture.writeMatchingManifest());

    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(fixture.install());
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(record.progress, expected);
    QCOMPARE(filesBelow(fixture.install()), withSideFiles(filesBelow(fixture.tree())));
}

void ExtractionTest::stopDuringExtraction()
{
    Fixture fixture;
    for (int i = 0; i < 250; ++i)
        QVERIFY(writeFile(fixture.tree() + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "content"));
    QVERIFY(fixture.pack({}));
    QVERIFY(fixture.writeMatchingManifest());
    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());

    CurrentDirGuard currentDir;
    QInstlThread worker;
    // The first progress value comes after the third entry; the stop lets no fourth start.
    QObject::connect(&worker, &QInstlThread::displayProgress, &worker, [&worker] { worker.stopInstl(); },
                     Qt::DirectConnection);
    const WorkerRecord record = runWorker(worker, fixture.install());
    QVERIFY(record.ended);
    QCOMPARE(record.signalOrder, QStringList{QStringLiteral("progress")});
    QCOMPARE(filesBelow(fixture.install()).size(), 3);
    QCOMPARE(QDir::currentPath(), QDir(fixture.install()).canonicalPath());

    // The archive was closed: a fresh worker opens it again and installs everything.
    QDir::setCurrent(currentDir.path());
    const WorkerRecord again = runWorker(fixture.install());
    QVERIFY2(again.succeeded(), qPrintable(again.errors.join(QLatin1Char('\n'))));
    QCOMPARE(filesBelow(fixture.install()), withSideFiles(filesBelow(fixture.tree())));
}

void ExtractionTest::manifestLoadsAtRunStart()
{
    Fixture fixture;
    QVERIFY(writeFile(fixture.tree() + "/a.txt", "a"));
    QVERIFY(fixture.pack({}));
    QVERIFY(fixture.writeMatchingManifest());

    QInstlThread worker; // no bundle yet: the manifest does not load here
    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(worker, fixture.install());
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(readAll(fixture.install() + "/a.txt"), QByteArray("a"));
}

void ExtractionTest::secondRunAfterFailureExtractsAgain()
{
    Fixture fixture;
    QVERIFY(writeFile(fixture.tree() + "/a.txt", "first"));
    QVERIFY(writeFile(fixture.tree() + "/b.txt", "second"));
    QVERIFY(fixture.pack({}));
    QJsonObject manifest = manifestOf(fixture.tree());
    manifest.insert(QStringLiteral("b.txt"), md5Hex("something else"));
    QVERIFY(writeManifest(fixture.manifest(), manifest));
    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());

    CurrentDirGuard currentDir;
    QInstlThread worker;
    const WorkerRecord failed = runWorker(worker, fixture.install());
    QCOMPARE(failed.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QVERIFY(writeFile(fixture.install() + "/a.txt", "changed"));

    // The same worker again: the archive is reopened and every entry extracted anew.
    const WorkerRecord again = runWorker(worker, fixture.install());
    QCOMPARE(again.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QCOMPARE(readAll(fixture.install() + "/a.txt"), QByteArray("first"));
}

QTEST_GUILESS_MAIN(ExtractionTest)
#include "tst_extraction.moc"

void ExtractionTest::payloadPagesReadAreHandedBack()
{
    Fixture fixture;
    QVERIFY(writeFile(fixture.tree() + "/data/random.bin", randomBytes(4 * 1024 * 1024, 11)));
    QVERIFY(fixture.pack({}));
    QVERIFY(fixture.writeMatchingManifest());
    PayloadBundle bundle(fixture.root.path(), fixture.archive(), fixture.manifest());
    QVERIFY(bundle.isRegistered());

    // The registered bundle is a read-only mapping of its file, as the executable's own is.
    const QResource payload(QStringLiteral(":/res/resource/varnok_resource.7z"));
    QVERIFY(payload.isValid());
    QVERIFY(payload.size() > 4 * 1024 * 1024);
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(fixture.install());
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(readAll(fixture.install() + "/data/random.bin"), readAll(fixture.tree() + "/data/random.bin"));

    // Only the partial pages at the ends of each read may stay.
    const long residentKib = residentKibOfMappingAt(payload.data());
    QVERIFY(residentKib >= 0);
    QVERIFY2(residentKib < 1024, qPrintable(QString::number(residentKib)));
}
