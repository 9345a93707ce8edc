// The install request, progress, outcome and close on the real window, with the stand-in
// client packed into this test's bundle (plus one large file). Every dialog and message box
// is answered by the test.

#include "blockedentry.h"
#include "clientprocesses.h"
#include "filecontents.h"
#include "installerinfo.h"
#include "installerlog.h"
#include "isolatedenvironment.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "qinstlthread.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString kProduct = QStringLiteral("瓦诺加速器");
const QString kPathError = QStringLiteral("安装路径错误");
const QString kExistingFolderText =
    QStringLiteral("当前安装路径文件夹已存在，继续安装会：\r\n1.覆盖当前文件夹内同名文件\r\n2.卸载时删除文件夹内所有文件\r\n是否继续？");
const QString kLargeEntry = QStringLiteral("data/large.bin");
const QString kErrorTitle = QStringLiteral("安装过程错误");
const QString kFailureTitle = QStringLiteral("安装失败提示");
const QString kExistingFolderTitle = QStringLiteral("安装路径提示");

QString progressHtml(int percent)
{
    return QStringLiteral("<html><head/><body><p><span style=\" color: rgb(137, 141, 151); font-size:14px;\">安装中... %1%</span></p></body></html>")
        .arg(percent);
}

// The object whose signal the receiver's running slot handles; `QObject::sender` is protected.
struct SenderAccess : QObject {
    static QObject *of(const QObject *receiver) { return (receiver->*(&SenderAccess::sender))(); }
};

// A folder where the payload's "data" folder is a regular file: an installation there fails.
bool plantFailingFolder(const QString &folder)
{
    QFile file(folder + QStringLiteral("/data"));
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write("not a folder") > 0;
}

} // namespace

class TestInstallFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wholeInstall_data();
    void wholeInstall();
    void wholeInstallWithoutTheMouse();
    void finishedButtonBeforeTheTimer();
    void agreementDeclinedChangesNothing();
    void refusedPaths_data();
    void refusedPaths();
    void existingFolderAnsweredYesInstalls();
    void folderPicker_data();
    void folderPicker();
    void runningClientEndedOnYes();
    void runningClientKeptOnNo();
    void clientThatKeepsComingBack();
    void closeDeclinedOnWelcomePage();
    void closeDuringInstallation();
    void finishedPageReportsOnce();
    void exitDialogOpenAcrossTheTimer_data();
    void exitDialogOpenAcrossTheTimer();
    void requestWhileTheFailedRunTidiesUp();

private:
    QTabWidget *pages() const { return m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget")); }
    QLineEdit *pathField() const { return m_window->findChild<QLineEdit *>(QStringLiteral("instlPath")); }
    QCheckBox *checkBox(const char *name) const { return m_window->findChild<QCheckBox *>(QLatin1String(name)); }
    void clickInstall() { QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnCutomInstl")), Qt::LeftButton); }
    QString installDir() const { return m_root->filePath(QStringLiteral("Varnok Acc")); }
    QStringList exitRecords() const { return logMessages(m_logPath).mid(m_logBaseline).filter(QStringLiteral("安装程序退出")); }
    void verifyOnlyModal(const SeenModal &seen, const QString &title, const QString &text, QMessageBox::Icon icon);
    // Starts `clock` as the finished page becomes current, timed from the page change itself
    // rather than from when the test notices it; for as long as `scope` lives.
    void startOnFinishedPage(QElapsedTimer &clock, const QObject &scope) const
    {
        connect(pages(), &QTabWidget::currentChanged, &scope, [&clock](int index) {
            if (index == 2)
                clock.start();
        });
    }

    IsolatedEnvironment m_environment;
    QString m_logPath;
    int m_logBaseline = 0;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answerer;
};

void TestInstallFlow::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QVERIFY(QFile::exists(QStringLiteral(":/res/resource/varnok_resource.7z")));
    // The log lands in the directory it is opened from, as the installer's start directory.
    const QString work = m_environment.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir::setCurrent(work));
    InstallerInfo::instance()->openLog();
    m_logPath = work + QStringLiteral("/VarnokInstaller.log");
    QVERIFY(QFile::exists(m_logPath));
}

