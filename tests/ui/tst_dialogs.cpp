// The agreement notice and exit confirmation dialogs: forms, answers, font rule, dragging,
// deletion on close and the size kept from the first dialog of each class.

#include "agreementnotifydialog.h"
#include "exitdialog.h"
#include "installerinfo.h"
#include "isolatedenvironment.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kPrimary = QStringLiteral("QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: rgb(255, 255, 255);\n\tbackground-color: rgb(3, 203, 142);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-color: rgb(41, 211, 159);\n}");
const QString kSecondary = QStringLiteral("QPushButton{\t\n\tborder-radius: 4px;\n\tcolor: rgb(51, 51, 51);\n\tbackground-color: rgb(239, 241, 242);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tbackground-color: rgb(229, 229, 229);\n}");
const QString kLink = QStringLiteral("QPushButton{\t\n\tborder: none;\n\tbackground: transparent;\n\tcolor: rgb(41, 211, 159);\n}\n\nQPushButton:hover, QPushButton:pressed{\n\tcolor: rgb(31, 157, 117);\n}");
const QString kDialog = QStringLiteral("QDialog{\n\tborder: 1px solid #999999;\n\tbackground-color: rgb(255, 255, 255);\n}");

QDialog *makeDialog(const QString &kind)
{
    if (kind == QLatin1String("AgreementNotifyDialog"))
        return new AgreementNotifyDialog(nullptr);
    return new ExitDialog(nullptr);
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void forms_data();
    void forms();
    void answers_data();
    void answers();
    void linksOpenHelpPages();
    void leftDragMovesRightDoesNot();
    void laterDialogKeepsFirstSize();

private:
    IsolatedEnvironment m_environment;
};

void TestDialogs::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void TestDialogs::forms_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("buttons");      // object name, style, font size, text, geometry
    QTest::addColumn<QString>("defaultButton");
    QTest::newRow("agreement") << "AgreementNotifyDialog"
                               << QStringList{"btnUserAgreement|link|9|《用户协议》|60,120,70,16",
                                              "btnChildrenAdreement|link|9|《儿童保护及监护人须知》|200,120,140,16",
                                              "btnPrivacyAgreement|link|9|《隐私协议》|130,120,70,16",
                                              "btnCancel|secondary|12|取消|220,170,100,30",
                                              "btnOK|primary|12|确认|80,170,100,30"}
                               << "btnOK";
    QTest::newRow("exit") << "ExitDialog"
                          << QStringList{"btnOK|secondary|12|确认退出|220,180,100,30",
                                         "btnCancel|primary|12|取消|80,180,100,30"}
                          << "btnCancel";
}

void TestDialogs::forms()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QDialog *dialog = makeDialog(kind);
    QCOMPARE(QString::fromLatin1(dialog->metaObject()->className()), kind);
    QCOMPARE(QString::fromLatin1(dialog->metaObject()->superClass()->className()), QStringLiteral("QDialog"));
    QCOMPARE(dialog->size(), QSize(400, 260));
    QCOMPARE(dialog->styleSheet(), kDialog);
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    const QMap<QString, QString> styles{{"link", kLink}, {"primary", kPrimary}, {"secondary", kSecondary}};
    QCOMPARE(dialog->findChildren<QPushButton *>().size(), buttons.size());
    for (const QString &row : buttons) {
        const QStringList field = row.split(QLatin1Char('|'));
        auto *button = dialog->findChild<QPushButton *>(field[0]);
        QVERIFY2(button, qPrintable(field[0]));
        QCOMPARE(button->styleSheet(), styles.value(field[1]));
        // At the 96 DPI of the test the point size equals "fontSize".
        QCOMPARE(button->font().pointSize(), field[2].toInt());
        QCOMPARE(button->text(), field[3]);
        const QStringList g = field[4].split(QLatin1Char(','));
        QCOMPARE(button->geometry(), QRect(g[0].toInt(), g[1].toInt(), g[2].toInt(), g[3].toInt()));
        QCOMPARE(button->isDefault(), field[0] == defaultButton);
    }
    if (kind == QLatin1String("ExitDialog")) {
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("labExitNotify"))->text(),
                 QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:16px;\">是否确认退出瓦诺加速器安装程序？</span></p></body></html>"));
        const QLabel *icon = dialog->findChild<QLabel *>(QStringLiteral("label"));
        QVERIFY(!icon->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(icon->pixmap(Qt::ReturnByValue).size(), QSize(120, 121));
    } else {
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("title"))->text(),
                 QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:16px; font-weight:bold;\">温馨提示</span></p></body></html>"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(),
                 QStringLiteral("<html><head/><body><p><span style=\" color: rgb(51, 51, 51); font-size:12px;\">点击确认表示您已阅读并同意</span></p></body></html>"));
    }
    delete dialog;
}

