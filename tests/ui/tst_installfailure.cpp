// A failed installation on the real window: a bundle whose manifest disagrees with one file,
// mapped at run time, so the worker's own verification fails.

#include "installerinfo.h"
#include "isolatedenvironment.h"
#include "mainwindow.h"
#include "modalanswerer.h"
#include "payloadbundle.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

const QString kWrongDigest = QStringLiteral("00000000000000000000000000000000");

} // namespace

class TestInstallFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedVerification_data();
    void failedVerification();

private:
    IsolatedEnvironment m_environment;
    std::unique_ptr<PayloadBundle> m_bundle;
    QString m_actualDigest;
};

void TestInstallFailure::initTestCase()
{
    QVERIFY(m_environment.isValid());
    const QString work = m_environment.path(QStringLiteral("bundle"));
    QVERIFY(QDir().mkpath(work));
    QFile manifest(QStringLiteral(VARNOK_FLOW_PAYLOAD "/fileMd5.json"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QJsonObject digests = QJsonDocument::fromJson(manifest.readAll()).object();
    const QString key = QStringLiteral("config\\settings.ini");
    QVERIFY(digests.contains(key));
    m_actualDigest = digests.value(key).toString();
    digests.insert(key, kWrongDigest);
    QFile wrong(work + QStringLiteral("/fileMd5.json"));
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    wrong.write(QJsonDocument(digests).toJson());
    wrong.close();
    m_bundle = std::make_unique<PayloadBundle>(work, QStringLiteral(VARNOK_FLOW_PAYLOAD "/varnok_resource.7z"), wrong.fileName());
    QVERIFY(m_bundle->isRegistered());
}

void TestInstallFailure::failedVerification_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("page");
    QTest::newRow("Yes: choose another path") << int(QMessageBox::Yes) << 0;
    QTest::newRow("No: the finished page, nothing started") << int(QMessageBox::No) << 2;
}

void TestInstallFailure::failedVerification()
{
    QFETCH(int, answer);
    QFETCH(int, page);
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Varnok Acc"));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    window.findChild<QLineEdit *>(QStringLiteral("instlPath"))->setText(installDir);
    window.findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"))->setChecked(true);

    ModalAnswerer answerer;
    answerer.pressButtonIn(QStringLiteral("安装过程错误"), QMessageBox::Ok);
    answerer.pressButtonIn(QStringLiteral("安装失败提示"), QMessageBox::StandardButton(answer));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnCutomInstl")), Qt::LeftButton);
    QCOMPARE(pages->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), page, 60000);

    // The question opens on top of the error box, which is still shown.
    QTRY_COMPARE(answerer.seen().size(), 2);
    QList<SeenModal> seen = answerer.seen();
    if (seen.at(0).title != QStringLiteral("安装过程错误"))
        std::swap(seen[0], seen[1]);
    QCOMPARE(seen.at(0).title, QStringLiteral("安装过程错误"));
    QCOMPARE(seen.at(0).icon, QMessageBox::Critical);
    QCOMPARE(seen.at(0).text, QStringLiteral("资源文件(config/settings.ini)md5不符:\n1.资源md5:%1\n2.实际md5:%2\n")
                                  .arg(kWrongDigest, m_actualDigest));
    QCOMPARE(seen.at(1).title, QStringLiteral("安装失败提示"));
    QCOMPARE(seen.at(1).text, QStringLiteral("当前安装失败，是否重新选择路径安装？"));
    QCOMPARE(seen.at(1).icon, QMessageBox::Information);
    QVERIFY(seen.at(0).expected && seen.at(1).expected);

    // No timer was started: nothing reports, nothing starts, the window stays.
    QTest::qWait(3500);
    QVERIFY(window.isVisible());
    QCOMPARE(pages->currentIndex(), page);
    QVERIFY(!QFile::exists(installDir + QStringLiteral("/calls.log")));
    QCOMPARE(answerer.seen().size(), 2);
}

QTEST_MAIN(TestInstallFailure)
#include "tst_installfailure.moc"
