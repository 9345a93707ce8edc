#include "librarysearch.h"

#include <QCoreApplication>
#include <QStringList>

#include <windows.h>

namespace {

// The application object puts its own folder back among the library paths while it is
// built; out it goes again before anything else runs.
void forgetApplicationFolder()
{
    QCoreApplication::setLibraryPaths(QStringList());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(forgetApplicationFolder)

namespace LibrarySearch {

void restrictToSystem()
{
    // Imports resolve before main runs; every library loaded from here on comes from System32.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetDllDirectoryW(L"");
    // Every plugin is linked in. Set before the application object exists, the empty list
    // keeps Qt from scanning its compiled-in prefix (a Linux path, which Windows reads as a
    // folder on the current drive) or a folder named by the environment.
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths(QStringList());
}

} // namespace LibrarySearch
