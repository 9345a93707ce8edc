// A failed installation on the real window: a bundle whose manifest disagrees with one file,
// mapped at run time, so the worker's own verification fails.

#include "clientprocesses.h"
#include "installerinfo.h"
#include "installerlog.h"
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
const QString kLauncher = QStringLiteral("varnok_launcher.exe");
const QString kNotVerified = QStringLiteral("启动器未通过校验，未启动");

QString page3Style(const QString &picture)
{
    return QStringLiteral("QWidget#page3{\n\tborder-image: url(:/res/images/%1);\n}").arg(picture);
}

} // namespace

class TestInstallFailure : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedVerification_data();
    void failedVerification();
    void launcherAfterTheFailure_data();
    void launcherAfterTheFailure();

private:
    // Installs into `installDir` with the disagreeing bundle; the failure question gets `answer`.
    void failInstall(MainWindow &window, ModalAnswerer &answerer, const QString &installDir,
                     QMessageBox::StandardButton answer);

    IsolatedEnvironment m_environment;
    QString m_logPath;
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
    // The log lands in the directory it is opened from, as the installer's start directory.
    QVERIFY(QDir::setCurrent(work));
    InstallerInfo::instance()->openLog();
    m_logPath = work + QStringLiteral("/VarnokInstaller.log");
    QVERIFY(QFile::exists(m_logPath));
}

void TestInstallFailure::failInstall(MainWindow &window, ModalAnswerer &answerer, const QString &installDir,
                                     QMessageBox::StandardButton answer)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QLineEdit *>(QStringLiteral("instlPath"))->setText(installDir);
    window.findChild<QCheckBox *>(QStringLiteral("checkBoxAgreement"))->setChecked(true);
    answerer.pressButtonIn(QStringLiteral("安装过程错误"), QMessageBox::Ok);
    answerer.pressButtonIn(QStringLiteral("安装失败提示"), answer);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnCutomInstl")), Qt::LeftButton);
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    QCOMPARE(pages->currentIndex(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentIndex(), answer == QMessageBox::Yes ? 0 : 2, 60000);
    QTRY_COMPARE(answerer.seen().size(), 2);
}

void TestInstallFailure::failedVerification_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("finishedPicture");
    QTest::newRow("Yes: choose another path") << int(QMessageBox::Yes) << 0 << "background3.png";
    // The finished page's own picture announces a completed installation.
    QTest::newRow("No: the finished page without a success claim, nothing started")
        << int(QMessageBox::No) << 2 << "background3_unfinished.png";
}

void TestInstallFailure::failedVerification()
{
    QFETCH(int, answer);
    QFETCH(int, page);
    QFETCH(QString, finishedPicture);
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Varnok Acc"));
    MainWindow window;
    auto *pages = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    ModalAnswerer answerer;
    failInstall(window, answerer, installDir, QMessageBox::StandardButton(answer));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window.findChild<QWidget *>(QStringLiteral("page3"))->styleSheet(), page3Style(finishedPicture));
    QCOMPARE(QImage(QStringLiteral(":/res/images/") + finishedPicture).size(), QSize(1340, 880));

    // The question opens on top of the error box, which is still shown.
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

void TestInstallFailure::launcherAfterTheFailure_data()
{
    QTest::addColumn<bool>("payloadsOwn");
    QTest::newRow("a program planted at the launcher's place") << false;
    QTest::newRow("the launcher an earlier installation left") << true;
}

// After a failure the finished page's button and the close still report and start the client,
// but only with the payload's own launcher.
void TestInstallFailure::launcherAfterTheFailure()
{
    QFETCH(bool, payloadsOwn);
    QTemporaryDir root;
    const QString installDir = root.filePath(QStringLiteral("Varnok Acc"));
    const int logBaseline = logMessages(m_logPath).size();
    MainWindow window;
    ModalAnswerer answerer;
    failInstall(window, answerer, installDir, QMessageBox::No);
    if (QTest::currentTestFailed())
        return;

    // A failed fresh install takes away the folder it made: whatever is there now was put there
    // since.
    QVERIFY(QDir().mkpath(installDir));
    const QString launcher = installDir + QLatin1Char('/') + kLauncher;
    QFile::remove(launcher);
    if (payloadsOwn) {
        QVERIFY(copyStandIn(kLauncher, installDir));
    } else {
        QFile planted(launcher);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("#!/bin/sh\necho \"planted $*\" >> \"$(dirname \"$0\")/calls.log\"\n");
        planted.close();
        QVERIFY(planted.setPermissions(planted.permissions() | QFileDevice::ExeOwner));
    }

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnInstlFinished")), Qt::LeftButton);
    const QStringList notVerified = logMessages(m_logPath).mid(logBaseline).filter(kNotVerified);
    if (payloadsOwn) {
        QVERIFY(!window.isVisible());
        QTRY_COMPARE(callsIn(installDir), (QStringList{kLauncher + QStringLiteral("\t-report:install=1"),
                                                       kLauncher + QStringLiteral("\t-installstart\t-startup")}));
        QVERIFY(notVerified.isEmpty());
    } else {
        // Neither the report nor the start ran it; the window stays, and its close asks nothing.
        QVERIFY(window.isVisible());
        QCOMPARE(notVerified.size(), 2);
        QVERIFY(window.close());
        QTest::qWait(200);
        QVERIFY(callsIn(installDir).isEmpty());
    }
    QCOMPARE(answerer.seen().size(), 2);
}

QTEST_MAIN(TestInstallFailure)
#include "tst_installfailure.moc"
