#include "buildsettings.h"
#include "fileversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestFileVersion : public QObject
{
    Q_OBJECT

private slots:
    void readsTheBuildsVersionNote_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("this test program") << QCoreApplication::applicationFilePath();
        QTest::newRow("the installer") << QStringLiteral(VARNOK_INSTALLER_PATH);
    }

    void readsTheBuildsVersionNote()
    {
        QFETCH(QString, path);
        const auto version = FileVersion::read(path);
        QVERIFY(version);
        const QString text = QStringLiteral("%1.%2.%3.%4").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]).arg((*version)[3]);
        QCOMPARE(text, QStringLiteral(VARNOK_VERSION_TEXT));
    }

    void nothingForFilesWithoutANote_data()
    {
        QTest::addColumn<QByteArray>("content");
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        const QByteArray image = self.readAll();
        QTest::newRow("text file") << QByteArray("not an executable\n");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("ELF header only") << image.left(64);
        QTest::newRow("section table cut off") << image.left(image.size() / 2);
    }

    void nothingForFilesWithoutANote()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("probe")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(!FileVersion::read(file.fileName()));
        QVERIFY(!FileVersion::read(dir.filePath(QStringLiteral("missing"))));
    }
};

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_fileversion.moc"
