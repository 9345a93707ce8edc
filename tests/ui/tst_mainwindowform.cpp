/*
 * Checks the installer's main window against tables of expected values: where its widgets sit, how
 * they are styled and stacked, which font size they get, and how a few clicks change it. Qt Test
 * calls init() before each row, and init() keeps one MainWindow alive for the rows of a test
 * function and replaces it when the next function starts. In the table-driven tests for widgets,
 * fonts and links the row's tag is also the object name, which the test uses to look the widget
 * up. Links opened through QDesktopServices end up in m_openedUrls, so no browser starts. Checks
 * on geometry need the widget's tab page in front and the event loop running, because layouts
 * place widgets late.
 */
#include "formwidget.h"
#include "installerinfo.h"
#include "isolatedenvironment.h"
#include "mainwindow.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

// The form as the window builds it, and the window's state right after construction.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

public slots:
    // QDesktopServices calls this by name through the meta-object, so it has to stay a slot that
    // takes one QUrl. It stands apart from the private slots because Qt Test looks among those for
    // its test functions.
    void openUrl(const QUrl &url) { m_openedUrls << url; }

private slots:
    // Qt Test calls the first two once, around the whole run, and init() before every test
    // function and before every row of a function with data.
    void initTestCase();
    void cleanupTestCase();
    void init();

    // Qt Test pairs a function with its table by the "_data" suffix, so both have to be renamed
    // together.
    void widgets_data();
    void widgets();
    void pages();
    void stackingOrder_data();
    void stackingOrder();
    void stateAfterConstruction();
    void slotsInMetaObjectOrder();
    void fontRule_data();
    void fontRule();
    void buttonWithoutFontSizeKeepsItsFont();
    void buttonsTakeNoFocus();
    void customInstallPageSwitches();
    void headingColourFollowsPage();
    void agreementLinksOpenHelpPages_data();
    void agreementLinksOpenHelpPages();

private:
    // Looks in the current m_window, so pointers obtained here die when init() replaces the window
    // for the next test function.
    template <typename T = QWidget>
    T *widget(const char *name) const
    {
        return formWidget<T>(m_window, name);
    }
    // Makes every tab page that holds `w` current, so that its layout places it.
    void bringForward(QWidget *w);

    // Has to outlive every MainWindow: it is created before the first one and deleted after the
    // last.
    IsolatedEnvironment *m_environment = nullptr;
    // Owned by this class without a Qt parent. It is null until init() first runs, which deleting
    // it in cleanupTestCase() allows for.
    MainWindow *m_window = nullptr;
    // Name of the test function that m_window was built for. init() compares it with the running
    // function to choose between reusing and rebuilding.
    QByteArray m_windowTest;
    // URLs in the order they were opened, counted from the start of the current row.
    QList<QUrl> m_openedUrls;
};

// The environment comes first because init() constructs a MainWindow soon afterwards, and that
// window should already find it in place.
void TestMainWindowForm::initTestCase()
{
    m_environment = new IsolatedEnvironment;
    QVERIFY(m_environment->isValid());
    // Handlers are registered per scheme, so both are needed for a help host with either scheme to
    // be caught. Qt keeps the receiver and the slot's name, not a function pointer.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
}

// The handlers go first because they point at this object. The window goes before the environment
// it was created in.
void TestMainWindowForm::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    delete m_window;
    delete m_environment;
}

