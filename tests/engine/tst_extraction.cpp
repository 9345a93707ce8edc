// The install worker on payloads that 7zz makes in the test: every coder the decoder must
// take, every failure the extraction reports, progress and the stop flag. The coder and failure
// tables run once with each of the readers that decode the payload.

#include "bytepatch.h"
#include "engineworkspace.h"
#include "isolatedenvironment.h"
#include "payloadbundle.h"
#include "residentmemory.h"
#include "sevenzip.h"
#include "workerrecorder.h"

#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

namespace {

using Reader = PayloadArchive::Reader;

// Adds the row `name` once for each reader, the reader in the last column.
template<typename AddColumns>
void addRowForEachReader(const char *name, AddColumns addColumns)
{
    for (const auto &[reader, readerName] : kEachReader)
        addColumns(QTest::addRow("%s, %s reader", name, readerName)) << reader;
}

// The leading part of this test program: real x86-64 code for the branch filters to convert.
QByteArray machineCode()
{
    return readAll(QCoreApplication::applicationFilePath()).left(96 * 1024);
}

void renameEntry(const QString &archive, const QString &from, const QString &to)
{
    bool ok = false;
    SevenZip::run(QFileInfo(archive).absolutePath(), {QStringLiteral("rn"), archive, from, to}, &ok);
    QVERIFY(ok);
}

// Installs the workspace's payload with a worker and checks that the install holds the tree.
void installsWholeTree(const Workspace &space, Reader reader = Reader::Stepped)
{
    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(space.install, reader);
    QVERIFY(record.ended);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(QDir::currentPath(), currentDir.path());

    QCOMPARE(filesBelow(space.install), withSideFiles(filesBelow(space.tree)));
    for (const QString &file : filesBelow(space.tree))
        QVERIFY2(readAll(space.install + '/' + file) == readAll(space.tree + '/' + file), qPrintable(file));
}

// One failure row's run: a workspace whose archive holds bin/prog.exe alone, packed with LZMA2,
// and what the row's setup changes before the worker runs.
struct FailureRun {
    explicit FailureRun(const Workspace &workspace)
        : space(workspace)
    {
    }

    const Workspace &space;
    QByteArray content = randomBytes(256 * 1024, 11);
    QString digest = md5Hex(content);      // {actual} in the message
    QString expectedDigest = digest;       // {expected}: what the manifest holds for the entry
    QJsonObject manifest;                  // written to the bundle unless the setup wrote its own
    bool manifestWritten = false;
    bool bundleHoldsArchive = true;
    QString installDir = space.install;    // {dir}
    QString outsideTarget = space.root.filePath(QStringLiteral("outside.txt")); // {outside}
    std::function<void()> beforeRun = [] {};
    std::function<void()> afterRun = [] {};
    std::shared_ptr<QProcess> lockingProgram;

