#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace SessionId {

// The login session this process belongs to, which scopes the single-instance names;
// empty when the system cannot tell.
std::optional<quint32> current();

// Where one session's single-instance lock file and local server live, out of other users'
// reach, so that nobody else can occupy or hold them and pass for a running instance.
struct InstancePlaces {
    QString lockFile;
    QString serverName; // as given to QLocalServer::listen and QLocalSocket::connectToServer
};

// The places for the instance called `name`; empty, with the reason in `error`, when no
// folder of this user's own can be had.
std::optional<InstancePlaces> instancePlaces(const QString &name, QString *error);

} // namespace SessionId