void TestInstallFlow::init()
{
    // A stopped run leaves the process in the install directory of its test, since deleted.
    QVERIFY(QDir::setCurrent(QFileInfo(m_logPath).path()));
    m_logBaseline = logMessages(m_logPath).size();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    g_startUp = false;
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    pathField()->setText(installDir());
    m_answerer = std::make_unique<ModalAnswerer>();
}

void TestInstallFlow::cleanup()
{
    m_answerer.reset();
    m_window.reset();
    m_root.reset();
}

void TestInstallFlow::verifyOnlyModal(const SeenModal &seen, const QString &title, const QString &text, QMessageBox::Icon icon)
{
    QCOMPARE(seen.kind, QStringLiteral("QMessageBox"));
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, icon);
    QVERIFY(seen.expected);
}

void TestInstallFlow::wholeInstall_data()
{
    QTest::addColumn<bool>("startUp");
    QTest::newRow("start-with-Windows ticked") << true;
    QTest::newRow("start-with-Windows unticked") << false;
}

void TestInstallFlow::wholeInstall()
{
    QFETCH(bool, startUp);
    checkBox("checkStartUp")->setChecked(startUp);
    QVERIFY(!checkBox("checkBoxAgreement")->isChecked());
    m_answerer->clickNamed(QStringLiteral("btnOK"));

    clickInstall();
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("AgreementNotifyDialog"));
    QVERIFY(checkBox("checkBoxAgreement")->isChecked());
    QCOMPARE(g_startUp, startUp);
    QCOMPARE(pages()->currentIndex(), 1);

    QElapsedTimer sinceFinished;
    QObject connectionScope;
    startOnFinishedPage(sinceFinished, connectionScope);
    QTRY_COMPARE_WITH_TIMEOUT(pages()->currentIndex(), 2, 60000);
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("labProgressNotify"))->text(), progressHtml(100));
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("progressBarInstl"));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(QFile::exists(installDir() + QStringLiteral("/user.ini")));
    QVERIFY(callsIn(installDir()).isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 20000);
    // Well past "at once"; a coarse 3000 ms timer may fire up to 5 % early.
    QVERIFY2(sinceFinished.elapsed() >= 2800, qPrintable(QString::number(sinceFinished.elapsed())));
    const QString launcher = QStringLiteral("varnok_launcher.exe\t");
    const QStringList expected{launcher + (startUp ? "-report:install=1" : "-report:install=0"),
                               launcher + (startUp ? "-installstart\t-startup" : "-installstart")};
    QTRY_COMPARE(callsIn(installDir()), expected);
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(exitRecords().size(), 1);
}

// From the welcome page to the finished page with the keys a keyboard user has and the actions
// a screen reader offers, never the mouse.
void TestInstallFlow::wholeInstallWithoutTheMouse()
{
    auto *startUp = checkBox("checkStartUp");
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(QApplication::focusWidget(), pathField());
    QTest::keyClick(pathField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pathField(), Qt::Key_Backspace);
    QVERIFY(pathField()->text().isEmpty());
    QTest::keyClicks(pathField(), installDir());

    QTest::keyClick(pathField(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), startUp);
    QTest::keyClick(startUp, Qt::Key_Space);
    QVERIFY(!startUp->isChecked());
    QTest::keyClick(startUp, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), pathField());

    // Enter confirms the agreement notice: its focus starts on the default button.
    m_answerer->answerWith([](QDialog *dialog) {
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Return);
    });
    QTest::keyClick(pathField(), Qt::Key_Return);
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("AgreementNotifyDialog"));
    QVERIFY(checkBox("checkBoxAgreement")->isChecked());
    QCOMPARE(pages()->currentIndex(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(pages()->currentIndex(), 2, 60000);
    QAccessibleInterface *progress = QAccessible::queryAccessibleInterface(m_window->findChild<QProgressBar *>(QStringLiteral("progressBarInstl")));
    QCOMPARE(progress->text(QAccessible::Name), QStringLiteral("安装进度"));
    QCOMPARE(progress->valueInterface()->currentValue().toInt(), 100);

    QAccessibleInterface *start = QAccessible::queryAccessibleInterface(m_window->findChild<QPushButton *>(QStringLiteral("btnInstlFinished")));
    QVERIFY(!start->state().invisible);
    start->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(!m_window->isVisible());
    const QString launcher = QStringLiteral("varnok_launcher.exe\t");
    QTRY_COMPARE(callsIn(installDir()), (QStringList{launcher + "-report:install=0", launcher + "-installstart"}));
    QCOMPARE(m_answerer->seen().size(), 1);
}

void TestInstallFlow::finishedButtonBeforeTheTimer()
{
    checkBox("checkBoxAgreement")->setChecked(true);
    clickInstall();
    QTRY_COMPARE_WITH_TIMEOUT(pages()->currentIndex(), 2, 60000);
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnInstlFinished")), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
    QTRY_COMPARE(callsIn(installDir()).size(), 2);
    QCOMPARE(callsIn(installDir()).first(), QStringLiteral("varnok_launcher.exe\t-report:install=1"));
    QVERIFY(m_answerer->seen().isEmpty());
}

void TestInstallFlow::agreementDeclinedChangesNothing()
{
    g_startUp = true;
    checkBox("checkStartUp")->setChecked(false);
    m_answerer->clickNamed(QStringLiteral("btnCancel"));
    clickInstall();
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("AgreementNotifyDialog"));
    QVERIFY(!checkBox("checkBoxAgreement")->isChecked());
    QVERIFY(g_startUp);
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(!QFileInfo::exists(installDir()));
}