// The rows of one test function share a window; each function gets a new one.
void TestMainWindowForm::init()
{
    // This comes before the early return on purpose: rows that share a window would otherwise see
    // the URLs opened by the rows before them.
    m_openedUrls.clear();
    // QByteArray compares the text and not the pointer. For the rows of widgets(), the first
    // builds a window and the later ones return here, so a row may find another page in front than
    // the one the window started with and has to bring up what it needs.
    if (m_window && m_windowTest == QTest::currentTestFunction())
        return;
    delete m_window;
    m_windowTest = QTest::currentTestFunction();
    m_window = new MainWindow;
    m_window->show();
    // Checks on layout and focus need a window that is really on screen. If this fails, Qt Test
    // does not run the test body for that row.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}


// QTabWidget keeps its pages in an inner stacked widget, so a page's grandparent is the tab
// widget. The walk tests that relation at each level up to the window. For btnCancel it first
// finds customInstl and makes it current in tabWidgetCustomInstl, then finds page1 and makes it
// current in tabWidget. A widget outside the tabs, such as btnClose, changes nothing.
void TestMainWindowForm::bringForward(QWidget *w)
{
    for (QWidget *child = w; child && child != m_window; child = child->parentWidget()) {
        QWidget *stack = child->parentWidget();
        auto *tabs = stack ? qobject_cast<QTabWidget *>(stack->parentWidget()) : nullptr;
        // A grandparent that is a tab widget is not enough: a child of its tab bar has one too.
        // indexOf() returns -1 for anything that is not a page.
        if (tabs && tabs->indexOf(child) >= 0)
            tabs->setCurrentWidget(child);
    }
}

// One row per widget, tagged with its object name. Geometry is relative to the parent:
// btnCutomInstl at (520, 78) lies in a page whose origin is (0, 300), so it appears at (520, 378)
// in the window.
void TestMainWindowForm::widgets_data()
{
    QTest::addColumn<QString>("className");
    // Pages have "qt_tabwidget_stackedwidget" as their parent, the name Qt gives the stack inside
    // a QTabWidget. Both tab widgets have a stack of that name, so this column alone does not tell
    // which one holds the page.
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("styleSheet");
    // Expected value of the dynamic property "fontSize"; -1 means the widget must not have that
    // property. It is separate from a font-size in the style sheet, and fontRule() checks the font
    // that results.
    QTest::addColumn<int>("fontSize");
    // Expected text for labels and buttons. Other kinds of widget need QString() here, since
    // widgets() requires a null string for them; for the line edit the column is not read.
    QTest::addColumn<QString>("text");

        QTest::newRow("centralwidget") << "QWidget" << "MainWindow" << QRect(0, 0, 670, 440) << QString() << -1 << QString();
        QTest::newRow("title") << "QLabel" << "centralwidget" << QRect(20, 12, 100, 20) << QStringLiteral("") << -1 << QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:16px;\">瓦诺-安装</span></p></body></html>");
        QTest::newRow("tabWidget") << "QTabWidget" << "centralwidget" << QRect(0, 0, 670, 440) << QStringLiteral("QTabBar::tab{\n\theight: 0px;\n}\n\nQTabWidget::pane {\n\tborder: 0px;\n\tbackground: transparent; \n}") << -1 << QString();
        QTest::newRow("page1") << "QWidget" << "qt_tabwidget_stackedwidget" << QRect(0, 0, 670, 440) << QStringLiteral("QWidget#page1{\n\tborder-image: url(:/res/images/background1.png);\n}") << -1 << QString();
        QTest::newRow("checkBoxAgreement") << "QCheckBox" << "page1" << QRect(19, 404, 16, 16) << QStringLiteral("QCheckBox::indicator:unchecked  {\nborder-image: url(:/res/images/cb_uncheck.png)\n}\n\nQCheckBox::indicator:checked {\nborder-image: url(:/res/images/cb_checked.png)\n};\n") << -1 << QString();
        QTest::newRow("agreementText") << "QLabel" << "page1" << QRect(36, 396, 101, 32) << QString() << -1 << QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51);  font-size:12px;\">同意</span></p></body></html>");
        QTest::newRow("btnUserAgreement") << "QPushButton" << "page1" << QRect(60, 396, 70, 32) << QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n\tfont-size:12px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}") << 9 << QStringLiteral("《用户协议》");
        QTest::newRow("btnPrivacyAgreement") << "QPushButton" << "page1" << QRect(130, 396, 70, 32) << QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n\tfont-size:12px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}") << 9 << QStringLiteral("《隐私协议》");
        // Covers y 300 to 440 of page1, the same band that holds the checkboxes and agreement
        // links, for example checkBoxAgreement at y 404. They stay visible because they are
        // stacked above it, which stackingOrder() checks.
        QTest::newRow("tabWidgetCustomInstl") << "QTabWidget" << "page1" << QRect(0, 300, 670, 140) << QString() << -1 << QString();
        QTest::newRow("instl") << "QWidget" << "qt_tabwidget_stackedwidget" << QRect(0, 0, 670, 140) << QString() << -1 << QString();
        QTest::newRow("btnInstl") << "QPushButton" << "instl" << QRect(265, 30, 140, 40) << QStringLiteral("QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: rgb(255, 255, 255);\n\tbackground-color: rgb(3, 203, 142);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-color: rgb(41, 211, 159);\n}") << 12 << QStringLiteral("立即安装");
        QTest::newRow("btnCheckCustomInstl") << "QPushButton" << "instl" << QRect(580, 100, 75, 20) << QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(102, 102, 102);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(51, 51, 51);\n}") << 11 << QStringLiteral("自定义安装");
        QTest::newRow("customInstl") << "QWidget" << "qt_tabwidget_stackedwidget" << QRect(0, 0, 670, 140) << QString() << -1 << QString();
        QTest::newRow("btnCancel") << "QPushButton" << "customInstl" << QRect(383, 83, 130, 42) << QStringLiteral("QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: rgb(51, 51, 51);\n\tbackground-color: rgb(239, 241, 242);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-color: rgb(229, 229, 229);\n}") << 12 << QStringLiteral("返回");
        QTest::newRow("btnCutomInstl") << "QPushButton" << "customInstl" << QRect(520, 78, 130, 42) << QStringLiteral("QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: rgb(255, 255, 255);\n\tbackground-color: rgb(3, 203, 142);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-color: rgb(41, 211, 159);\n}") << 12 << QStringLiteral("立即安装");
        QTest::newRow("instlPath") << "QLineEdit" << "customInstl" << QRect(20, 12, 630, 46) << QStringLiteral("QLineEdit{ \nborder-image:url(:/res/images/input_normal.png);\ncolor: rgb(153, 153, 153);\n\nborder-radius: 4px;\npadding-left: 8px;\npadding-right: 96px;\n}\nQLineEdit::hover {\nborder-image:url(:/res/images/input_hover.png);\ncolor: rgb(120, 120, 120);\n\n};") << 10 << QString();
        QTest::newRow("btnBrowse") << "QPushButton" << "customInstl" << QRect(553, 11, 96, 46) << QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground-image: url(:/res/images/view_normal.png);\n\tcolor: rgb(51,51, 51);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-image: url(:/res/images/view_hover.png);\n}") << 10 << QStringLiteral("选择路径");
        QTest::newRow("startuptText") << "QLabel" << "page1" << QRect(36, 368, 101, 32) << QString() << -1 << QStringLiteral("<html><head/><body><p><span style=\" font-size:12px; color:#333333;\">开机自动启动</span></p></body></html>");
        QTest::newRow("checkStartUp") << "QCheckBox" << "page1" << QRect(19, 376, 16, 16) << QStringLiteral("QCheckBox::indicator:unchecked  {\nborder-image: url(:/res/images/cb_uncheck.png)\n}\n\nQCheckBox::indicator:checked {\nborder-image: url(:/res/images/cb_checked.png)\n};\n") << -1 << QString();
        QTest::newRow("agreementText_3") << "QLabel" << "page1" << QRect(204, 396, 101, 32) << QString() << -1 << QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51);  font-size:12px;\">及</span></p></body></html>");
        QTest::newRow("btnChildrenAdreement") << "QPushButton" << "page1" << QRect(218, 396, 140, 32) << QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n\tfont-size:12px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}") << 9 << QStringLiteral("《儿童保护及监护人须知》");
        QTest::newRow("page2") << "QWidget" << "qt_tabwidget_stackedwidget" << QRect(0, 0, 670, 440) << QStringLiteral("QWidget#page2{\n\tborder-image: url(:/res/images/background2.png);\n}") << -1 << QString();
        QTest::newRow("labCarousel") << "QLabel" << "page2" << QRect(0, 0, 670, 295) << QString() << -1 << QString();
        QTest::newRow("labProgressNotify") << "QLabel" << "page2" << QRect(85, 343, 100, 20) << QString() << -1 << QString();
        QTest::newRow("progressBarInstl") << "QProgressBar" << "page2" << QRect(85, 372, 500, 8) << QStringLiteral("QProgressBar{\n\tborder-radius: 4px;\n\tbackground-color: rgb(242, 245, 252);\n}\n\nQProgressBar::chunk\n{\n\tborder-radius: 4px;\t\n\tbackground-color: rgb(3, 203, 142);\n}") << -1 << QString();
        QTest::newRow("btnInstlingHelp") << "QPushButton" << "page2" << QRect(434, 338, 154, 30) << QStringLiteral("QPushButton{\t\n\ttext-decoration: underline;\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}") << 10 << QStringLiteral("安装遇到问题？点我反馈");
        // Five columns of 134 pixels fill the width of 670, so a new column means new widths
        // throughout. Within column k, counted from 0, the button starts at 134k and its icon at
        // 134k + 8; the third icon is at 268 + 8 = 276. The 3 pixel bar at y 292 ends at 295,
        // level with the bottom of the button and of labCarousel. The left padding of 42 keeps the
        // text clear of the icon, which ends at 32.
        QTest::newRow("btn1") << "QPushButton" << "page2" << QRect(0, 245, 134, 50) << QStringLiteral("QPushButton{\n\tcolor: rgb(255, 255, 255);\n\ttext-align: left;\n\tpadding-left: 42px;\n\tbackground-color: rgb(60, 60, 60);\n\tborder: 0px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(153, 153, 153);\n}\n\nQPushButton:disabled{\n\tbackground: transparent;\n}") << 9 << QStringLiteral("专线加速");
        QTest::newRow("progressBarBtn1") << "QProgressBar" << "page2" << QRect(0, 292, 134, 3) << QStringLiteral("QProgressBar {\n\tborder: 0px;\n\tbackground: transparent;\n}\n\nQProgressBar::chunk{\n\tbackground-color: rgb(3, 203, 142);\n}") << -1 << QString();
        QTest::newRow("btn2") << "QPushButton" << "page2" << QRect(134, 245, 134, 50) << QStringLiteral("QPushButton{\n\tcolor: rgb(255, 255, 255);\n\ttext-align: left;\n\tpadding-left: 42px;\n\tbackground-color: rgb(60, 60, 60);\n\tborder: 0px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(153, 153, 153);\n}\n\nQPushButton:disabled{\n\tbackground: transparent;\n}") << 9 << QStringLiteral("时长随时可暂停 ");
        QTest::newRow("progressBarBtn2") << "QProgressBar" << "page2" << QRect(134, 292, 134, 3) << QStringLiteral("QProgressBar {\n\tborder: 0px;\n\tbackground: transparent;\n}\n\nQProgressBar::chunk{\n\tbackground-color: rgb(3, 203, 142);\n}") << -1 << QString();
        QTest::newRow("btn3") << "QPushButton" << "page2" << QRect(268, 245, 134, 50) << QStringLiteral("QPushButton{\n\tcolor: rgb(255, 255, 255);\n\ttext-align: left;\n\tpadding-left: 42px;\n\tbackground-color: rgb(60, 60, 60);\n\tborder: 0px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(153, 153, 153);\n}\n\nQPushButton:disabled{\n\tbackground: transparent;\n}") << 9 << QStringLiteral("时长 6 端全通用");
        QTest::newRow("progressBarBtn3") << "QProgressBar" << "page2" << QRect(268, 292, 134, 3) << QStringLiteral("QProgressBar {\n\tborder: 0px;\n\tbackground: transparent;\n}\n\nQProgressBar::chunk{\n\tbackground-color: rgb(3, 203, 142);\n}") << -1 << QString();
        QTest::newRow("btn4") << "QPushButton" << "page2" << QRect(402, 245, 134, 50) << QStringLiteral("QPushButton{\n\tcolor: rgb(255, 255, 255);\n\ttext-align: left;\n\tpadding-left: 42px;\n\tbackground-color: rgb(60, 60, 60);\n\tborder: 0px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(153, 153, 153);\n}\n\nQPushButton:disabled{\n\tbackground: transparent;\n}") << 9 << QStringLiteral("2 万+全球专线");
        QTest::newRow("progressBarBtn4") << "QProgressBar" << "page2" << QRect(402, 292, 134, 3) << QStringLiteral("QProgressBar {\n\tborder: 0px;\n\tbackground: transparent;\n}\n\nQProgressBar::chunk{\n\tbackground-color: rgb(3, 203, 142);\n}") << -1 << QString();
        QTest::newRow("btn5") << "QPushButton" << "page2" << QRect(536, 245, 134, 50) << QStringLiteral("QPushButton{\n\tcolor: rgb(255, 255, 255);\n\ttext-align: left;\n\tpadding-left: 42px;\n\tbackground-color: rgb(60, 60, 60);\n\tborder: 0px;\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(153, 153, 153);\n}\n\nQPushButton:disabled{\n\tbackground: transparent;\n}") << 9 << QStringLiteral("创造用户价值");
        QTest::newRow("progressBarBtn5") << "QProgressBar" << "page2" << QRect(536, 292, 134, 3) << QStringLiteral("QProgressBar {\n\tborder: 0px;\n\tbackground: transparent;\n}\n\nQProgressBar::chunk{\n\tbackground-color: rgb(3, 203, 142);\n}") << -1 << QString();
        QTest::newRow("labBtnIco1") << "QLabel" << "page2" << QRect(8, 258, 24, 24) << QString() << -1 << QString();
        QTest::newRow("labBtnIco2") << "QLabel" << "page2" << QRect(142, 258, 24, 24) << QString() << -1 << QString();
        QTest::newRow("labBtnIco2_2") << "QLabel" << "page2" << QRect(276, 258, 24, 24) << QString() << -1 << QString();
        QTest::newRow("labBtnIco2_3") << "QLabel" << "page2" << QRect(410, 258, 24, 24) << QString() << -1 << QString();
        QTest::newRow("labBtnIco2_4") << "QLabel" << "page2" << QRect(544, 258, 24, 24) << QString() << -1 << QString();
        // Lies over the whole of page2, so the buttons below can be pressed just because the label
        // lets mouse events through. stateAfterConstruction() checks that attribute.
        QTest::newRow("borderLabel") << "QLabel" << "page2" << QRect(0, 0, 670, 440) << QString() << -1 << QString();
        QTest::newRow("page3") << "QWidget" << "qt_tabwidget_stackedwidget" << QRect(0, 0, 670, 440) << QStringLiteral("QWidget#page3{\n\tborder-image: url(:/res/images/background3.png);\n}") << -1 << QString();
        QTest::newRow("btnInstlFinished") << "QPushButton" << "page3" << QRect(286, 329, 118, 33) << QStringLiteral("QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: rgb(255, 255, 255);\n\tbackground-color: rgb(3, 203, 142);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-color: rgb(41, 211, 159);\n}") << 12 << QStringLiteral("立即体验");
        // These last two rows have classes of their own and sit on the central widget, not on a
        // page, so they stay in view whichever page is current.
        QTest::newRow("btnClose") << "CloseButton" << "centralwidget" << QRect(632, 22, 18, 18) << QStringLiteral("border: 0px;") << -1 << QString();
        QTest::newRow("btnMinimize") << "MinimizeButton" << "centralwidget" << QRect(600, 22, 18, 18) << QStringLiteral("border: 0px;") << -1 << QString();
}