    QString target() const { return space.install + QStringLiteral("/bin/prog.exe"); }
};

using Setup = std::function<void(FailureRun &)>;

// What a failed run leaves at the entry's own place.
enum class Target { Absent, Unchanged };

// Writes fail past 64 KiB, as on a disk that fills up.
void limitFileSize(FailureRun &run)
{
    std::signal(SIGXFSZ, SIG_IGN);
    auto previousLimit = std::make_shared<rlimit>();
    QVERIFY(getrlimit(RLIMIT_FSIZE, previousLimit.get()) == 0);
    run.beforeRun = [previousLimit] {
        rlimit limit = *previousLimit;
        limit.rlim_cur = 64 * 1024;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    };
    run.afterRun = [previousLimit] { QVERIFY(setrlimit(RLIMIT_FSIZE, previousLimit.get()) == 0); };
}

void replaceDigest(FailureRun &run, const QString &digest)
{
    run.expectedDigest = digest;
    run.manifest.insert(QStringLiteral("bin\\prog.exe"), digest);
}

} // namespace

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Target)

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
    void runningProgramIsReplaced();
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
    QTest::addColumn<Reader>("reader");

    const auto row = [](const char *name, const QStringList &options, const char *method, int minimumBlocks) {
        addRowForEachReader(name, [&](QTestData &data) -> QTestData & {
            return data << options << QString::fromLatin1(method) << minimumBlocks;
        });
    };
    const QStringList plain{QStringLiteral("-mf=off")};
    row("Copy", plain + QStringList{"-m0=Copy"}, "Copy", 1);
    row("LZMA", plain + QStringList{"-m0=LZMA"}, "LZMA", 1);
    row("LZMA2", plain + QStringList{"-m0=LZMA2"}, "LZMA2", 1);
    row("Delta", {"-m0=Delta:4", "-m1=LZMA2"}, "Delta", 1);
    row("x86 BCJ", {"-m0=BCJ", "-m1=LZMA2"}, "BCJ", 1);
    row("BCJ2", {"-m0=BCJ2", "-m1=LZMA2", "-m2=LZMA", "-m3=LZMA", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"}, "BCJ2", 1);
    row("PPC", {"-m0=PPC", "-m1=LZMA2"}, "PPC", 1);
    row("IA64", {"-m0=IA64", "-m1=LZMA2"}, "IA64", 1);
    row("ARM", {"-m0=ARM", "-m1=LZMA2"}, "ARM", 1);
    row("ARMT", {"-m0=ARMT", "-m1=LZMA2"}, "ARMT", 1);
    row("SPARC", {"-m0=SPARC", "-m1=LZMA2"}, "SPARC", 1);
    row("ARM64", {"-m0=ARM64", "-m1=LZMA2"}, "ARM64", 1);
    row("several blocks", plain + QStringList{"-m0=LZMA2", "-ms=1f"}, "LZMA2", 3);
    row("release options", {"-mx=9", "-md=64m", "-ms=on", "-mmt=2"}, "BCJ2", 2);
    row("release options in units", {"-mx=9", "-md=64m", "-ms=on", "-mmt=2", "-m0=LZMA2:d=64m:c=64k"}, "BCJ2", 2);
}

void ExtractionTest::coders()
{
    QFETCH(QStringList, options);
    QFETCH(QString, method);
    QFETCH(int, minimumBlocks);
    QFETCH(Reader, reader);

    Workspace space;
    QVERIFY(writeFile(space.tree + "/data/random.bin", randomBytes(48 * 1024, 7)));
    QVERIFY(writeFile(space.tree + "/code/prog.exe", machineCode()));
    QVERIFY(writeFile(space.tree + "/empty.txt", QByteArray()));
    QVERIFY(writeFile(space.tree + "/深/文本.txt", QByteArray(4000, 'x') + "瓦诺"));
    QVERIFY(QFile::setPermissions(space.tree + "/code/prog.exe", QFile::permissions(space.tree + "/empty.txt")
                                                                     | QFileDevice::ExeOwner));
    QVERIFY(space.pack(packingFor(reader, options + QStringList{QStringLiteral("-mhc=on")})));
    QVERIFY(space.writeMatchingManifest());

    // The archive must really use the coder of the row.
    const QString listing = SevenZip::technicalListing(space.archive);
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

    installsWholeTree(space, reader);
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
    Workspace space;
    const int third = code.size() / 3;
    QVERIFY(writeFile(space.tree + "/bin/a.dll", code.left(third)));
    QVERIFY(writeFile(space.tree + "/bin/b.dll", code.mid(third, third)));
    QVERIFY(writeFile(space.tree + "/bin/c.dll", code.mid(2 * third)));
    QVERIFY(writeFile(space.tree + "/bin/notes.txt", QByteArray("瓦诺 ").repeated(200 * 1024)));
    QVERIFY(space.pack(options + QStringList{QStringLiteral("-mhc=on")}));
    QVERIFY(space.writeMatchingManifest());
    installsWholeTree(space);
}

void ExtractionTest::failures_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<Target>("target");
    QTest::addColumn<Reader>("reader");

    const auto row = [](const char *name, const QString &message, Target target, const Setup &setup) {
        addRowForEachReader(name, [&](QTestData &data) -> QTestData & { return data << setup << message << target; });
    };
    // {expected} and {actual} stand for the digests, {dir} for the install directory,
    // {outside} for the path an entry tried to reach.
    const QString md5Message = QStringLiteral("资源文件(bin/prog.exe)md5不符:\n1.资源md5:{expected}\n2.实际md5:{actual}\n");
    row("not a 7z archive", "文件档案库无法打开", Target::Absent, [](FailureRun &run) {
        QVERIFY(writeFile(run.space.archive, "this is a text file, not a 7z archive\n"));
    });
    row("damaged header", "文件档案库无法打开", Target::Absent, [](FailureRun &run) { QVERIFY(flipByte(run.space.archive, -3) >= 0); });
    row("corrupt packed data", "资源文件(bin/prog.exe)释放失败", Target::Absent,
        [](FailureRun &run) { QVERIFY(flipByte(run.space.archive, 32 + 1000) >= 0); });
    row("payload missing from the bundle", "资源文件无法打开", Target::Absent, [](FailureRun &run) {
        QVERIFY(QFile::remove(run.space.archive));
        run.bundleHoldsArchive = false;
    });
    row("md5 mismatch writes nothing", md5Message, Target::Absent, [](FailureRun &run) {
        const QString &digest = run.digest;
        replaceDigest(run, QString(digest).replace(0, 1, digest.at(0) == QLatin1Char('0') ? QStringLiteral("1") : QStringLiteral("0")));
    });
    row("missing manifest member", md5Message, Target::Absent, [](FailureRun &run) {
        run.manifest.remove(QStringLiteral("bin\\prog.exe"));
        run.expectedDigest.clear();
    });
    row("upper-case digest never matches", md5Message, Target::Absent,
        [](FailureRun &run) { replaceDigest(run, run.digest.toUpper()); });
    row("manifest key with a slash never matches", md5Message, Target::Absent, [](FailureRun &run) {
        run.manifest.remove(QStringLiteral("bin\\prog.exe"));
        run.manifest.insert(QStringLiteral("bin/prog.exe"), run.digest);
        run.expectedDigest.clear();
    });
    row("absolute entry name", "资源文件({outside})释放失败", Target::Absent,
        [](FailureRun &run) { renameEntry(run.space.archive, QStringLiteral("bin/prog.exe"), run.outsideTarget); });
    row("entry climbing out with ..", "资源文件(../outside.txt)释放失败", Target::Absent, [](FailureRun &run) {
        renameEntry(run.space.archive, QStringLiteral("bin/prog.exe"), QStringLiteral("../outside.txt"));
    });
    row("install directory missing", "当前路径设置失败（{dir}）", Target::Absent,
        [](FailureRun &run) { run.installDir = run.space.root.filePath(QStringLiteral("not/created")); });
    row("manifest not json", "资源文件json初始化失败", Target::Absent, [](FailureRun &run) {
        QVERIFY(writeFile(run.space.manifest, "{\"bin\\\\prog.exe\": "));
        run.manifestWritten = true;
    });
    row("manifest an array", "资源文件json初始化失败", Target::Absent, [](FailureRun &run) {
        QVERIFY(writeFile(run.space.manifest, "[\"bin\\\\prog.exe\"]"));
        run.manifestWritten = true;
    });
    // Nothing is left half written under the entry's name, nor under a temporary one.
    row("write fails past the file size limit", "释放后的文件(bin/prog.exe)写入失败: File too large", Target::Absent,
        limitFileSize);
    row("write fails over an earlier version, which stays", "释放后的文件(bin/prog.exe)写入失败: File too large",
        Target::Unchanged, [](FailureRun &run) {
            QVERIFY(writeFile(run.target(), "earlier version"));
            limitFileSize(run);
        });
}

