#pragma once

#include <QString>
#include <optional>

// Machine-wide settings store: HKEY_LOCAL_MACHINE on Windows, reached through either
// registry view. Keys are written in registry syntax ("HKEY_LOCAL_MACHINE\\Software\\...").
namespace Registry {

enum class View { Bits32, Bits64 };

std::optional<QString> readString(View view, const QString &key, const QString &name);
// Each write and clear says why it failed in `error`, where given.
bool writeString(View view, const QString &key, const QString &name, const QString &value, QString *error = nullptr);
bool writeDword(View view, const QString &key, const QString &name, quint32 value, QString *error = nullptr);
// Removes the key with all its values and subkeys.
bool clearKey(View view, const QString &key, QString *error = nullptr);
// Returns once what was written under the key is on the disk. A flush holds up every other
// writer of the machine's settings while it lasts: call it once, after the writes.
bool flush(View view, const QString &key, QString *error = nullptr);

} // namespace Registry