void TestMainWindowForm::widgets()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QString, styleSheet);
    QFETCH(int, fontSize);
    QFETCH(QString, text);
    const char *name = QTest::currentDataTag();

    // The search is recursive, and the count makes a duplicate name fail as well as a missing one.
    // A lookup by name elsewhere in this class relies on that.
    const QList<QWidget *> named = m_window->findChildren<QWidget *>(QLatin1String(name));
    QCOMPARE(named.size(), 1);
    QWidget *w = named.first();
    // The meta-object gives the exact class, where a cast would also accept a subclass.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    // A layout does not place widgets on a page that has never been shown, so the geometry below
    // would be stale without this.
    bringForward(w);
    // Layouts are activated by events posted after the page change. The retrying form runs the
    // event loop until the value matches or the time limit passes.
    QTRY_COMPARE(w->geometry(), geometry);
    QCOMPARE(w->styleSheet(), styleSheet);
    // property() returns an invalid QVariant for a property that was never set, which is what -1
    // in the table is turned into.
    QCOMPARE(w->property("fontSize"), fontSize < 0 ? QVariant() : QVariant(fontSize));

    // QAbstractButton takes in the checkboxes and the push buttons. The line edit is compared with
    // the install directory reported by InstallerInfo, because that text depends on the machine
    // and cannot be in the table.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), text);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(button->text(), text);
    else if (qobject_cast<QLineEdit *>(w))
        QCOMPARE(static_cast<QLineEdit *>(w)->text(), InstallerInfo::instance()->installDir());
    else
        QVERIFY(text.isNull());
}