void TestDialogs::answers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("agreement: confirm") << "AgreementNotifyDialog" << "btnOK" << int(QDialog::Accepted);
    QTest::newRow("agreement: cancel") << "AgreementNotifyDialog" << "btnCancel" << int(QDialog::Rejected);
    QTest::newRow("agreement: Enter confirms") << "AgreementNotifyDialog" << "Enter" << int(QDialog::Accepted);
    QTest::newRow("agreement: Escape") << "AgreementNotifyDialog" << "Escape" << int(QDialog::Rejected);
    QTest::newRow("exit: confirm") << "ExitDialog" << "btnOK" << int(QDialog::Accepted);
    QTest::newRow("exit: cancel") << "ExitDialog" << "btnCancel" << int(QDialog::Rejected);
    QTest::newRow("exit: Enter cancels") << "ExitDialog" << "Enter" << int(QDialog::Rejected);
    QTest::newRow("exit: Escape") << "ExitDialog" << "Escape" << int(QDialog::Rejected);
}

void TestDialogs::answers()
{
    QFETCH(QString, kind);
    QFETCH(QString, action);
    QFETCH(int, result);
    QPointer<QDialog> dialog = makeDialog(kind);
    QTimer::singleShot(0, [dialog, action] {
        if (!dialog)
            return;
        if (action == QLatin1String("Enter"))
            QTest::keyClick(dialog, Qt::Key_Return);
        else if (action == QLatin1String("Escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>(action), Qt::LeftButton);
    });
    QCOMPARE(dialog->exec(), result);
    QTRY_VERIFY(dialog.isNull());
}

void TestDialogs::linksOpenHelpPages()
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    QPointer<QDialog> dialog = makeDialog(QStringLiteral("AgreementNotifyDialog"));
    dialog->show();
    for (const char *name : {"btnUserAgreement", "btnPrivacyAgreement", "btnChildrenAdreement"})
        QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(name)), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    const QString host = InstallerInfo::instance()->helpHost();
    QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(host + "/help/userserver.html"), QUrl(host + "/help/privacyAgreement.html"),
                                           QUrl(host + "/help/guardianshipNotice.html")}));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

void TestDialogs::leftDragMovesRightDoesNot()
{
    QPointer<QDialog> dialog = makeDialog(QStringLiteral("ExitDialog"));
    dialog->move(100, 100);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const auto send = [&dialog](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, dialog->mapFromGlobal(global), global, button, held, Qt::NoModifier);
        QApplication::sendEvent(dialog, &event);
    };
    const QPoint start = dialog->mapToGlobal(QPoint(200, 140));
    send(QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, start + QPoint(30, 20), Qt::NoButton, Qt::RightButton);
    QCOMPARE(dialog->pos(), QPoint(100, 100));
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::RightButton, Qt::NoButton);

    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(dialog->pos(), QPoint(130, 120));
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseMove, start + QPoint(60, 60), Qt::NoButton, Qt::NoButton);
    QCOMPARE(dialog->pos(), QPoint(130, 120));
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
}

void TestDialogs::laterDialogKeepsFirstSize()
{
    // The size is taken on the first paint of the class's first dialog in this process.
    QPointer<QDialog> first = makeDialog(QStringLiteral("AgreementNotifyDialog"));
    first->show();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    first->repaint();
    const QSize size0 = first->size();
    first->close();

    QPointer<QDialog> later = makeDialog(QStringLiteral("AgreementNotifyDialog"));
    later->resize(300, 200);
    later->show();
    QVERIFY(QTest::qWaitForWindowExposed(later));
    later->repaint();
    QTRY_COMPARE(later->size(), size0);
    later->close();
    QTRY_VERIFY(first.isNull() && later.isNull());
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
