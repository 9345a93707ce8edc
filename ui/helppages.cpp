#include "helppages.h"

#include "installerinfo.h"

#include <QDesktopServices>
#include <QUrl>

namespace HelpPages {

void open(const QString &path)
{
    QDesktopServices::openUrl(QUrl(InstallerInfo::instance()->helpHost() + path, QUrl::TolerantMode));
}

} // namespace HelpPages