void TestMainWindowForm::pages()
{
    // The inner tab widget is listed first because it lives on page1, which is in front in a new
    // window. After the outer loop has moved on to page3, the inner pages would be hidden and
    // might not be laid out.
    const struct {
        const char *tabWidget;
        QStringList pages;
        QRect pageGeometry;
        QPoint origin;
    } expected[] = {
        {"tabWidgetCustomInstl", {"instl", "customInstl"}, QRect(0, 0, 670, 140), QPoint(0, 300)},
        {"tabWidget", {"page1", "page2", "page3"}, QRect(0, 0, 670, 440), QPoint(0, 0)},
    };
    for (const auto &tabs : expected) {
        auto *tabWidget = widget<QTabWidget>(tabs.tabWidget);
        // isHidden() asks whether the bar itself was hidden explicitly; it does not become true
        // merely because a parent is out of view.
        QVERIFY(tabWidget->tabBar()->isHidden());
        // Has to hold before the inner loop: it makes each index valid and catches an extra page
        // that the loop would not reach.
        QCOMPARE(tabWidget->count(), tabs.pages.size());
        for (int i = 0; i < tabs.pages.size(); ++i) {
            QWidget *page = tabWidget->widget(i);
            QCOMPARE(page->objectName(), tabs.pages.at(i));
            QCOMPARE(tabWidget->tabText(i), QString());
            // Makes the page current before its geometry is read, for the same reason as
            // bringForward().
            tabWidget->setCurrentIndex(i);
            // The tab bar takes no room: each page fills its tab widget.
            QTRY_COMPARE(page->geometry(), tabs.pageGeometry);
            // mapTo() adds up the offsets of the parents between page and window. For the inner
            // pages this gives (0, 300), the position of tabWidgetCustomInstl in page1.
            QCOMPARE(page->mapTo(m_window, QPoint(0, 0)), tabs.origin);
        }
    }
}

