#include "commandline.h"

#include "installerinfo.h"
#include "installpath.h"

#include <QString>

#include <cstring>

RunOptions readCommandLine(int argc, char *argv[])
{
    InstallerInfo *context = InstallerInfo::instance();
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        const QString text = QString::fromUtf8(argument);
        INSTALLER_LOG("main", QStringLiteral("命令行参数（%1）：%2").arg(QString::number(i), text));

        if (std::strcmp(argument, "/VERYSILENT") == 0) {
            options.silent = true;
        } else if (std::strcmp(argument, "/START") == 0) {
            options.startLauncher = true;
        } else if (text.startsWith(QLatin1String("/DIR="))) {
            context->setInstallDir(InstallPath::fromArgument(text.mid(5)));
        } else if (std::strcmp(argument, "/DEBUG") == 0) {
            context->openLog();
            INSTALLER_LOG("main", QStringLiteral("日志初始化成功"));
        } else if (std::strcmp(argument, "-Debug") == 0) {
            context->setDebugMode(true);
        }
    }
    return options;
}
