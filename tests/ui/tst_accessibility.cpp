// The installer window as a keyboard-only user and a screen-reader user meet it: names, roles,
// states and actions read through Qt's accessibility interfaces (what AT-SPI and UI Automation
// hand on), focus and keys on a real X server.

#include "agreementnotifydialog.h"
#include "exitdialog.h"
#include "formwidget.h"
#include "installerinfo.h"
#include "isolatedenvironment.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "urlrecorder.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

QAccessibleInterface *accessibleOf(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Every interface under `root`, itself included, as a screen reader walks them.
QList<QAccessibleInterface *> accessibleTree(QAccessibleInterface *root)
{
    QList<QAccessibleInterface *> all{root};
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *child = root->child(i))
            all << accessibleTree(child);
    }
    return all;
}

// Runs an action the way assistive technology does; false when the widget does not offer it.
bool doAccessibleAction(QObject *object, const QString &action)
{
    QAccessibleActionInterface *actions = accessibleOf(object)->actionInterface();
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

QString describe(QAccessibleInterface *iface)
{
    return QStringLiteral("%1 (role %2, name \"%3\")")
        .arg(iface->object() ? iface->object()->objectName() : QString())
        .arg(int(iface->role()))
        .arg(iface->text(QAccessible::Name));
}

// Controls a person operates or reads a value from; each needs a name.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::EditableText:
    case QAccessible::Link:
    case QAccessible::ProgressBar:
    case QAccessible::PageTab:
    case QAccessible::Dialog:
        return true;
    default:
        return false;
    }
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void namesAndRoles_data();
    void namesAndRoles();
    void treeOfEachPage_data();
    void treeOfEachPage();
    void dialogsNamedByTheirTitles_data();
    void dialogsNamedByTheirTitles();
    void installRequestWithoutTheMouse_data();
    void installRequestWithoutTheMouse();
    void closeAndMinimiseThroughTheirActions();
    void agreementToggledThroughItsAction();
    void linksOpenTheirPages_data();
    void linksOpenTheirPages();
    void focusWhereAPersonStarts_data();
    void focusWhereAPersonStarts();
    void tabChainHoldsOnlyShownNamedControls();

private:
    template <typename T = QWidget>
    T *widget(const char *name) const
    {
        return formWidget<T>(m_window.get(), name);
    }
    void showPage(int index) { widget<QTabWidget>("tabWidget")->setCurrentIndex(index); }

    IsolatedEnvironment m_environment;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ModalAnswerer> m_answerer;
    UrlRecorder m_browser;
};

void TestAccessibility::initTestCase()
{
    QVERIFY(m_environment.isValid());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
}

void TestAccessibility::init()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // What a window manager does for a new window; the bare X server of the tests has none.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_answerer = std::make_unique<ModalAnswerer>();
    m_browser.opened.clear();
}

void TestAccessibility::cleanup()
{
    m_answerer.reset();
    m_window.reset();
}

void TestAccessibility::namesAndRoles_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("object");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    QTest::newRow("minimise") << 0 << "btnMinimize" << int(QAccessible::Button) << "最小化";
    QTest::newRow("close") << 0 << "btnClose" << int(QAccessible::Button) << "关闭";
    QTest::newRow("agreement box") << 0 << "checkBoxAgreement" << int(QAccessible::CheckBox)
                                   << "同意《用户协议》《隐私协议》及《儿童保护及监护人须知》";
    QTest::newRow("start-with-Windows box") << 0 << "checkStartUp" << int(QAccessible::CheckBox) << "开机自动启动";
    QTest::newRow("path field") << 0 << "instlPath" << int(QAccessible::EditableText) << "安装路径";
    QTest::newRow("folder picker") << 0 << "btnBrowse" << int(QAccessible::Button) << "选择路径";
    QTest::newRow("install") << 0 << "btnCutomInstl" << int(QAccessible::Button) << "立即安装";
    QTest::newRow("user agreement link") << 0 << "btnUserAgreement" << int(QAccessible::Link) << "《用户协议》";
    QTest::newRow("privacy link") << 0 << "btnPrivacyAgreement" << int(QAccessible::Link) << "《隐私协议》";
    QTest::newRow("guardian notice link") << 0 << "btnChildrenAdreement" << int(QAccessible::Link) << "《儿童保护及监护人须知》";
    QTest::newRow("install progress") << 1 << "progressBarInstl" << int(QAccessible::ProgressBar) << "安装进度";
    QTest::newRow("feedback link") << 1 << "btnInstlingHelp" << int(QAccessible::Link) << "安装遇到问题？点我反馈";
    QTest::newRow("slide 2 button") << 1 << "btn2" << int(QAccessible::Button) << "时长随时可暂停 ";
    const QStringList slides{"专线加速", "时长随时可暂停", "时长 6 端全通用", "2 万+全球专线", "创造用户价值"};
    for (int slot = 0; slot < slides.size(); ++slot) {
        const QByteArray bar = "progressBarBtn" + QByteArray::number(slot + 1);
        QTest::newRow(("carousel bar of slide " + QByteArray::number(slot + 1)).constData())
            << 1 << QString::fromLatin1(bar) << int(QAccessible::ProgressBar) << slides[slot];
    }
    QTest::newRow("start the client") << 2 << "btnInstlFinished" << int(QAccessible::Button) << "立即体验";
}

