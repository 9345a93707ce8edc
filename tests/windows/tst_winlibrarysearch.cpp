#include "librarysearch.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <windows.h>

// What the installer's main does before its application object exists, with folders planted
// beside the program where Qt would look for plugins: nothing is to be searched there.
class WinLibrarySearchTest : public QObject
{
    Q_OBJECT

private slots:
    void noPluginFolderIsSearched()
    {
        const QStringList paths = QCoreApplication::libraryPaths();
        QVERIFY2(paths.isEmpty(), qPrintable(paths.join(QLatin1Char(';'))));
    }

    void librariesComeFromSystem32Only()
    {
        // A library by bare name is not found beside the program, where this test planted one.
        const QString planted = QCoreApplication::applicationDirPath() + QStringLiteral("/varnok-planted.dll");
        QVERIFY(QFile::exists(planted));
        QVERIFY(!LoadLibraryW(L"varnok-planted.dll"));
        QVERIFY(LoadLibraryW(L"version.dll"));

        // The same library by its full path loads and leaves its marker, so the refusal above
        // is the search's doing, not a library that cannot load.
        const QString marker = planted + QStringLiteral(".loaded");
        QFile::remove(marker);
        const HMODULE byPath = LoadLibraryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(planted).utf16()));
        QVERIFY(byPath);
        QVERIFY(QFile::exists(marker));
        FreeLibrary(byPath);
        QFile::remove(marker);
    }
};

int main(int argc, char *argv[])
{
    LibrarySearch::restrictToSystem();
    QApplication app(argc, argv);
    WinLibrarySearchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winlibrarysearch.moc"
