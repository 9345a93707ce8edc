#include "buildsettings.h"
#include "fileversion.h"
#include "largememory.h"
#include "processarch.h"
#include "processes.h"
#include "sessionid.h"
#include "wow64decision.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

class WinFacilitiesTest : public QObject
{
    Q_OBJECT

private slots:
    void fileVersionIsTheBuildsVersion_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("this test program") << QCoreApplication::applicationFilePath();
        QTest::newRow("the installer") << QStringLiteral(VARNOK_INSTALLER_PATH);
        QTest::newRow("a stand-in client program") << QStringLiteral(VARNOK_STANDIN_PATH);
    }

    void fileVersionIsTheBuildsVersion()
    {
        QFETCH(QString, path);
        const auto version = FileVersion::read(path);
        QVERIFY(version);
        QCOMPARE(QStringLiteral("%1.%2.%3.%4").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]).arg((*version)[3]),
                 QStringLiteral(VARNOK_VERSION_TEXT));
    }

    void noFileVersionWithoutResource_data()
    {
        QTest::addColumn<QByteArray>("content");
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        QTest::newRow("text file") << QByteArray("not an executable\n");
        QTest::newRow("empty file") << QByteArray();
        // The start of a real program, cut off after 1024 bytes: it begins like an executable but
        // ends before its contents.
        QTest::newRow("headers only") << self.read(1024);
    }

    void noFileVersionWithoutResource()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("probe.exe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the buffered bytes; without it the reader could find an incomplete file.
        file.close();
        QVERIFY(!FileVersion::read(file.fileName()));
        // A missing file must give the same empty result as one without a version.
        QVERIFY(!FileVersion::read(dir.filePath(QStringLiteral("missing.exe"))));
    }

    void sessionIdIsKnown()
    {
        // Only its presence is checked, as the number depends on the session the test runs in.
        QVERIFY(SessionId::current().has_value());
    }

    // What the two kernel32 calls may answer, and what the process then counts as.
    void wow64Decision_data()
    {
        QTest::addColumn<bool>("has2");
        QTest::addColumn<bool>("succeeded2");
        QTest::addColumn<int>("machine");
        QTest::addColumn<bool>("has1");
        QTest::addColumn<bool>("flag1");
        QTest::addColumn<bool>("wow64");
        QTest::newRow("32-bit process on x64, newer call") << true << true << 0x014c << true << true << true;
        QTest::newRow("native process, newer call") << true << true << 0 << true << false << false;
        // The machine value and the older call's flag both point to WOW64 here, yet the answer is
        // false: once the newer call exists, its failure settles the matter.
        QTest::newRow("newer call fails: the older is not asked") << true << false << 0x014c << true << true << false;
        QTest::newRow("only the older call, under WOW64") << false << false << 0 << true << true << true;
        QTest::newRow("only the older call, native") << false << false << 0 << true << false << false;
        // With nothing to ask, the process counts as native.
        QTest::newRow("neither call") << false << false << 0 << false << false << false;
    }

    void wow64Decision()
    {
        QFETCH(bool, has2);
        QFETCH(bool, succeeded2);
        QFETCH(int, machine);
        QFETCH(bool, has1);
        QFETCH(bool, flag1);
        QFETCH(bool, wow64);
        ProcessArch::Wow64Answers answers;
        answers.hasIsWow64Process2 = has2;
        answers.isWow64Process2Succeeded = succeeded2;
        answers.processMachine = quint16(machine);
        answers.hasIsWow64Process = has1;
        answers.isWow64ProcessFlag = flag1;
        QCOMPARE(ProcessArch::isWow64(answers), wow64);
        // The directory follows from the flag alone, so both results are checked on any system.
        QCOMPARE(ProcessArch::programFilesDir(wow64),
                 wow64 ? QStringLiteral("C:\\Program Files (x86)") : QStringLiteral("C:\\Program Files"));
    }

    void thisProcessIsNative()
    {
        // Expects a 32-bit build to run under WOW64 and a 64-bit one not to, so a 32-bit build
        // passes only on 64-bit Windows.
        QCOMPARE(ProcessArch::isWow64Process(), sizeof(void *) == 4);
    }

    // Wine's tasklist prints nothing, so there only the ending is checked.
    void processesByImageName()
    {
        // Declared before the process so that it is destroyed after it: Windows does not delete
        // the file of a running program.
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("tormikSdk.exe"));
        QVERIFY(QFile::copy(QStringLiteral(VARNOK_STANDIN_PATH), program));
        // Nothing may run under this name beforehand, since endAll below goes by name and not by
        // process.
        QVERIFY(!Processes::isRunning(QStringLiteral("tormikSdk.exe")));
        QProcess standIn;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARNOK_STANDIN_STAY"), QStringLiteral("tormikSdk.exe"));
        standIn.setProcessEnvironment(environment);
        standIn.start(program, QStringList());
        QVERIFY(standIn.waitForStarted());
        QTest::qWait(500);
        // Still running after half a second, so its later finish can be put down to endAll and not
        // to an early exit of its own.
        QVERIFY(standIn.state() == QProcess::Running);
        const bool listed = Processes::isRunning(QStringLiteral("tormikSdk.exe"));
        // The name without its extension must not match, which rules out a plain search for part
        // of a name.
        if (listed)
            QVERIFY(!Processes::isRunning(QStringLiteral("tormikSdk")));
        else
            qWarning("tasklist does not list processes here: only their ending is checked");
        Processes::endAll(QStringLiteral("tormikSdk.exe"), 5000);
        // Watches the process through QProcess, so the ending is proved even where the list is
        // empty.
        QVERIFY(standIn.waitForFinished(10000));
        QVERIFY(!Processes::isRunning(QStringLiteral("tormikSdk.exe")));
    }

    void releasedMemoryComesBackZeroed()
    {
        const size_t size = size_t(8) << 20;
        LargeMemory memory(size);
        QVERIFY(memory.data());
        // A non-zero fill, so that zeroed bytes can be told from untouched ones.
        std::memset(memory.data(), 0xA5, size);
        // The range leaves out byte 0 and starts off any page boundary. The returned end is
        // exclusive: byte end - 1 reads as zero, while bytes 0 and end keep 0xA5.
        const size_t end = memory.release(1, size - 1);
        QVERIFY(end > 1 && end < size);
        QCOMPARE(memory.data()[0], (unsigned char)0xA5);
        QCOMPARE(memory.data()[end - 1], (unsigned char)0);
        QCOMPARE(memory.data()[end], (unsigned char)0xA5);
        memory.data()[end - 1] = 1; // still writable
    }

    void httpsNeedsNoLibraryBeside()
    {
        QVERIFY2(QSslSocket::supportsSsl(), qPrintable(QSslSocket::sslLibraryBuildVersionString()));
        // This is the version in use at run time; the message above names the one Qt was built
        // against.
        QVERIFY(QSslSocket::sslLibraryVersionString().startsWith(QLatin1String("OpenSSL 3")));
    }
};

// No test here needs a GUI, but the application object must exist before the data functions ask
// for the program's path.
QTEST_GUILESS_MAIN(WinFacilitiesTest)
#include "tst_winfacilities.moc"
