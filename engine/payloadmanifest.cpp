#include "payloadmanifest.h"

#include <QFile>
#include <QJsonDocument>

std::optional<QJsonObject> loadPayloadManifest()
{
    QFile file(QStringLiteral(":/res/json/fileMd5.json"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