// Siblings are painted in the order of the parent's child list, so the last name is on top. The
// list starts in creation order, and raise() or lower() moves a widget within it.
void TestMainWindowForm::stackingOrder_data()
{
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QStringList>("bottomToTop");

    QTest::newRow("central widget: pages, heading, close, minimise")
        << "centralwidget" << QStringList{"tabWidget", "title", "btnClose", "btnMinimize"};
    // The inner tab widget has to come first because it shares its area with the checkboxes, texts
    // and links named after it.
    QTest::newRow("first page: inner pages beneath the two rows")
        << "page1"
        << QStringList{"tabWidgetCustomInstl", "checkBoxAgreement", "agreementText",  "btnUserAgreement",    "btnPrivacyAgreement",
                       "startuptText",         "checkStartUp",      "agreementText_3", "btnChildrenAdreement"};
    QTest::newRow("second page: creation order, the overlay on top")
        << "page2"
        << QStringList{"labCarousel", "labProgressNotify", "progressBarInstl", "btnInstlingHelp", "btn1",
                       "progressBarBtn1", "btn2", "progressBarBtn2", "btn3", "progressBarBtn3", "btn4",
                       "progressBarBtn4", "btn5", "progressBarBtn5", "labBtnIco1", "labBtnIco2", "labBtnIco2_2",
                       "labBtnIco2_3", "labBtnIco2_4", "borderLabel"};
}