void TestAccessibility::namesAndRoles()
{
    QFETCH(int, page);
    QFETCH(QString, object);
    QFETCH(int, role);
    QFETCH(QString, name);

    showPage(page);
    QAccessibleInterface *iface = accessibleOf(m_window->findChild<QWidget *>(object));
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(!iface->state().invisible);
    // Reachable by walking down from the window, as a screen reader finds it.
    QVERIFY(accessibleTree(accessibleOf(m_window.get())).contains(iface));
}

void TestAccessibility::treeOfEachPage_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("welcome") << 0;
    QTest::newRow("installing") << 1;
    QTest::newRow("finished") << 2;
}

void TestAccessibility::treeOfEachPage()
{
    QFETCH(int, page);
    showPage(page);

    int shownControls = 0;
    const QList<QAccessibleInterface *> tree = accessibleTree(accessibleOf(m_window.get()));
    for (QAccessibleInterface *iface : tree) {
        auto *node = qobject_cast<QWidget *>(iface->object());
        QVERIFY2(node, qPrintable(describe(iface)));
        QVERIFY2(!qobject_cast<QTabBar *>(node), "a hidden tab bar is in the tree");
        if (iface->state().invisible)
            continue;
        QVERIFY2(node->isVisible(), qPrintable(describe(iface)));
        if (isControl(iface->role())) {
            ++shownControls;
            QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(describe(iface)));
        }
    }
    // The two title-bar buttons show on every page, besides the page's own controls.
    QVERIFY(shownControls > 2);
}

void TestAccessibility::dialogsNamedByTheirTitles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("agreement notice") << "AgreementNotifyDialog" << "温馨提示";
    QTest::newRow("exit confirmation") << "ExitDialog" << "是否确认退出瓦诺加速器安装程序？";
}

void TestAccessibility::dialogsNamedByTheirTitles()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);

    QDialog *dialog = kind == QLatin1String("ExitDialog") ? static_cast<QDialog *>(new ExitDialog(m_window.get()))
                                                          : new AgreementNotifyDialog(m_window.get());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QAccessibleInterface *iface = accessibleOf(dialog);
    QCOMPARE(iface->role(), QAccessible::Dialog);
    QCOMPARE(iface->text(QAccessible::Name), name);
    for (QAccessibleInterface *node : accessibleTree(iface)) {
        if (isControl(node->role()))
            QVERIFY2(!node->text(QAccessible::Name).isEmpty(), qPrintable(describe(node)));
    }
    dialog->close();
}

void TestAccessibility::installRequestWithoutTheMouse_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("立即安装 pressed through its action") << 0;
    QTest::newRow("Enter in the path field") << int(Qt::Key_Return);
    QTest::newRow("Enter of the keypad in the path field") << int(Qt::Key_Enter);
}

// Either way the request runs its checks from the start: an unticked agreement is asked for
// first, and declining it leaves the welcome page as it was.
void TestAccessibility::installRequestWithoutTheMouse()
{
    QFETCH(int, key);
    m_answerer->clickNamed(QStringLiteral("btnCancel"));

    if (key)
        QTest::keyClick(widget("instlPath"), Qt::Key(key));
    else
        QVERIFY(doAccessibleAction(widget("btnCutomInstl"), QAccessibleActionInterface::pressAction()));

    QTRY_COMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("AgreementNotifyDialog"));
    QVERIFY(m_answerer->seen().first().expected);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 0);
    QVERIFY(!widget<QCheckBox>("checkBoxAgreement")->isChecked());
}

