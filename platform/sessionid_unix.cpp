#include "sessionid.h"

#include <unistd.h>

namespace SessionId {

// One installer per user: the user id stands in for the session.
std::optional<quint32> current()
{
    return static_cast<quint32>(::getuid());
}

} // namespace SessionId