// The whole list is compared, so a widget that was added, removed or left without a name fails
// too, not just a swapped pair.
void TestMainWindowForm::stackingOrder()
{
    QFETCH(QString, parentName);
    QFETCH(QStringList, bottomToTop);

    QStringList actual;
    const QObjectList children = m_window->findChild<QWidget *>(parentName)->children();
    for (QObject *child : children) {
        // Layouts are children of the widget as well, but have no place in the stacking.
        if (child->isWidgetType())
            actual << child->objectName();
    }
    QCOMPARE(actual, bottomToTop);
}

// Has no data rows, so init() has just built the window and nothing has clicked or switched a page
// yet.
void TestMainWindowForm::stateAfterConstruction()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("瓦诺加速器安装程序"));
    // Compares the complete set of flags, so an additional flag fails just as a missing one does.
    QCOMPARE(int(m_window->windowFlags()), 0xE801);
    QCOMPARE(m_window->size(), QSize(670, 440));
    // Minimum and maximum equal to the size keep the window from being resized, which the fixed
    // coordinates in widgets_data() depend on.
    QCOMPARE(m_window->minimumSize(), QSize(670, 440));
    QCOMPARE(m_window->maximumSize(), QSize(670, 440));
    QVERIFY(!m_window->windowIcon().isNull());

    QCOMPARE(widget<QTabWidget>("tabWidget")->currentIndex(), 0);
    // Index 1 is customInstl: the window opens on the page with the path field, and btnCancel, the
    // button on that page labelled as the way back, is hidden.
    QCOMPARE(widget<QTabWidget>("tabWidgetCustomInstl")->currentIndex(), 1);
    QVERIFY(widget("btnCancel")->isHidden());
    QVERIFY(!widget<QCheckBox>("checkBoxAgreement")->isChecked());
    QCOMPARE(widget<QCheckBox>("checkBoxAgreement")->focusPolicy(), Qt::NoFocus);
    QVERIFY(widget<QCheckBox>("checkStartUp")->isChecked());
    QCOMPARE(widget<QCheckBox>("checkStartUp")->iconSize(), QSize(14, 14));
    QVERIFY(widget<QLabel>("agreementText")->wordWrap());
    QVERIFY(!widget<QLabel>("agreementText")->font().underline());

    auto *path = widget<QLineEdit>("instlPath");
    // Without this check the comparison below would also pass if both strings were empty.
    QVERIFY(!InstallerInfo::instance()->installDir().isEmpty());
    QCOMPARE(path->text(), InstallerInfo::instance()->installDir());
    QCOMPARE(path->maxLength(), 259);
    QVERIFY(!path->hasFrame());

    QCOMPARE(widget<QProgressBar>("progressBarInstl")->maximum(), 100);
    QVERIFY(!widget<QProgressBar>("progressBarInstl")->isTextVisible());
    for (const char *bar : {"progressBarBtn1", "progressBarBtn2", "progressBarBtn3", "progressBarBtn4", "progressBarBtn5"}) {
        QCOMPARE(widget<QProgressBar>(bar)->maximum(), 400);
        QVERIFY(!widget<QProgressBar>(bar)->isTextVisible());
    }
    for (const char *icon : {"labBtnIco1", "labBtnIco2", "labBtnIco2_2", "labBtnIco2_3", "labBtnIco2_4", "borderLabel"}) {
        // The name is passed as the message because a failure inside the loop would otherwise not
        // tell which label has no picture.
        QVERIFY2(!widget<QLabel>(icon)->pixmap(Qt::ReturnByValue).isNull(), icon);
        QVERIFY(widget<QLabel>(icon)->hasScaledContents());
    }
    QVERIFY(widget<QLabel>("labProgressNotify")->text().isEmpty());

    // Labels and bars let presses through to the page beneath.
    for (QWidget *w : m_window->findChildren<QWidget *>()) {
        // Works in both directions: a label or bar without the attribute would swallow clicks
        // meant for what lies under it, and a button with it could not be clicked. The search also
        // returns widgets that Qt creates itself, such as the stacks in the tab widgets.
        const bool passesPresses = qobject_cast<QLabel *>(w) || qobject_cast<QProgressBar *>(w);
        QCOMPARE(w->testAttribute(Qt::WA_TransparentForMouseEvents), passesPresses);
    }
}