void TestInstallFlow::refusedPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refocused");
    QTest::addColumn<bool>("critical");

    QTest::newRow("relative") << "VarNok_Acc" << kPathError << "请输入完整的安装路径" << true << true;
    const QString root = QStringLiteral("禁止将%1安装到根目录，请重新选择一个路径").arg(kProduct);
    QTest::newRow("root") << "/" << kPathError << root << true << true;
    QTest::newRow("root reached through ..") << "/tmp/.." << kPathError << root << true << true;
    QTest::newRow("existing folder answered No")
        << "<root>" << QStringLiteral("安装路径提示") << kExistingFolderText << false << false;
    QTest::newRow("folder below a file cannot be created")
        << "<root>/file.txt/Varnok" << kPathError << "当前路径无法创建文件夹，请重新选择一个路径" << true << true;
}

void TestInstallFlow::refusedPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, refocused);
    QFETCH(bool, critical);

    QFile file(m_root->filePath(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    path.replace(QStringLiteral("<root>"), m_root->path());
    checkBox("checkBoxAgreement")->setChecked(true);
    pathField()->setText(path);
    pathField()->setCursorPosition(0);
    pathField()->clearFocus();
    m_answerer->pressButton(critical ? QMessageBox::Ok : QMessageBox::No);

    clickInstall();
    QCOMPARE(m_answerer->seen().size(), 1);
    verifyOnlyModal(m_answerer->seen().first(), title, text, critical ? QMessageBox::Critical : QMessageBox::Information);
    QCOMPARE(pathField()->text(), path);
    QCOMPARE(m_window->focusWidget() == pathField(), refocused);
    QCOMPARE(pathField()->selectedText(), refocused ? path : QString());
    QCOMPARE(InstallerInfo::instance()->installDir(), path);
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("file.txt/Varnok"))));
}

void TestInstallFlow::existingFolderAnsweredYesInstalls()
{
    QVERIFY(QDir().mkpath(installDir()));
    checkBox("checkBoxAgreement")->setChecked(true);
    m_answerer->pressButton(QMessageBox::Yes);
    clickInstall();
    QCOMPARE(m_answerer->seen().size(), 1);
    verifyOnlyModal(m_answerer->seen().first(), QStringLiteral("安装路径提示"), kExistingFolderText, QMessageBox::Information);
    QCOMPARE(pages()->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pages()->currentIndex(), 2, 60000);
    QVERIFY(QFile::exists(installDir() + QStringLiteral("/varnok_launcher.exe")));
}

void TestInstallFlow::folderPicker_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a folder") << "<root>/Games" << "<root>/Games/VarNok_Acc";
    QTest::newRow("the root keeps one slash") << "/" << "/VarNok_Acc";
    QTest::newRow("cancelled") << QString() << "<unchanged>";
}

