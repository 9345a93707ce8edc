#pragma once

#include <QtGlobal>

#include <optional>

namespace SessionId {

// The login session this process belongs to, which scopes the single-instance names;
// empty when the system cannot tell.
std::optional<quint32> current();

} // namespace SessionId
