#include "bannerlist.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace BannerList {

Reading read(const QByteArray &body)
{
    Reading reading;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        reading.error = QStringLiteral("json error: %1").arg(int(parseError.error));
        return reading;
    }
    if (!document.isObject()) {
        reading.error = QStringLiteral("json error: not object");
        return reading;
    }
    const QJsonArray data = document.object().value(QStringLiteral("data")).toArray();
    for (const QJsonValue &element : data) {
        if (!element.isObject())
            continue;
        const QJsonObject banner = element.toObject();
        reading.banner = Banner{banner.value(QStringLiteral("title")).toString(), banner.value(QStringLiteral("img_url")).toString()};
        break;
    }
    return reading;
}

} // namespace BannerList