void TestInstallFlow::folderPicker()
{
    QFETCH(QString, picked);
    QFETCH(QString, shown);
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("Games"))));
    picked.replace(QStringLiteral("<root>"), m_root->path());
    shown.replace(QStringLiteral("<root>"), m_root->path());
    shown.replace(QStringLiteral("<unchanged>"), installDir());

    m_answerer->answerWith([picked](QDialog *dialog) {
        auto *picker = qobject_cast<QFileDialog *>(dialog);
        if (!picker || picked.isNull()) {
            dialog->reject();
            return;
        }
        picker->setDirectory(picked);
        QMetaObject::invokeMethod(picker, "accept");
    });
    QTest::mouseClick(m_window->findChild<QPushButton *>(QStringLiteral("btnBrowse")), Qt::LeftButton);
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().title, QStringLiteral("选择安装文件夹"));
    QCOMPARE(pathField()->text(), shown);
    QCOMPARE(pages()->currentIndex(), 0);
}

void TestInstallFlow::runningClientEndedOnYes()
{
    const QString clientDir = m_root->filePath(QStringLiteral("running"));
    QVERIFY(copyStandIn(QStringLiteral("varnok.exe"), clientDir));
    StayingClient client;
    QVERIFY(client.start(clientDir + QStringLiteral("/varnok.exe")));
    QTRY_COMPARE(callsIn(clientDir).size(), 1);

    checkBox("checkBoxAgreement")->setChecked(true);
    m_answerer->pressButton(QMessageBox::Yes);
    clickInstall();
    QCOMPARE(m_answerer->seen().size(), 1);
    verifyOnlyModal(m_answerer->seen().first(), QStringLiteral("安装过程提示"),
                    QStringLiteral("%1已经在运行，是否强制关闭后继续安装？").arg(kProduct), QMessageBox::Information);
    QVERIFY(client.hasEnded());
    QCOMPARE(pages()->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pages()->currentIndex(), 2, 60000);
}

void TestInstallFlow::runningClientKeptOnNo()
{
    const QString clientDir = m_root->filePath(QStringLiteral("running"));
    QVERIFY(copyStandIn(QStringLiteral("tormikSdk.exe"), clientDir));
    StayingClient client;
    QVERIFY(client.start(clientDir + QStringLiteral("/tormikSdk.exe")));
    QTRY_COMPARE(callsIn(clientDir).size(), 1);

    checkBox("checkBoxAgreement")->setChecked(true);
    m_answerer->pressButton(QMessageBox::No);
    clickInstall();
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().title, QStringLiteral("安装过程提示"));
    QVERIFY(!client.hasEnded());
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(!QFileInfo::exists(installDir()));
}

void TestInstallFlow::clientThatKeepsComingBack()
{
    // Each of the three programs is started again as soon as it ends, so the check after every
    // termination pass finds them back.
    const QStringList names{QStringLiteral("varnok.exe"), QStringLiteral("tormikSdk.exe"), QStringLiteral("varnok_launcher.exe")};
    std::vector<std::unique_ptr<RespawningClient>> clients;
    for (const QString &name : names) {
        const QString clientDir = m_root->filePath(name + QStringLiteral(".dir"));
        QVERIFY(copyStandIn(name, clientDir));
        clients.push_back(std::make_unique<RespawningClient>());
        QVERIFY(clients.back()->start(QFileInfo(clientDir + QLatin1Char('/') + name).canonicalFilePath()));
        QTRY_COMPARE(callsIn(clientDir).size(), 1);
    }

    checkBox("checkBoxAgreement")->setChecked(true);
    m_answerer->pressButton(QMessageBox::Yes);
    m_answerer->pressButton(QMessageBox::Ok);
    QElapsedTimer sinceYes;
    sinceYes.start();
    clickInstall();
    const QList<SeenModal> seen = m_answerer->seen();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.first().title, QStringLiteral("安装过程提示"));
    verifyOnlyModal(seen.last(), QStringLiteral("安装过程错误"),
                    QStringLiteral("无法结束%1进程，请手动结束或者重新启动电脑").arg(kProduct), QMessageBox::Critical);
    QVERIFY(sinceYes.elapsed() > 5000);
    // Ended and started again many times over.
    QVERIFY(callsIn(m_root->filePath(QStringLiteral("varnok.exe.dir"))).size() > 2);
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(!QFileInfo::exists(installDir()));
}

void TestInstallFlow::closeDeclinedOnWelcomePage()
{
    m_answerer->clickNamed(QStringLiteral("btnCancel"));
    QVERIFY(!m_window->close());
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("ExitDialog"));
    QVERIFY(m_window->isVisible());
    QCOMPARE(pages()->currentIndex(), 0);
    QVERIFY(exitRecords().isEmpty());
}

