// The install worker on the bundle compiled into this test: the stand-in client packed by the
// release packer, plus a read-only file, installed by a real run.

#include "engineworkspace.h"
#include "isolatedenvironment.h"
#include "workerrecorder.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs the worker into a fresh temporary directory and compares what it leaves there with the
// fixture tree on disk. QtTest calls initTestCase first and skips the tests if it fails, so a
// missing resource or fixture shows up there. Both tests end in verifyInstalled, because a failed
// check inside it returns from the helper alone and not from the test that called it.
class InstallWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsTheBundle();
    void secondRunRewritesEverything();

private:
    static QString tree() { return QStringLiteral(VARNOK_FIXTURE_TREE); }
    void verifyInstalled(const QString &installDir);

    IsolatedEnvironment m_environment;
};

void InstallWorkerTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QVERIFY(QFile::exists(QStringLiteral(":/res/resource/varnok_resource.7z")));
    QVERIFY(QFile::exists(tree() + "/varnok_launcher.exe"));
}

void InstallWorkerTest::verifyInstalled(const QString &installDir)
{
    // The whole lists are compared, so a leftover file fails just as a missing one does.
    QCOMPARE(filesBelow(installDir), withSideFiles(filesBelow(tree())));
    // filesBelow lists no directories, so an empty one that was not created would pass the
    // comparison above.
    QDirIterator directories(tree(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (directories.hasNext())
        QVERIFY(QFileInfo(installDir + '/' + QDir(tree()).relativeFilePath(directories.next())).isDir());

    // Leaves out the ReadUser, WriteUser and ExeUser flags, which Qt works out for the current
    // user.
    const QFileDevice::Permissions permissionBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString &file : filesBelow(tree())) {
        const QFileInfo source(tree() + '/' + file);
        const QFileInfo installed(installDir + '/' + file);
        QVERIFY2(readAll(installed.filePath()) == readAll(source.filePath()), qPrintable(file));
        // The payload stores the build's time, not the files' own.
        QCOMPARE(installed.lastModified().toSecsSinceEpoch(), qint64(VARNOK_SOURCE_DATE_EPOCH));
        QCOMPARE(installed.permissions() & permissionBits, source.permissions() & permissionBits);
    }
    // Matching the source is not enough here: a fixture that had lost these modes would match too.
    QVERIFY(QFileInfo(installDir + "/varnok_launcher.exe").isExecutable());
    QVERIFY(!(QFileInfo(installDir + "/readonly.txt").permissions() & QFileDevice::WriteOwner));
}

void InstallWorkerTest::installsTheBundle()
{
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Varnok Acc"));
    QVERIFY(QDir().mkpath(installDir));
    // The current directory belongs to the whole process, so the worker must leave it as it found
    // it.
    const QString before = QDir::currentPath();

    const WorkerRecord record = runWorker(installDir);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    // succeeded() looks only at the last signal and the errors, not at progress.
    QCOMPARE(record.progress.last(), 100);
    QCOMPARE(QDir::currentPath(), before);
    verifyInstalled(installDir);
}

void InstallWorkerTest::secondRunRewritesEverything()
{
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(installDir));
    QVERIFY(runWorker(installDir).succeeded());
    QVERIFY(writeFile(installDir + "/locales/en-US.pak", "damaged"));
    // The contents stay intact, so only the permission checks can tell whether this file was
    // restored.
    QVERIFY(QFile::setPermissions(installDir + "/varnok_launcher.exe", QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // This run also has to replace readonly.txt, which the first left without owner write
    // permission.
    const WorkerRecord record = runWorker(installDir);
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    verifyInstalled(installDir);
}

QTEST_GUILESS_MAIN(InstallWorkerTest)
#include "tst_installworker.moc"
