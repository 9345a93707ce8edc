#pragma once

// An earlier version of the built payload, planted in an install folder for the end-to-end
// tests: every payload file there, each with bytes of its own that no version of it holds.

#include "builtpayload.h"

inline QByteArray earlierBytes(const QString &manifestKey)
{
    return "earlier version of " + manifestKey.toUtf8();
}

inline bool plantEarlierVersion(const QString &installDir)
{
    const QJsonObject manifest = builtManifest();
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        if (!writeFile(installDir + QLatin1Char('/') + onDisk(member.key()), earlierBytes(member.key())))
            return false;
    }
    return true;
}