void ExtractionTest::failures()
{
    QFETCH(Setup, setup);
    QFETCH(QString, message);
    QFETCH(Target, target);
    QFETCH(Reader, reader);

    Workspace space;
    FailureRun run(space);
    QVERIFY(writeFile(space.tree + "/bin/prog.exe", run.content));
    QVERIFY(space.pack(packingFor(reader, {QStringLiteral("-mf=off"), QStringLiteral("-m0=LZMA2"), QStringLiteral("-mhc=on")})));
    run.manifest = manifestOf(space.tree);
    setup(run);
    if (QTest::currentTestFailed())
        return;
    if (!run.manifestWritten)
        QVERIFY(writeManifest(space.manifest, run.manifest));

    PayloadBundle bundle(space.root.path(), run.bundleHoldsArchive ? space.archive : QString(), space.manifest);
    QVERIFY(bundle.isRegistered());
    const QByteArray bytesBefore = readAll(run.target());

    CurrentDirGuard currentDir;
    run.beforeRun();
    const WorkerRecord record = runWorker(run.installDir, reader);
    run.afterRun();

    QVERIFY(record.ended);
    message.replace(QLatin1String("{expected}"), run.expectedDigest)
        .replace(QLatin1String("{actual}"), run.digest)
        .replace(QLatin1String("{dir}"), QDir(run.installDir).absolutePath())
        .replace(QLatin1String("{outside}"), run.outsideTarget);
    QCOMPARE(record.errors, QStringList{message});
    QCOMPARE(record.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QCOMPARE(QDir::currentPath(), currentDir.path());
    QVERIFY(!QFile::exists(run.outsideTarget));

    switch (target) {
    case Target::Unchanged:
        QCOMPARE(readAll(run.target()), bytesBefore);
        break;
    case Target::Absent:
        QVERIFY(!QFile::exists(run.target()));
    }
    if (QFileInfo::exists(run.installDir)) {
        const QStringList left = filesBelow(run.installDir);
        QCOMPARE(left, target == Target::Unchanged ? QStringList{QStringLiteral("bin/prog.exe")} : QStringList());
        // Folders the run made are gone with the files.
        if (target == Target::Absent)
            QVERIFY(!QFileInfo::exists(run.space.install + QStringLiteral("/bin")));
    }
}

void ExtractionTest::runningProgramIsReplaced()
{
    Workspace space;
    QVERIFY(QDir().mkpath(space.tree + "/bin"));
    QVERIFY(writeFile(space.tree + "/bin/prog.exe", randomBytes(5000, 3)));
    QVERIFY(writeFile(space.tree + "/other.txt", QByteArray(2048, 'w')));
    QVERIFY(space.pack({}));
    QVERIFY(space.writeMatchingManifest());
    QVERIFY(QDir().mkpath(space.install + "/bin"));
    const QString target = space.install + "/bin/prog.exe";
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), target));
    QProcess running;
    running.start(target, {QStringLiteral("60")});
    QVERIFY(running.waitForStarted());

    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(space.install);
    const bool stillRunning = running.state() == QProcess::Running;
    running.kill();
    running.waitForFinished();

    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QVERIFY(stillRunning);
    // The running program's file was set aside and removed; its name holds the payload's.
    QCOMPARE(readAll(target), randomBytes(5000, 3));
    QCOMPARE(filesBelow(space.install), withSideFiles(filesBelow(space.tree)));
    const QString uninstallValues = m_environment.registryRoot() + QStringLiteral(
        "/64/HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1/values.reg");
    QVERIFY(readAll(uninstallValues).contains("\"EstimatedSize\"=dword:00000006\n"));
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

    Workspace space;
    QVERIFY(writeFile(space.tree + "/placeholder", "x"));
    for (int i = 0; i < fileCount; ++i)
        QVERIFY(writeFile(space.tree + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i)));
    QVERIFY(space.pack({}));
    // 7zz makes no empty archive directly: an archive whose only entry was deleted is one.
    bool ok = false;
    SevenZip::run(space.root.path(), {QStringLiteral("d"), space.archive, QStringLiteral("placeholder")}, &ok);
    QVERIFY(ok);
    QVERIFY(QFile::remove(space.tree + "/placeholder"));
    QVERIFY(space.writeMatchingManifest());

    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(space.install);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(record.progress, expected);
    QCOMPARE(filesBelow(space.install), withSideFiles(filesBelow(space.tree)));
}

