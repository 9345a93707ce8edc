#pragma once

#include <QString>

// Where the user's folders lie that the installer reaches beyond what QStandardPaths names.
namespace Folders {

// The Quick Launch folder, below the roaming application-data folder (the parent of the
// application's own data location).
QString quickLaunch();

// `relativePath` in the user's profile folder, the desktop's parent.
QString inProfile(const QString &relativePath);

} // namespace Folders
