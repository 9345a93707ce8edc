#include "buildsettings.h"
#include "commandline.h"
#include "headless.h"
#include "installerinfo.h"
#include "interactivestart.h"
#include "librarysearch.h"
#include "qtsingleapplication.h"
#include "silentinstall.h"

#include <cstring>

namespace {

bool hasArgument(int argc, char *argv[], const char *wanted)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], wanted) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    LibrarySearch::restrictToSystem();
    // Both must be set before the application object exists.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    Headless::prepare(hasArgument(argc, argv, "/VERYSILENT"));

    InstallerInfo::instance();

    // Qt takes options of its own from the arguments it is given (-platformpluginpath, -style,
    // -testability ...), which would let whoever starts the elevated program steer it: it gets the
    // program's name alone, and the installer reads its own switches from the real arguments.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QtSingleApplication app(InstallerInfo::instance()->appId(), qtArgc, qtArgv);
    if (app.otherInstanceRunning()) {
        app.sendMessage(QStringLiteral("raise_previous_window"), 5000);
        return 0;
    }

    QCoreApplication::setApplicationName(QStringLiteral("VarNok"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNOK_VERSION_TEXT));

    const RunOptions options = readCommandLine(argc, argv);
    if (argc <= 1 || !options.silent)
        return runInteractiveStart();
    return runSilentInstall(options.startLauncher);
}
