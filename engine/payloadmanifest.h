#pragma once

#include <QJsonObject>

#include <optional>

// The MD5 manifest built into the installer beside the payload: entry name with backslash
// separators to hexadecimal digest. Empty when the bundle holds no readable JSON object.
std::optional<QJsonObject> loadPayloadManifest();
