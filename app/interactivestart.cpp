#include "interactivestart.h"

#include "installerinfo.h"
#include "mainwindow.h"
#include "qtsingleapplication.h"

#include <QApplication>
#include <QFont>

int runInteractiveStart()
{
    // Set whether or not the family is installed; font substitution picks the face otherwise.
    QApplication::setFont(QFont(QStringLiteral("微软雅黑")));

    MainWindow window;
    window.fetchTravelBanner();
    if (QtSingleApplication *app = QtSingleApplication::instance())
        app->setWindowToRaise(&window, true);
    window.setFixedSize(window.size());
    window.show();
    // After show: the report waits up to its time-out, with the window already on screen.
    InstallerInfo::instance()->sendStartupReport();
    return QApplication::exec();
}
