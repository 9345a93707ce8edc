#pragma once

#include "cframelesswindow.h"
#include "qinstlthread.h"

#include <QList>
#include <QString>
#include <QTimer>

#include <memory>

class QCloseEvent;
class QFile;
class QPaintEvent;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace Ui {
class MainWindow;
}

// The start-with-Windows choice of the last install request that passed the agreement step.
extern bool g_startUp;

// The installer window: three pages (welcome, installing, finished), the install worker and
// the carousel. Its members are written in six files, one part of the behaviour each:
//   mainwindow.cpp       construction, paintEvent, page changes, the agreement links,
//                        on_btnCheckCustomInstl_clicked, on_btnCancel_clicked, onPostReport,
//                        hideTabBar, focusWelcomePage
//   installrequest.cpp   onBtnInstl_clicked, on_btnBrowse_clicked, confirmAgreement,
//                        endRunningClients, prepareInstallDir, refocusInstlPath
//   installprogress.cpp  the worker's signals (onDisplayProgress, onErrorInstlNotify,
//                        onInstlFinished, onInstlFailed), the finished page's start of the
//                        client (onAutoStartDue, on_btnInstlFinished_clicked, launcherMayRun),
//                        on_btnInstlingHelp_clicked
//   carousel.cpp         startCarousel, refreshCarouselState, enterCarouselSlot, leaveCarouselSlot
//   travelbanner.cpp     fetchTravelBanner, clearBannerImage
//   exitflow.cpp         BuryAction, closeEvent, confirmExit
class MainWindow : public CFramelessWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Fetches the travel banner for the first carousel slide; run once before the window shows.
    bool fetchTravelBanner();
    // Hands the outcome report to the installed client's launcher, at most once.
    void BuryAction();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void startCarousel();
    void refreshCarouselState();
    void onDisplayProgress(int progress);
    void onErrorInstlNotify(QString message);
    void onInstlFinished();
    void onPostReport();
    void onInstlFailed();
    void onBtnInstl_clicked();
    void on_btnUserAgreement_clicked();
    void on_btnPrivacyAgreement_clicked();
    void on_btnChildrenAdreement_clicked();
    void on_btnCheckCustomInstl_clicked();
    void on_btnCancel_clicked();
    void on_btnBrowse_clicked();
    void on_tabWidget_currentChanged(int index);
    void on_btnInstlingHelp_clicked();
    void on_btnInstlFinished_clicked();

private:
    void hideTabBar(QTabWidget *tabWidget);
    void focusWelcomePage();
    void enterCarouselSlot(int slot);
    void leaveCarouselSlot();
    void clearBannerImage();
    bool confirmAgreement();
    bool endRunningClients();
    bool prepareInstallDir();
    void refocusInstlPath();
    // Whether the launcher may run; when only the payload's own may, `checked` holds that file
    // open until the caller has started it.
    bool launcherMayRun(std::unique_ptr<QFile> &checked) const;
    void onAutoStartDue();
    bool confirmExit();

    Ui::MainWindow *ui;
    QInstlThread m_instlThread;
    // The levels above and of the install folder this window made, which a failed installation
    // takes away again while they are empty.
    QStringList m_madeInstallLevels;
    QTimer m_carouselTimer;
    int m_carouselIndex = -1;
    QList<QPushButton *> m_carouselButtons;
    QList<QProgressBar *> m_carouselBars;
    QString m_bannerTitle;
    QString m_bannerImageUrl;
    QString m_bannerImagePath;
    bool m_reported = false;
    // Whether the last installation came to its end; until then the launcher is checked first.
    bool m_installSucceeded = false;
    // The finished page's own start of the client; held while the exit dialog decides.
    QTimer m_autoStartTimer;
    bool m_exitDialogOpen = false;
    bool m_autoStartHeld = false;
};
