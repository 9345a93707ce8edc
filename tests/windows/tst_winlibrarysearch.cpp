#include "librarysearch.h"
#include "librarysearch_win.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <windows.h>

namespace {

// Set by the checks to take the path of a Windows 7 SP1 without update KB2533623.
const bool withoutDefaultDllDirectories = qEnvironmentVariableIsSet("VARNOK_WITHOUT_SET_DEFAULT_DLL_DIRECTORIES");

QString programFolder()
{
    return QCoreApplication::applicationDirPath();
}

QString systemFolder(UINT (WINAPI *call)(LPWSTR, UINT))
{
    wchar_t path[MAX_PATH];
    const UINT length = call(path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(path, int(length)))) : QString();
}

} // namespace

// What the installer's main does before its application object exists, with libraries planted
// beside the program under the names of system DLLs, and folders where Qt would look for
// plugins: nothing is to be taken from there.
class WinLibrarySearchTest : public QObject
{
    Q_OBJECT

private slots:
    void noPluginFolderIsSearched()
    {
        const QStringList paths = QCoreApplication::libraryPaths();
        QVERIFY2(paths.isEmpty(), qPrintable(paths.join(QLatin1Char(';'))));
    }

    void delayLoadedLibraryComesFromSystem32()
    {
        // winmm.dll is bound on the first call of one of its functions.
        timeGetTime();
        verifyFromSystem32(QStringLiteral("winmm.dll"));
    }

    void libraryQtLoadsByBareNameComesFromSystem32()
    {
        // Qt's authenticator loads it so when a server asks for NTLM or Negotiate.
        QVERIFY(LoadLibraryW(L"secur32.dll"));
        verifyFromSystem32(QStringLiteral("secur32.dll"));
    }

    void libraryOfNoSystemNameBesideTheProgram()
    {
        // Looked for by bare name, it is found only by a search of the program's folder: none
        // with SetDefaultDllDirectories; without it, that folder comes first, as on Windows,
        // which shows that the checks above ran where a planted library would be found.
        const QString planted = programFolder() + QStringLiteral("/varnok-planted.dll");
        const QString marker = planted + QStringLiteral(".loaded");
        QVERIFY(QFile::exists(planted));
        QFile::remove(marker);
        const HMODULE byName = LoadLibraryW(L"varnok-planted.dll");
        QCOMPARE(byName != nullptr, withoutDefaultDllDirectories);
        QCOMPARE(QFile::exists(marker), withoutDefaultDllDirectories);
        if (byName)
            FreeLibrary(byName);
        QFile::remove(marker);

        // By its full path it loads and leaves its marker, so a refusal above is the search's
        // doing, not a library that cannot load.
        const HMODULE byPath = LoadLibraryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(planted).utf16()));
        QVERIFY(byPath);
        QVERIFY(QFile::exists(marker));
        FreeLibrary(byPath);
        QFile::remove(marker);
    }

private:
    static void verifyFromSystem32(const QString &dll)
    {
        QVERIFY2(!QFile::exists(programFolder() + QLatin1Char('/') + dll + QStringLiteral(".loaded")),
                 qPrintable(dll + QStringLiteral(" planted beside the program was loaded")));
        const HMODULE module = GetModuleHandleW(reinterpret_cast<const wchar_t *>(dll.utf16()));
        QVERIFY(module);
        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
        QVERIFY(length > 0 && length < MAX_PATH);
        const QString folder = QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(path, int(length)))).path();
        // A 32-bit program on 64-bit Windows may see its System32 under either name.
        const QStringList system = {systemFolder(GetSystemDirectoryW), systemFolder(GetSystemWow64DirectoryW)};
        QVERIFY2(system.contains(folder, Qt::CaseInsensitive),
                 qPrintable(QStringLiteral("%1 came from %2, not from %3").arg(dll, folder, system.join(QLatin1String(" or ")))));
    }
};

int main(int argc, char *argv[])
{
    if (withoutDefaultDllDirectories)
        LibrarySearch::restrictToSystem(nullptr);
    else
        LibrarySearch::restrictToSystem();
    QApplication app(argc, argv);
    WinLibrarySearchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winlibrarysearch.moc"