void ExtractionTest::stopDuringExtraction()
{
    Workspace space;
    for (int i = 0; i < 250; ++i)
        QVERIFY(writeFile(space.tree + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "content"));
    QVERIFY(space.pack({}));
    QVERIFY(space.writeMatchingManifest());
    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());

    CurrentDirGuard currentDir;
    QInstlThread worker;
    // The first progress value comes after the third entry; the stop lets no fourth start.
    QObject::connect(&worker, &QInstlThread::displayProgress, &worker, [&worker] { worker.stopInstl(); },
                     Qt::DirectConnection);
    const WorkerRecord record = runWorker(worker, space.install);
    QVERIFY(record.ended);
    QCOMPARE(record.signalOrder, QStringList{QStringLiteral("progress")});
    // The three files written before the stop were never given their names, and are gone.
    QCOMPARE(filesBelow(space.install), QStringList());
    QCOMPARE(QDir::currentPath(), QDir(space.install).canonicalPath());

    // The archive was closed: a fresh worker opens it again and installs everything.
    QDir::setCurrent(currentDir.path());
    const WorkerRecord again = runWorker(space.install);
    QVERIFY2(again.succeeded(), qPrintable(again.errors.join(QLatin1Char('\n'))));
    QCOMPARE(filesBelow(space.install), withSideFiles(filesBelow(space.tree)));
}

