#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun stampChannel(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(STAMP_CHANNEL_PATH), arguments);
    tool.waitForFinished(30000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput(),
            tool.readAllStandardError()};
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestStampChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_copy;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_copy = m_dir.filePath(QStringLiteral("VarnokInstaller-copy"));
        QFile::remove(m_copy);
        QVERIFY(QFile::copy(QStringLiteral(VARNOK_INSTALLER_PATH), m_copy));
    }

    void restampsACopyAndLeavesTheOriginal()
    {
        const QByteArray original = digest(QStringLiteral(VARNOK_INSTALLER_PATH));
        QCOMPARE(stampChannel({m_copy}).out, QByteArray("guanwang_vk\n"));

        const ToolRun stamp = stampChannel({m_copy, QStringLiteral("partner_0042")});
        QCOMPARE(stamp.exitCode, 0);
        QCOMPARE(stampChannel({m_copy}).out, QByteArray("partner_0042\n"));
        QVERIFY(QFileInfo(m_copy).isExecutable());
        QCOMPARE(digest(QStringLiteral(VARNOK_INSTALLER_PATH)), original);

        // A shorter code after a longer one leaves no tail of the old code behind.
        QCOMPARE(stampChannel({m_copy, QStringLiteral("ab")}).exitCode, 0);
        QCOMPARE(stampChannel({m_copy}).out, QByteArray("ab\n"));
    }

    void refusesCodesThatDoNotFit_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("24 bytes") << QStringLiteral("123456789012345678901234");
        QTest::newRow("8 Chinese characters, 24 bytes") << QStringLiteral("瓦诺加速器渠道码");
        QTest::newRow("empty") << QString();
    }

    void refusesCodesThatDoNotFit()
    {
        QFETCH(QString, code);
        const QByteArray before = digest(m_copy);
        const ToolRun stamp = stampChannel({m_copy, code});
        QVERIFY(stamp.exitCode != 0);
        QVERIFY2(stamp.err.contains("must be 1 to 23 bytes"), stamp.err.constData());
        QCOMPARE(digest(m_copy), before);
    }

    void longestCodeFits()
    {
        QCOMPARE(stampChannel({m_copy, QStringLiteral("12345678901234567890123")}).exitCode, 0);
        QCOMPARE(stampChannel({m_copy}).out, QByteArray("12345678901234567890123\n"));
    }

    void refusesFilesWithoutTheBuffer_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("message");
        QFile program(QStringLiteral("/bin/true"));
        QVERIFY(program.open(QIODevice::ReadOnly));
        QTest::newRow("another program") << program.readAll() << QByteArray("no symbol named channelCode");
        QTest::newRow("not an executable") << QByteArray("#!/bin/sh\necho hi\n") << QByteArray("not an executable format");
        QTest::newRow("truncated ELF") << QByteArray("\x7f" "ELF\x02\x01\x01", 7) << QByteArray("truncated ELF file");
    }

    void refusesFilesWithoutTheBuffer()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, message);
        const QString path = m_dir.filePath(QStringLiteral("other"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        const ToolRun stamp = stampChannel({path, QStringLiteral("x")});
        QVERIFY(stamp.exitCode != 0);
        QVERIFY2(stamp.err.contains(message), stamp.err.constData());
        QCOMPARE(digest(path), QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    }

    void refusesAMissingFile()
    {
        const ToolRun stamp = stampChannel({m_dir.filePath(QStringLiteral("missing")), QStringLiteral("x")});
        QVERIFY(stamp.exitCode != 0);
        QVERIFY(stamp.err.contains("cannot read"));
    }
};

QTEST_GUILESS_MAIN(TestStampChannel)
#include "tst_stampchannel.moc"
