#include "mainwindow.h"

#include "installerinfo.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QWindow>

bool g_startUp = false;

namespace {

const int kWindowWidth = 670;
const int kWindowHeight = 440;

const char kFontSizeProperty[] = "fontSize";

QString titleHtml(const QString &colour)
{
    return QStringLiteral("<html><head/><body><p><span style=\" color: %1; font-size:16px;\">瓦诺-安装</span></p></body></html>")
        .arg(colour);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : CFramelessWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // 440, not the form's 442: the window is held at its visible size.
    setFixedWindowSize(kWindowWidth, kWindowHeight);
    addDragWidget(ui->page1);
    addDragWidget(ui->page2);
    addDragWidget(ui->page3);
    setWindowTitle(QStringLiteral("%1安装程序").arg(InstallerInfo::instance()->productName()));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);

    // Presses on labels and bars fall through to the page beneath, so they drag the window too.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QList<QProgressBar *> bars = findChildren<QProgressBar *>();
    for (QProgressBar *bar : bars)
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QList<QTabWidget *> tabWidgets = findChildren<QTabWidget *>();
    for (QTabWidget *tabWidget : tabWidgets)
        tabWidget->tabBar()->hide();
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->setFocusPolicy(Qt::NoFocus);

    ui->instlPath->setText(InstallerInfo::instance()->installDir());

    connect(ui->btnInstl, &QPushButton::clicked, this, &MainWindow::onBtnInstl_clicked);
    connect(ui->btnCutomInstl, &QPushButton::clicked, this, &MainWindow::onBtnInstl_clicked);
    connect(&m_instlThread, &QInstlThread::displayProgress, this, &MainWindow::onDisplayProgress);
    connect(&m_instlThread, &QInstlThread::errorInstlNotify, this, &MainWindow::onErrorInstlNotify);
    connect(&m_instlThread, &QInstlThread::instlFinished, this, &MainWindow::onInstlFinished);
    connect(&m_instlThread, &QInstlThread::instlFailed, this, &MainWindow::onInstlFailed);

    applyFontSizes();

    connect(&m_carouselTimer, &QTimer::timeout, this, &MainWindow::refreshCarouselState);
    m_autoStartTimer.setSingleShot(true);
    m_autoStartTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_autoStartTimer, &QTimer::timeout, this, &MainWindow::onAutoStartDue);
    m_carouselButtons = {ui->btn1, ui->btn2, ui->btn3, ui->btn4, ui->btn5};
    m_carouselBars = {ui->progressBarBtn1, ui->progressBarBtn2, ui->progressBarBtn3,
                      ui->progressBarBtn4, ui->progressBarBtn5};
    for (QPushButton *button : qAsConst(m_carouselButtons))
        connect(button, &QPushButton::clicked, this, &MainWindow::startCarousel);

    ui->btnCancel->hide();
    ui->tabWidgetCustomInstl->setCurrentIndex(1);
}

MainWindow::~MainWindow()
{
    delete ui;
}

// The form gives sizes in points at 96 DPI; scale them so the text keeps its pixel size.
void MainWindow::applyFontSizes()
{
    const unsigned dpiSum = unsigned(logicalDpiX() + logicalDpiY());
    const auto scaledPointSize = [dpiSum](const QVariant &fontSize) {
        return int(fontSize.toUInt() * 192u / dpiSum);
    };

    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const QVariant fontSize = button->property(kFontSizeProperty);
        if (!fontSize.isValid())
            continue;
        QFont font = button->font();
        font.setPointSize(scaledPointSize(fontSize));
        button->setFont(font);
    }
    QFont pathFont = ui->instlPath->font();
    pathFont.setPointSize(scaledPointSize(ui->instlPath->property(kFontSizeProperty)));
    ui->instlPath->setFont(pathFont);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    // Once per process, as the first window painted them.
    static QSize size0;
    static qreal ratio0 = 0;
    static bool deferred = false;

    QWindow *handle = windowHandle();
    const qreal ratio = handle ? handle->devicePixelRatio() : devicePixelRatioF();
    if (!size0.isValid()) {
        size0 = size();
        ratio0 = ratio;
    }

    if (size() != size0) {
        if (!deferred) {
            QTimer::singleShot(10, Qt::PreciseTimer, this, [this] { setFixedSize(size0); });
            deferred = true;
        } else {
            setFixedSize(size0);
        }
    }
    // A new scale factor: a one-pixel nudge makes the system lay the window out again; the
    // next paint finds the odd size and puts size0 back.
    if (ratio != ratio0) {
        setFixedSize(size0.width(), size0.height() + 1);
        ratio0 = ratio;
    }
    CFramelessWindow::paintEvent(event);
}

void MainWindow::on_btnCheckCustomInstl_clicked()
{
    ui->tabWidgetCustomInstl->setCurrentIndex(1);
    ui->btnCancel->hide();
}

void MainWindow::on_btnCancel_clicked()
{
    ui->tabWidgetCustomInstl->setCurrentIndex(0);
}

void MainWindow::on_tabWidget_currentChanged(int index)
{
    if (index == 1) {
        ui->title->setText(titleHtml(QStringLiteral("rgb(255, 255, 255)")));
        startCarousel();
    } else {
        ui->title->setText(titleHtml(QStringLiteral("rgb(51, 51, 51)")));
    }
}

void MainWindow::openHelpPage(const QString &path)
{
    QDesktopServices::openUrl(QUrl(InstallerInfo::instance()->helpHost() + path, QUrl::TolerantMode));
}

void MainWindow::on_btnUserAgreement_clicked()
{
    openHelpPage(QStringLiteral("/help/userserver.html"));
}

void MainWindow::on_btnPrivacyAgreement_clicked()
{
    openHelpPage(QStringLiteral("/help/privacyAgreement.html"));
}

void MainWindow::on_btnChildrenAdreement_clicked()
{
    openHelpPage(QStringLiteral("/help/guardianshipNotice.html"));
}

void MainWindow::onPostReport()
{
}
