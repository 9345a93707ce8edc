#pragma once

#include <QString>

// Pages of the maker's help site, opened in the system browser.
namespace HelpPages {

inline QString userAgreement() { return QStringLiteral("/help/userserver.html"); }
inline QString privacyAgreement() { return QStringLiteral("/help/privacyAgreement.html"); }
inline QString guardianNotice() { return QStringLiteral("/help/guardianshipNotice.html"); }

// Opens `path` on the help-page host; a page that cannot be opened is ignored.
void open(const QString &path);

} // namespace HelpPages
