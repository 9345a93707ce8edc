#include "servicehosts.h"

#include "buildsettings.h"

#include <QUrl>

namespace {

bool isHttpUrl(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasFragment();
}

bool isOrigin(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return isHttpUrl(url) && url.path().isEmpty() && !url.hasQuery();
}

// An override that is not acceptable is ignored, keeping the built-in value.
QString overridden(const char *variable, const char *builtIn, bool (*acceptable)(const QString &))
{
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && acceptable(value) ? value : QString::fromUtf8(builtIn);
}

bool isPageUrl(const QString &text)
{
    return isHttpUrl(QUrl(text, QUrl::StrictMode));
}

} // namespace

ServiceHosts ServiceHosts::fromBuildAndEnvironment()
{
    const QString chatUrl = QStringLiteral(VARNOK_SETTING_CHAT_HOST "/phone_webChat.html?accountId=%1&chatId=%2")
                                .arg(QStringLiteral(VARNOK_SETTING_CHAT_ACCOUNT_ID), QStringLiteral(VARNOK_SETTING_CHAT_ID));
    ServiceHosts hosts;
    hosts.webApi = overridden("VARNOK_WEBAPI_HOST", VARNOK_SETTING_WEBAPI_HOST, isOrigin);
    hosts.webApiTest = overridden("VARNOK_WEBAPI_HOST_TEST", VARNOK_SETTING_WEBAPI_HOST_TEST, isOrigin);
    hosts.picture = overridden("VARNOK_PICTURE_HOST", VARNOK_SETTING_PICTURE_HOST, isOrigin);
    hosts.pictureTest = overridden("VARNOK_PICTURE_HOST_TEST", VARNOK_SETTING_PICTURE_HOST_TEST, isOrigin);
    hosts.report = overridden("VARNOK_REPORT_HOST", VARNOK_SETTING_REPORT_HOST, isOrigin);
    hosts.reportTest = overridden("VARNOK_REPORT_HOST_TEST", VARNOK_SETTING_REPORT_HOST_TEST, isOrigin);
    hosts.help = overridden("VARNOK_HELP_HOST", VARNOK_SETTING_HELP_HOST, isOrigin);
    hosts.home = QString::fromUtf8(VARNOK_SETTING_HOME_HOST);
    hosts.chatUrl = overridden("VARNOK_CHAT_URL", chatUrl.toUtf8().constData(), isPageUrl);
    return hosts;
}
