// Which archive entry names may be extracted: only those that stay inside the install
// directory, by the one rule for the names an install makes.

#include "filesystemnames.h"

#include <QtTest>

class EntryNameTest : public QObject
{
    Q_OBJECT

private slots:
    void staysInside_data();
    void staysInside();
};

void EntryNameTest::staysInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inside");

    QTest::newRow("plain file") << "varnok.exe" << true;
    QTest::newRow("nested Chinese name") << "资源/皮肤/主题.json" << true;
    QTest::newRow("dots inside an element") << "a..b/..c/d..e" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("absolute with backslash") << "\\Windows\\evil.dll" << false;
    QTest::newRow("drive prefix") << "C:\\Windows\\evil.dll" << false;
    QTest::newRow("drive-relative") << "c:evil.dll" << false;
    QTest::newRow("UNC prefix") << "\\\\server\\share\\evil.dll" << false;
    QTest::newRow("UNC prefix with slashes") << "//server/share/evil.dll" << false;
    QTest::newRow("climbing out") << "../evil.dll" << false;
    QTest::newRow("climbing out in the middle") << "a/../../evil.dll" << false;
    QTest::newRow("climbing out with backslash") << "a\\..\\..\\evil.dll" << false;
    QTest::newRow("dot element") << "a/./b" << false;
    QTest::newRow("empty element") << "a//b" << false;
    QTest::newRow("trailing separator") << "a/" << false;
    // A lone surrogate once made the whole name one element, climbing out unseen.
    const QString loneSurrogate(QChar(0xD865));
    QTest::newRow("climbing out with a lone surrogate") << "a/../../s" + loneSurrogate + "ntinel.txt" << false;
    QTest::newRow("drive prefix with a lone surrogate") << "C:" + loneSurrogate << false;
    QTest::newRow("lone surrogate inside a plain name") << "a/b" + loneSurrogate << true;
}

void EntryNameTest::staysInside()
{
    QFETCH(QString, name);
    QFETCH(bool, inside);
    QString refused;
    QCOMPARE(FileSystemNames::levelsOf(name, &refused).has_value(), inside);
    QCOMPARE(refused.isEmpty(), inside);
}

QTEST_GUILESS_MAIN(EntryNameTest)
#include "tst_entryname.moc"