void TestAccessibility::closeAndMinimiseThroughTheirActions()
{
    m_answerer->clickNamed(QStringLiteral("btnCancel"));
    QVERIFY(doAccessibleAction(widget("btnClose"), QAccessibleActionInterface::pressAction()));
    QTRY_COMPARE(m_answerer->seen().size(), 1);
    QCOMPARE(m_answerer->seen().first().kind, QStringLiteral("ExitDialog"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_window->isVisible());

    QVERIFY(doAccessibleAction(widget("btnMinimize"), QAccessibleActionInterface::pressAction()));
    QTRY_VERIFY(m_window->isMinimized());
}

void TestAccessibility::agreementToggledThroughItsAction()
{
    auto *box = widget<QCheckBox>("checkBoxAgreement");
    QCOMPARE(box->focusPolicy(), Qt::NoFocus);
    QVERIFY(!accessibleOf(box)->state().checked);

    QVERIFY(doAccessibleAction(box, QAccessibleActionInterface::toggleAction()));
    QVERIFY(box->isChecked());
    QVERIFY(accessibleOf(box)->state().checked);

    QVERIFY(doAccessibleAction(box, QAccessibleActionInterface::toggleAction()));
    QVERIFY(!box->isChecked());
    QVERIFY(!accessibleOf(box)->state().checked);
}

void TestAccessibility::linksOpenTheirPages_data()
{
    QTest::addColumn<bool>("inDialog");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("url");

    const QString help = InstallerInfo::instance()->helpHost();
    const struct {
        const char *name;
        const char *path;
    } agreements[] = {{"btnUserAgreement", "/help/userserver.html"},
                      {"btnPrivacyAgreement", "/help/privacyAgreement.html"},
                      {"btnChildrenAdreement", "/help/guardianshipNotice.html"}};
    for (const auto &agreement : agreements) {
        const QString url = help + QLatin1String(agreement.path);
        QTest::newRow(QByteArray("window ").append(agreement.name).constData()) << false << agreement.name << url;
        QTest::newRow(QByteArray("dialog ").append(agreement.name).constData()) << true << agreement.name << url;
    }
    QTest::newRow("feedback") << false << "btnInstlingHelp" << InstallerInfo::instance()->chatUrl();
}

void TestAccessibility::linksOpenTheirPages()
{
    QFETCH(bool, inDialog);
    QFETCH(QString, object);
    QFETCH(QString, url);

    QWidget *holder = m_window.get();
    std::unique_ptr<AgreementNotifyDialog> dialog;
    if (inDialog) {
        dialog = std::make_unique<AgreementNotifyDialog>(m_window.get());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        holder = dialog.get();
    }
    auto *link = holder->findChild<QPushButton *>(object);
    QVERIFY(link);
    QCOMPARE(accessibleOf(link)->role(), QAccessible::Link);
    QVERIFY(doAccessibleAction(link, QAccessibleActionInterface::pressAction()));
    QCOMPARE(m_browser.opened, QList<QUrl>{QUrl(url, QUrl::TolerantMode)});
}

void TestAccessibility::focusWhereAPersonStarts_data()
{
    QTest::addColumn<bool>("pathPageShown");
    QTest::addColumn<bool>("returning");
    QTest::addColumn<QString>("focused");
    QTest::newRow("at start") << true << false << "instlPath";
    QTest::newRow("back on the welcome page") << true << true << "instlPath";
    QTest::newRow("back on the welcome page without the path field") << false << true << "checkStartUp";
}

void TestAccessibility::focusWhereAPersonStarts()
{
    QFETCH(bool, pathPageShown);
    QFETCH(bool, returning);
    QFETCH(QString, focused);

    if (returning) {
        if (!pathPageShown)
            widget<QPushButton>("btnCancel")->click();
        showPage(2);
        QTRY_VERIFY(m_window->focusWidget() != widget("instlPath"));
        showPage(0);
    }
    QWidget *expected = widget(qPrintable(focused));
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    QVERIFY(accessibleOf(expected)->state().focused);
}

void TestAccessibility::tabChainHoldsOnlyShownNamedControls()
{
    auto *startUp = widget<QCheckBox>("checkStartUp");
    // Entered afresh, as after a click on the bare page: the chain's own first stop.
    QApplication::focusWidget()->clearFocus();
    QTest::keyClick(m_window.get(), Qt::Key_Tab);
    QSet<QWidget *> reached;
    for (int press = 0; press < 6; ++press) {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QAccessibleInterface *iface = accessibleOf(focus);
        QVERIFY2(focus->isVisible() && !iface->state().invisible, qPrintable(describe(iface)));
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), qPrintable(describe(iface)));
        QVERIFY2(!qobject_cast<QPushButton *>(focus), qPrintable(describe(iface)));
        reached << focus;
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QVERIFY(reached.contains(widget("instlPath")));
    QVERIFY(reached.contains(startUp));

    // Space ticks the box that has the focus.
    while (QApplication::focusWidget() != startUp)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const bool before = startUp->isChecked();
    QTest::keyClick(startUp, Qt::Key_Space);
    QCOMPARE(startUp->isChecked(), !before);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