void ExtractionTest::manifestLoadsAtRunStart()
{
    Workspace space;
    QVERIFY(writeFile(space.tree + "/a.txt", "a"));
    QVERIFY(space.pack({}));
    QVERIFY(space.writeMatchingManifest());

    QInstlThread worker; // no bundle yet: the manifest does not load here
    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(worker, space.install);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(readAll(space.install + "/a.txt"), QByteArray("a"));
}

void ExtractionTest::secondRunAfterFailureExtractsAgain()
{
    Workspace space;
    QVERIFY(writeFile(space.tree + "/a.txt", "first"));
    QVERIFY(writeFile(space.tree + "/b.txt", "second"));
    QVERIFY(space.pack({}));
    QJsonObject manifest = manifestOf(space.tree);
    manifest.insert(QStringLiteral("b.txt"), md5Hex("something else"));
    QVERIFY(writeManifest(space.manifest, manifest));
    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());

    CurrentDirGuard currentDir;
    QInstlThread worker;
    const WorkerRecord failed = runWorker(worker, space.install);
    QCOMPARE(failed.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QVERIFY(writeFile(space.install + "/a.txt", "changed"));

    QCOMPARE(filesBelow(space.install), QStringList{QStringLiteral("a.txt")});

    // The same worker again: the archive is reopened and every entry extracted anew, and the
    // failure leaves the folder as the run found it.
    const WorkerRecord again = runWorker(worker, space.install);
    QCOMPARE(again.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QCOMPARE(readAll(space.install + "/a.txt"), QByteArray("changed"));
    QCOMPARE(filesBelow(space.install), QStringList{QStringLiteral("a.txt")});
}

void ExtractionTest::payloadPagesReadAreHandedBack()
{
    Workspace space;
    QVERIFY(writeFile(space.tree + "/data/random.bin", randomBytes(4 * 1024 * 1024, 11)));
    QVERIFY(space.pack({}));
    QVERIFY(space.writeMatchingManifest());
    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());

    // The registered bundle is a read-only mapping of its file, as the executable's own is.
    const QResource payload(QStringLiteral(":/res/resource/varnok_resource.7z"));
    QVERIFY(payload.isValid());
    QVERIFY(payload.size() > 4 * 1024 * 1024);
    CurrentDirGuard currentDir;
    const WorkerRecord record = runWorker(space.install);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    QCOMPARE(readAll(space.install + "/data/random.bin"), readAll(space.tree + "/data/random.bin"));

    // Only the partial pages at the ends of each read may stay.
    const long residentKib = residentKibOfMappingAt(payload.data());
    QVERIFY(residentKib >= 0);
    QVERIFY2(residentKib < 1024, qPrintable(QString::number(residentKib)));
}

QTEST_GUILESS_MAIN(ExtractionTest)
#include "tst_extraction.moc"
