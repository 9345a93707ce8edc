#include "mainwindow.h"

#include "accessibleinterfaces.h"
#include "formfonts.h"
#include "helppages.h"
#include "installerinfo.h"
#include "sizehold.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

bool g_startUp = false;

namespace {

const int kWindowWidth = 670;
const int kWindowHeight = 440;

// Once per process, as the first window painted it.
SizeHold s_sizeHold;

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
    AccessibleInterfaces::install();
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
        hideTabBar(tabWidget);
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

    FormFonts::scaleButtons(this);
    FormFonts::scaleWidget(this, ui->instlPath);

    connect(&m_carouselTimer, &QTimer::timeout, this, &MainWindow::refreshCarouselState);
    m_autoStartTimer.setSingleShot(true);
    m_autoStartTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_autoStartTimer, &QTimer::timeout, this, &MainWindow::onAutoStartDue);
    m_carouselButtons = {ui->btn1, ui->btn2, ui->btn3, ui->btn4, ui->btn5};
    m_carouselBars = {ui->progressBarBtn1, ui->progressBarBtn2, ui->progressBarBtn3,
                      ui->progressBarBtn4, ui->progressBarBtn5};
    for (int slot = 0; slot < m_carouselButtons.size(); ++slot) {
        connect(m_carouselButtons[slot], &QPushButton::clicked, this, &MainWindow::startCarousel);
        m_carouselBars[slot]->setAccessibleName(m_carouselButtons[slot]->text().trimmed());
    }
    // The keyboard's way to what a click on the page's install button does.
    connect(ui->instlPath, &QLineEdit::returnPressed, ui->btnCutomInstl, &QPushButton::click);

    ui->btnCancel->hide();
    ui->tabWidgetCustomInstl->setCurrentIndex(1);
    focusWelcomePage();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    s_sizeHold.onPaint(this);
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
    if (index == 0)
        focusWelcomePage();
}

// Only code changes pages: the bar, its scroll buttons and the tab widget, which hands its
// focus on to the bar, stay out of the keyboard's way.
void MainWindow::hideTabBar(QTabWidget *tabWidget)
{
    tabWidget->setFocusPolicy(Qt::NoFocus);
    QTabBar *bar = tabWidget->tabBar();
    bar->hide();
    bar->setFocusPolicy(Qt::NoFocus);
    const QList<QToolButton *> scrollButtons = bar->findChildren<QToolButton *>();
    for (QToolButton *button : scrollButtons)
        button->setFocusPolicy(Qt::NoFocus);
}

// Where a keyboard user starts: the path field, or the first box when the field is not shown.
void MainWindow::focusWelcomePage()
{
    if (ui->tabWidgetCustomInstl->currentWidget() == ui->customInstl)
        ui->instlPath->setFocus(Qt::OtherFocusReason);
    else
        ui->checkStartUp->setFocus(Qt::OtherFocusReason);
}

void MainWindow::on_btnUserAgreement_clicked()
{
    HelpPages::open(HelpPages::userAgreement());
}

void MainWindow::on_btnPrivacyAgreement_clicked()
{
    HelpPages::open(HelpPages::privacyAgreement());
}

void MainWindow::on_btnChildrenAdreement_clicked()
{
    HelpPages::open(HelpPages::guardianNotice());
}

void MainWindow::onPostReport()
{
}