// Reads the static meta-object, so the window plays no part. Changing the order, name or parameter
// types of a declared slot changes this list, and so does adding a signal or an invokable method.
void TestMainWindowForm::slotsInMetaObjectOrder()
{
    const QStringList expected = {
        "startCarousel()", "refreshCarouselState()", "onDisplayProgress(int)", "onErrorInstlNotify(QString)",
        "onInstlFinished()", "onPostReport()", "onInstlFailed()", "onBtnInstl_clicked()",
        "on_btnUserAgreement_clicked()", "on_btnPrivacyAgreement_clicked()", "on_btnChildrenAdreement_clicked()",
        "on_btnCheckCustomInstl_clicked()", "on_btnCancel_clicked()", "on_btnBrowse_clicked()",
        "on_tabWidget_currentChanged(int)", "on_btnInstlingHelp_clicked()", "on_btnInstlFinished_clicked()"};
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(QString::fromLatin1(meta.className()), QStringLiteral("MainWindow"));
    QStringList actual;
    // methodOffset() skips what is inherited from the base classes. Signatures come back
    // normalised, so a const QString & parameter reads as QString.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        actual << QString::fromLatin1(meta.method(i).methodSignature());
    QCOMPARE(actual, expected);
}

// The expected sizes follow size * 96 / DPI with the fraction dropped. At 144 DPI, 12 gives 8, 11
// gives 7.33 and so 7, and 10 gives 6.67 and so 6; rounding to nearest would give 7 for the last.
void TestMainWindowForm::fontRule_data()
{
    QTest::addColumn<int>("pointSizeAt96");
    QTest::addColumn<int>("pointSizeAt144");

    QTest::newRow("btnInstl") << 12 << 8;
    QTest::newRow("btnCheckCustomInstl") << 11 << 7;
    QTest::newRow("btnBrowse") << 10 << 6;
    QTest::newRow("btn2") << 9 << 6;
    QTest::newRow("btnInstlFinished") << 12 << 8;
    QTest::newRow("instlPath") << 10 << 6;
}

// Run with QT_FONT_DPI=96 and again with 144. The agreement links are left out: the pixel
// size of their style sheet wins over any point size.
void TestMainWindowForm::fontRule()
{
    QFETCH(int, pointSizeAt96);
    QFETCH(int, pointSizeAt144);

    const int dpi = m_window->logicalDpiX();
    QCOMPARE(m_window->logicalDpiY(), dpi);
    // The table has no expected values for another resolution, so the row is skipped and not
    // failed.
    if (dpi != 96 && dpi != 144)
        QSKIP("runs at 96 or 144 DPI");
    // pointSize() returns -1 for a font whose size was set in pixels, so a widget sized that way
    // cannot be a row in this table.
    QCOMPARE(widget(QTest::currentDataTag())->font().pointSize(), dpi == 96 ? pointSizeAt96 : pointSizeAt144);
}

