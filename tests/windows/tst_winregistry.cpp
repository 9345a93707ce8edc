#include "registry.h"

#include <QtTest>

// Against the real registry of the Wine prefix the test script made for this run.
class WinRegistryTest : public QObject
{
    Q_OBJECT

    const QString m_key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Varnok Test\\Sub");
    const QString m_parent = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Varnok Test");

private slots:
    void init()
    {
        Registry::clearKey(Registry::View::Bits32, m_parent);
        Registry::clearKey(Registry::View::Bits64, m_parent);
    }

    void readsBackWhatItWrote_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Chinese text") << QStringLiteral("DisplayName") << QStringLiteral("瓦诺加速器");
        QTest::newRow("path with quotes") << QStringLiteral("UninstallString") << QStringLiteral("\"C:\\A B\\Uninstall.exe\"");
        QTest::newRow("empty") << QStringLiteral("Empty") << QString();
        QTest::newRow("name with spaces") << QStringLiteral("Inno Setup: App Path") << QStringLiteral("C:\\x");
    }

    void readsBackWhatItWrote()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, name, text));
        QCOMPARE(Registry::readString(Registry::View::Bits64, m_key, name), std::optional<QString>(text));
    }

    void dwordsReadAsNumbers()
    {
        QVERIFY(Registry::writeDword(Registry::View::Bits64, m_key, QStringLiteral("EstimatedSize"), 300));
        QVERIFY(Registry::writeDword(Registry::View::Bits64, m_key, QStringLiteral("Large"), 0xFFFFFFF0u));
        QCOMPARE(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("EstimatedSize")),
                 std::optional<QString>(QStringLiteral("300")));
        QVERIFY(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("Large")).has_value());
    }

    // The 32-bit view of a 64-bit system is its own branch (WOW6432Node).
    void viewsAreSeparate()
    {
        QVERIFY(Registry::writeString(Registry::View::Bits32, m_key, QStringLiteral("v"), QStringLiteral("32")));
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_key, QStringLiteral("v"), QStringLiteral("64")));
        QCOMPARE(Registry::readString(Registry::View::Bits32, m_key, QStringLiteral("v")), std::optional<QString>(QStringLiteral("32")));
        QCOMPARE(Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("v")), std::optional<QString>(QStringLiteral("64")));
        const QString wowKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Varnok Test\\Sub");
        QCOMPARE(Registry::readString(Registry::View::Bits64, wowKey, QStringLiteral("v")), std::optional<QString>(QStringLiteral("32")));
    }

    void clearRemovesKeyWithSubkeys()
    {
        const QString deeper = m_key + QStringLiteral("\\Deeper");
        QVERIFY(Registry::writeString(Registry::View::Bits64, deeper, QStringLiteral("v"), QStringLiteral("x")));
        QVERIFY(Registry::writeString(Registry::View::Bits64, m_parent, QStringLiteral("kept"), QStringLiteral("y")));
        QVERIFY(Registry::clearKey(Registry::View::Bits64, m_key));
        QVERIFY(!Registry::readString(Registry::View::Bits64, deeper, QStringLiteral("v")));
        QCOMPARE(Registry::readString(Registry::View::Bits64, m_parent, QStringLiteral("kept")), std::optional<QString>(QStringLiteral("y")));
        QVERIFY(Registry::clearKey(Registry::View::Bits64, m_key)); // gone already: nothing to do
    }

    void missingValuesAreEmpty()
    {
        QVERIFY(!Registry::readString(Registry::View::Bits64, m_key, QStringLiteral("nothing")));
        QVERIFY(!Registry::readString(Registry::View::Bits64, m_key + QStringLiteral("\\None"), QStringLiteral("x")));
    }

    // A slash is a level separator to QSettings: such names could reach another key.
    void refusesNamesThatReachElsewhere_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("slash in key") << QStringLiteral("HKEY_LOCAL_MACHINE\\Software/Other") << QStringLiteral("v");
        QTest::newRow("slash in name") << m_key << QStringLiteral("a/b");
        QTest::newRow("backslash in name") << m_key << QStringLiteral("a\\b");
        QTest::newRow("empty level") << QStringLiteral("HKEY_LOCAL_MACHINE\\\\Software") << QStringLiteral("v");
        QTest::newRow("other hive") << QStringLiteral("HKEY_CURRENT_USER\\Software") << QStringLiteral("v");
    }

    void refusesNamesThatReachElsewhere()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QVERIFY(!Registry::writeString(Registry::View::Bits64, key, name, QStringLiteral("x")));
        QVERIFY(!Registry::readString(Registry::View::Bits64, key, name));
    }

    void cleanupTestCase()
    {
        Registry::clearKey(Registry::View::Bits32, m_parent);
        Registry::clearKey(Registry::View::Bits64, m_parent);
    }
};

QTEST_GUILESS_MAIN(WinRegistryTest)
#include "tst_winregistry.moc"
