#pragma once

#include <QString>
#include <optional>

// Machine-wide settings store: HKEY_LOCAL_MACHINE on Windows, reached through either
// registry view. Keys are written in registry syntax ("HKEY_LOCAL_MACHINE\\Software\\...").
namespace Registry {

enum class View { Bits32, Bits64 };

std::optional<QString> readString(View view, const QString &key, const QString &name);
bool writeString(View view, const QString &key, const QString &name, const QString &value);
bool writeDword(View view, const QString &key, const QString &name, quint32 value);
// Removes the key with all its values and subkeys.
bool clearKey(View view, const QString &key);

} // namespace Registry