// Both have -1 as their fontSize in widgets_data(). Comparing the whole font shows that a missing
// property leaves the application font alone and is not read as a size of 0.
void TestMainWindowForm::buttonWithoutFontSizeKeepsItsFont()
{
    QCOMPARE(widget("btnClose")->font(), QApplication::font());
    QCOMPARE(widget("btnMinimize")->font(), QApplication::font());
}

void TestMainWindowForm::buttonsTakeNoFocus()
{
    const QList<QPushButton *> buttons = m_window->findChildren<QPushButton *>();
    // The table in widgets_data() has 15 rows of class QPushButton, and the close and minimise
    // buttons bring the total to 17. The count also keeps the loop below from passing on an empty
    // list; it has to change when a button is added.
    QCOMPARE(buttons.size(), 17);
    for (QPushButton *button : buttons)
        QVERIFY2(button->focusPolicy() == Qt::NoFocus, qPrintable(button->objectName()));

    // focusWidget() is null while no window of the application is active, and the Tab checks below
    // would then pass without testing anything.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // Brings instl to the front, so the tabbing runs with btnInstl and btnCheckCustomInstl on
    // show.
    widget<QTabWidget>("tabWidgetCustomInstl")->setCurrentIndex(0);
    // 34 presses, enough for two rounds even if all 17 buttons accepted focus. Focus may rest on
    // another kind of widget or on none; the cast is null in both cases.
    for (int i = 0; i < 2 * buttons.size(); ++i) {
        QTest::keyClick(m_window, Qt::Key_Tab);
        QVERIFY(!qobject_cast<QPushButton *>(QApplication::focusWidget()));
    }
}

// The new window shows inner page 1, so the test first goes to page 0 and then returns to 1.
void TestMainWindowForm::customInstallPageSwitches()
{
    auto *inner = widget<QTabWidget>("tabWidgetCustomInstl");
    // btnCancel is hidden, so its slot is called by name instead of by a click. invokeMethod()
    // returns false if no such slot exists, and within one thread the call is direct, so the index
    // can be read straight after it.
    QVERIFY(QMetaObject::invokeMethod(m_window, "on_btnCancel_clicked"));
    QCOMPARE(inner->currentIndex(), 0);

    // This button is on page instl, which is in front just because of the step above.
    QTest::mouseClick(widget("btnCheckCustomInstl"), Qt::LeftButton);
    QCOMPARE(inner->currentIndex(), 1);
    // Switching to the page again must not bring the button back.
    QVERIFY(widget("btnCancel")->isHidden());
}

// Compares the full rich text, so the two strings must match the label character for character;
// they differ in the colour alone.
void TestMainWindowForm::headingColourFollowsPage()
{
    const QString dark = QStringLiteral(
        "<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:16px;\">瓦诺-安装</span></p></body></html>");
    const QString white = QStringLiteral(
        "<html><head/><body><p><span style=\" color: rgb(255, 255, 255); font-size:16px;\">瓦诺-安装</span></p></body></html>");
    auto *tabs = widget<QTabWidget>("tabWidget");
    auto *title = widget<QLabel>("title");

    tabs->setCurrentIndex(1);
    QCOMPARE(title->text(), white);
    tabs->setCurrentIndex(2);
    QCOMPARE(title->text(), dark);
    // Passes through the second page again so that the heading is white before page 0 is selected.
    // Going from 2 straight to 0 would start from dark text and prove nothing.
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    QCOMPARE(title->text(), dark);
}

// Each tag names the button to click, and the path is what must follow the help host in the opened
// URL.
void TestMainWindowForm::agreementLinksOpenHelpPages_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("btnUserAgreement") << "/help/userserver.html";
    QTest::newRow("btnPrivacyAgreement") << "/help/privacyAgreement.html";
    QTest::newRow("btnChildrenAdreement") << "/help/guardianshipNotice.html";
}

void TestMainWindowForm::agreementLinksOpenHelpPages()
{
    QFETCH(QString, path);

    // The links are on page1, which is in front in the window built for this function, and no row
    // changes the page.
    QTest::mouseClick(widget(QTest::currentDataTag()), Qt::LeftButton);
    // Comparing with a list of one URL also requires that the click opened exactly one. This works
    // for later rows because init() empties the list even when it keeps the window.
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl(InstallerInfo::instance()->helpHost() + path)});
}

// Creates the QApplication that widgets need and runs the test object. The class is declared in a
// .cpp file, so the moc output has to be included after it for the meta-object to be compiled.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
