#include "registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <sys/stat.h>

class TestRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QTemporaryDir m_outside;
    const QString m_key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Varnok Test\\Sub");

    QString valuesFile(const QString &view) const
    {
        return m_root.filePath(view + QStringLiteral("/HKEY_LOCAL_MACHINE/Software/Varnok Test/Sub/values.reg"));
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        QDir(m_root.path()).removeRecursively();
        qputenv("VARNOK_REGISTRY_ROOT", m_root.path().toLocal8Bit());
    }

    void storedInRegeditSyntax_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain text") << QStringLiteral("瓦诺加速器") << QByteArray("\"Name\"=\"瓦诺加速器\"\n");
        QTest::newRow("backslash and quote escaped")
            << QStringLiteral("\"C:\\Apps\\X\\Uninstall.exe\"")
            << QByteArray("\"Name\"=\"\\\"C:\\\\Apps\\\\X\\\\Uninstall.exe\\\"\"\n");
        QTest::newRow("empty") << QString() << QByteArray("\"Name\"=\"\"\n");
    }

    void storedInRegeditSyntax()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, line);
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("Name"), value));
        QCOMPARE(contents(valuesFile(QStringLiteral("64"))), line);
        QCOMPARE(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("Name")), std::optional<QString>(value));
    }

    void keepsOrderAndReplacesInPlace()
    {
        QVERIFY(Registry::writeDword(Registry::View::Bits64, m_key, QStringLiteral("NoRepair"), 1));
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("DisplayName"), QStringLiteral("old")));
        QVERIFY(Registry::writeDword(Registry::View::Bits64, m_key, QStringLiteral("EstimatedSize"), 304904));
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("DisplayName"), QStringLiteral("new")));
        QCOMPARE(contents(valuesFile(QStringLiteral("64"))),
                 QByteArray("\"NoRepair\"=dword:00000001\n\"DisplayName\"=\"new\"\n\"EstimatedSize\"=dword:0004a708\n"));
        QCOMPARE(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("EstimatedSize")),
                 std::optional<QString>(QStringLiteral("304904")));
    }

    void viewsAreSeparate()
    {
        QVERIFY(Registry::writeString(Registry::View::Bits32, m_key, QStringLiteral("src_channel"), QStringLiteral("a")));
        QVERIFY(!Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("src_channel")));
        QVERIFY(QFile::exists(valuesFile(QStringLiteral("32"))));
    }

    void clearRemovesKeyWithSubkeys()
    {
        const QString parent = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Varnok Test");
        QVERIFY(Registry::writeString(Registry::View::Bits64, parent, QStringLiteral("A"), QStringLiteral("1")));
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("B"), QStringLiteral("2")));
        QVERIFY(Registry::clearKey(Registry::View::Bits64, parent));
        QVERIFY(!QDir(m_root.filePath(QStringLiteral("64/HKEY_LOCAL_MACHINE/Software/Varnok Test"))).exists());
        QVERIFY(!Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("B")));
        QVERIFY(Registry::clearKey(Registry::View::Bits64, parent));
    }

    void malformedLinesAreSkippedAndKept()
    {
        QDir().mkpath(QFileInfo(valuesFile(QStringLiteral("64"))).path());
        QFile file(valuesFile(QStringLiteral("64")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("garbage without quotes\n\"Broken=\"x\n\"Good\"=\"yes\"\n\"Bad\"=dword:zz\n");
        file.close();

        QCOMPARE(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("Good")), std::optional<QString>(QStringLiteral("yes")));
        QVERIFY(!Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("Bad")));
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("New"), QStringLiteral("v")));
        QCOMPARE(contents(valuesFile(QStringLiteral("64"))),
                 QByteArray("garbage without quotes\n\"Broken=\"x\n\"Good\"=\"yes\"\n\"Bad\"=dword:zz\n\"New\"=\"v\"\n"));
    }

    void refusesWhatTheFormatCannotHold_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("key climbing out") << QStringLiteral("HKEY_LOCAL_MACHINE\\..\\..\\x") << QStringLiteral("v");
        QTest::newRow("key with a slash") << QStringLiteral("HKEY_LOCAL_MACHINE\\a/b") << QStringLiteral("v");
        QTest::newRow("value with a line break") << m_key << QStringLiteral("a\nb");
    }

    void refusesWhatTheFormatCannotHold()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QVERIFY(!Registry::writeString(Registry::View::Bits64, key, QStringLiteral("Name"), value));
        QCOMPARE(QDir(m_root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).filter(QStringLiteral("64")), QStringList());
    }

    void linksAreNeverFollowed_data()
    {
        QTest::addColumn<QString>("linkAt");
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<QString>("operation");

        const struct {
            const char *row;
            const char *linkAt;
            bool toFile;
        } places[] = {{"key directory", "64/HKEY_LOCAL_MACHINE/Software/Varnok Test/Sub", false},
                      {"parent key", "64/HKEY_LOCAL_MACHINE/Software/Varnok Test", false},
                      {"view folder", "64", false},
                      {"values file", "64/HKEY_LOCAL_MACHINE/Software/Varnok Test/Sub/values.reg", true},
                      {"subkey of the key", "64/HKEY_LOCAL_MACHINE/Software/Varnok Test/Sub/Deeper", false}};
        for (const auto &place : places) {
            for (const char *operation : {"read", "write", "clear"})
                QTest::addRow("%s is a link: %s", place.row, operation) << QString::fromLatin1(place.linkAt) << place.toFile << operation;
        }
    }

    // A link planted anywhere inside the root leads nowhere: reading sees no value through it,
    // writing puts a real key or file in its place, clearing removes the link itself; what it
    // points to stays as it was.
    void linksAreNeverFollowed()
    {
        QFETCH(QString, linkAt);
        QFETCH(bool, toFile);
        QFETCH(QString, operation);

        QVERIFY(m_outside.isValid());
        const QByteArray outsideValues("\"Name\"=\"outside\"\n");
        const QString outsideFile = m_outside.filePath(QStringLiteral("values.reg"));
        QFile(outsideFile).remove();
        QFile planted(outsideFile);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write(outsideValues);
        planted.close();
        const QString link = m_root.filePath(linkAt);
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(toFile ? outsideFile : m_outside.path(), link));

        if (operation == QLatin1String("read")) {
            QVERIFY(!Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("Name")));
        } else if (operation == QLatin1String("write")) {
            QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("Name"), QStringLiteral("inside")));
            QVERIFY(!QFileInfo(link).isSymLink() || linkAt.endsWith(QLatin1String("Deeper")));
            QCOMPARE(contents(valuesFile(QStringLiteral("64"))), QByteArray("\"Name\"=\"inside\"\n"));
        } else {
            QVERIFY(Registry::clearKey(Registry::View::Bits64, m_key));
            const bool partOfKey = linkAt.startsWith(QStringLiteral("64/HKEY_LOCAL_MACHINE/Software/Varnok Test/Sub"));
            QCOMPARE(QFileInfo(link).isSymLink(), !partOfKey);
        }
        QCOMPARE(contents(outsideFile), outsideValues);
        QCOMPARE(QDir(m_outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("values.reg")});
    }

    void oversizedValuesFileIsMalformed_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("readable");
        QTest::newRow("1 MiB is read") << qint64(1 << 20) << true;
        QTest::newRow("1 MiB and a byte is not") << qint64((1 << 20) + 1) << false;
        QTest::newRow("1 GiB is not, and does not abort") << (qint64(1) << 30) << false;
        QTest::newRow("a fifo is not, and does not hang") << qint64(-1) << false;
    }

    // Too big to be this program's own, or no file at all: not read, and not replaced by a
    // write either.
    void oversizedValuesFileIsMalformed()
    {
        QFETCH(qint64, size);
        QFETCH(bool, readable);

        QVERIFY(QDir().mkpath(QFileInfo(valuesFile(QStringLiteral("64"))).path()));
        QFile file(valuesFile(QStringLiteral("64")));
        if (size < 0) {
            QCOMPARE(::mkfifo(QFile::encodeName(file.fileName()).constData(), 0600), 0);
        } else {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\"Name\"=\"big\"\n");
            QVERIFY(file.resize(size)); // the rest is zeros, a sparse file
            file.close();
        }

        const std::optional<QString> value = Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("Name"));
        QCOMPARE(value.has_value(), readable);
        QCOMPARE(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("New"), QStringLiteral("v")), readable);
        if (size >= 0 && !readable)
            QCOMPARE(QFileInfo(file.fileName()).size(), size);
        QCOMPARE(QFileInfo(file.fileName()).isFile(), size >= 0);
    }

    void concurrentWritersLoseNothing()
    {
        const int perWriter = 60;
        auto writer = [this](int id) {
            for (int i = 0; i < perWriter; ++i)
                Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("w%1_%2").arg(id).arg(i), QString::number(i));
        };
        std::thread first(writer, 1);
        std::thread second(writer, 2);
        first.join();
        second.join();
        for (int id = 1; id <= 2; ++id) {
            for (int i = 0; i < perWriter; ++i)
                QVERIFY(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("w%1_%2").arg(id).arg(i)));
        }
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