void TestInstallFlow::closeDuringInstallation()
{
    // An upgrade: an earlier version lies where the payload's files go.
    const QString launcher = installDir() + QStringLiteral("/varnok_launcher.exe");
    const QString emptyFile = installDir() + QStringLiteral("/data/empty.dat");
    QVERIFY(writeFile(launcher, "earlier launcher"));
    QVERIFY(writeFile(emptyFile, "earlier data"));
    BlockedEntry blocked;
    QVERIFY(blocked.create(installDir() + QLatin1Char('/') + kLargeEntry + QStringLiteral(".~varnok-new")));
    checkBox("checkBoxAgreement")->setChecked(true);
    m_answerer->pressButton(QMessageBox::Yes);
    clickInstall();
    QCOMPARE(pages()->currentIndex(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(blocked.isOpenHere(), 60000);

    // Declined: the installation goes on, still held in the large entry.
    m_answerer->clickNamed(QStringLiteral("btnCancel"));
    QVERIFY(!m_window->close());
    QCOMPARE(m_answerer->seen().last().kind, QStringLiteral("ExitDialog"));
    QVERIFY(m_window->isVisible());
    QCOMPARE(pages()->currentIndex(), 1);

    // Confirmed: the pipe is drained only once the window waits for the worker, so the worker
    // is asked to stop while it is inside the large entry.
    std::atomic<int> heartbeat{0};
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&heartbeat] { ++heartbeat; });
    beat.start(5);
    m_answerer->answerWith([&blocked, &heartbeat](QDialog *dialog) {
        dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
        blocked.release(&heartbeat);
    });
    QVERIFY(m_window->close());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_answerer->seen().size(), 3);
    QCOMPARE(exitRecords().size(), 1);

    // The earlier version is as it was; nothing of the new one took a name, nothing temporary is
    // left, nothing was registered or reported.
    QCOMPARE(readAll(launcher), QByteArray("earlier launcher"));
    QCOMPARE(readAll(emptyFile), QByteArray("earlier data"));
    QDirIterator left(installDir(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    QStringList names;
    while (left.hasNext())
        names << QDir(installDir()).relativeFilePath(left.next());
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("data"), QStringLiteral("data/empty.dat"), QStringLiteral("varnok_launcher.exe")}));
    QVERIFY(callsIn(installDir()).isEmpty());
    QTest::qWait(100);
    QCOMPARE(pages()->currentIndex(), 1);
    QCOMPARE(m_answerer->seen().size(), 3);
}

void TestInstallFlow::finishedPageReportsOnce()
{
    QVERIFY(copyStandIn(QStringLiteral("varnok_launcher.exe"), installDir()));
    InstallerInfo::instance()->setInstallDir(installDir());
    g_startUp = true;
    pages()->setCurrentIndex(2);

    QVERIFY(m_window->close());
    QCOMPARE(callsIn(installDir()), QStringList{QStringLiteral("varnok_launcher.exe\t-report:install=1")});
    m_window->BuryAction();
    m_window->show();
    QVERIFY(m_window->close());
    QVERIFY(QMetaObject::invokeMethod(m_window.get(), "on_btnInstlFinished_clicked"));
    QTRY_COMPARE(callsIn(installDir()).size(), 2);
    QCOMPARE(callsIn(installDir()).last(), QStringLiteral("varnok_launcher.exe\t-installstart\t-startup"));
    QVERIFY(m_answerer->seen().isEmpty());
    QCOMPARE(exitRecords().size(), 3);
}

void TestInstallFlow::exitDialogOpenAcrossTheTimer_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("closedByTheAnswer");
    QTest::addColumn<QStringList>("calls");
    const QString report = QStringLiteral("varnok_launcher.exe\t-report:install=1");
    // Kept open, the window starts the client it held back, once, and goes.
    QTest::newRow("cancelled") << "btnCancel" << false
                               << QStringList{report, QStringLiteral("varnok_launcher.exe\t-installstart\t-startup")};
    // Confirmed on what is by then the finished page: reported, no client started.
    QTest::newRow("confirmed") << "btnOK" << true << QStringList{report};
}

