#include "delayloadeddlls.h"
#include "librarysearch.h"
#include "librarysearch_win.h"
#include "winexport_win.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstring>
#include <string>

#include <delayimp.h>

namespace {

// Set once the system itself takes every library loaded by name from System32 alone.
bool systemSearchesSystem32Only = false;

// The DLL of that name in System32, loaded by its full path, with its own imports looked for in
// System32 first; null when System32 lacks it.
HMODULE loadFromSystem32(const char *dll)
{
    std::wstring path(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    path.resize(length);
    path += L'\\';
    path.append(dll, dll + std::strlen(dll));
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The delay-load helper loads each DLL by its bare name, which a system without
// SetDefaultDllDirectories looks for beside the program first: there it gets System32's, also
// for a call before main. Should System32 lack it, the program ends as it would for any missing
// DLL rather than let the helper look elsewhere.
FARPROC WINAPI loadDelayLoadedFromSystem32(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary || systemSearchesSystem32Only)
        return nullptr;
    const HMODULE module = loadFromSystem32(info->szDll);
    if (!module)
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 0, nullptr);
    return reinterpret_cast<FARPROC>(module);
}

// The application object puts its own folder back among the library paths while it is
// built; out it goes again before anything else runs.
void forgetApplicationFolder()
{
    QCoreApplication::setLibraryPaths(QStringList());
}

} // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadDelayLoadedFromSystem32;
}

Q_COREAPP_STARTUP_FUNCTION(forgetApplicationFolder)

namespace LibrarySearch {

void restrictToSystem()
{
    restrictToSystem(systemExport<SetDefaultDllDirectoriesCall>(L"kernel32", "SetDefaultDllDirectories"));
}

void restrictToSystem(SetDefaultDllDirectoriesCall setDefaultDllDirectories)
{
    // Imports resolve before main runs; every library loaded from here on comes from System32.
    systemSearchesSystem32Only = setDefaultDllDirectories && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Without it, a library loaded by bare name is still looked for beside the program first,
    // and a name already loaded is not looked for again. The system DLLs the program uses are
    // loaded from System32 up front, before anything asks for one by bare name: system DLLs may
    // (Wine's user32 does for uxtheme.dll, its secur32 for netapi32.dll), and Qt's authenticator
    // does for secur32.dll when a server asks for NTLM or Negotiate. Qt loads its other system
    // DLLs by their full paths (QSystemLibrary).
    if (!systemSearchesSystem32Only) {
        for (const char *dll : kDelayLoadedDlls)
            loadFromSystem32(dll);
        loadFromSystem32("secur32.dll");
    }
    // The older way, for systems without it, of taking the current directory out of the search.
    SetDllDirectoryW(L"");
    // Asks Qt to load the library "qttestability" by bare name.
    qunsetenv("QT_LOAD_TESTABILITY");
    // Every plugin is linked in. Set before the application object exists, the empty list
    // keeps Qt from scanning its compiled-in prefix (a Linux path, which Windows reads as a
    // folder on the current drive) or a folder named by the environment.
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths(QStringList());
}

} // namespace LibrarySearch