// The close is asked for during the installation; the finished page and its timer come and go
// while the exit dialog waits for an answer.
void TestInstallFlow::exitDialogOpenAcrossTheTimer()
{
    QFETCH(QString, button);
    QFETCH(bool, closedByTheAnswer);
    QFETCH(QStringList, calls);
    checkBox("checkBoxAgreement")->setChecked(true);
    clickInstall();
    QCOMPARE(pages()->currentIndex(), 1);

    QElapsedTimer sinceFinished;
    QObject connectionScope;
    startOnFinishedPage(sinceFinished, connectionScope);
    m_answerer->answerWith([&sinceFinished, button](QDialog *dialog) {
        auto *watch = new QTimer(dialog);
        connect(watch, &QTimer::timeout, dialog, [&sinceFinished, button, dialog, watch] {
            if (!sinceFinished.isValid() || sinceFinished.elapsed() < 4000)
                return;
            watch->stop();
            dialog->findChild<QPushButton *>(button)->click();
        });
        watch->start(20);
    });
    QCOMPARE(m_window->close(), closedByTheAnswer);
    QCOMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("ExitDialog"));
    QVERIFY(sinceFinished.elapsed() >= 4000);

    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 10000);
    QTRY_COMPARE(callsIn(installDir()), calls);
    QTest::qWait(500);
    QCOMPARE(callsIn(installDir()), calls);
    QCOMPARE(exitRecords().size(), 1);
}

// A worker that has signalled its failure and still runs: the next request waits for it and
// installs, where a start while it runs would do nothing and leave the installing page forever.
void TestInstallFlow::requestWhileTheFailedRunTidiesUp()
{
    const QString firstFailing = m_root->filePath(QStringLiteral("failing1"));
    const QString secondFailing = m_root->filePath(QStringLiteral("failing2"));
    QVERIFY(plantFailingFolder(firstFailing));
    QVERIFY(plantFailingFolder(secondFailing));
    checkBox("checkBoxAgreement")->setChecked(true);
    const auto answerFailedRun = [this](const ModalAnswerer::Answer &onError) {
        m_answerer->pressButtonIn(kExistingFolderTitle, QMessageBox::Yes);
        m_answerer->answerIn(kErrorTitle, onError);
        m_answerer->pressButtonIn(kFailureTitle, QMessageBox::Yes);
    };
    const auto pressOk = [](QDialog *dialog) { qobject_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click(); };
    const auto failedRunAnswered = [this](int boxes) {
        return pages()->currentIndex() == 0 && !QApplication::activeModalWidget() && m_answerer->seen().size() == boxes;
    };

    // The first failure shows who the worker is: its error arrives in a slot of the window.
    QInstlThread *worker = nullptr;
    answerFailedRun([this, &worker, pressOk](QDialog *dialog) {
        worker = qobject_cast<QInstlThread *>(SenderAccess::of(m_window.get()));
        pressOk(dialog);
    });
    pathField()->setText(firstFailing);
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(failedRunAnswered(3), 60000);
    QVERIFY(worker);

    // The second run is held just after it signalled its failure, until the next request has
    // been made: until that request returns, or until the window stops answering its timers
    // because it waits for the worker.
    std::atomic<bool> armed{false};
    std::atomic<bool> requestMade{false};
    std::atomic<bool> requestReturned{false};
    std::atomic<int> heartbeat{0};
    QTimer beat;
    connect(&beat, &QTimer::timeout, [&heartbeat] { ++heartbeat; });
    beat.start(5);
    QObject holdScope;
    connect(worker, &QInstlThread::instlFailed, &holdScope, [&] {
        if (!armed.exchange(false))
            return;
        while (!requestMade)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int last = -1; !requestReturned && last != heartbeat.load();) {
            last = heartbeat.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }, Qt::DirectConnection);
    answerFailedRun(pressOk);
    armed = true;
    pathField()->setText(secondFailing);
    clickInstall();
    QTRY_VERIFY_WITH_TIMEOUT(failedRunAnswered(6), 60000);
    QVERIFY(!armed);

    pathField()->setText(installDir());
    requestMade = true;
    clickInstall();
    requestReturned = true;
    QTRY_COMPARE_WITH_TIMEOUT(pages()->currentIndex(), 2, 60000);
    QVERIFY(QFile::exists(installDir() + QStringLiteral("/varnok_launcher.exe")));
    QCOMPARE(m_answerer->seen().size(), 6);
    for (const SeenModal &seen : m_answerer->seen())
        QVERIFY2(seen.expected, qPrintable(seen.title));
}

QTEST_MAIN(TestInstallFlow)
#include "tst_installflow.moc"
