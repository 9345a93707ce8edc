#include "bannerlist.h"

#include <QtTest>

class TestBannerList : public QObject
{
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("hasBanner");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("imageUrl");

        QTest::newRow("first object used") << QByteArray(R"({"data":[{"title":"杭州","img_url":"/a/b.png"},{"title":"x","img_url":"/c.png"}]})")
                                           << QString() << true << QStringLiteral("杭州") << QStringLiteral("/a/b.png");
        QTest::newRow("string before the object is skipped")
            << QByteArray(R"({"data":["skip",7,null,[1],{"title":"t","img_url":"/p.jpg"}]})") << QString() << true
            << QStringLiteral("t") << QStringLiteral("/p.jpg");
        QTest::newRow("missing fields read as empty") << QByteArray(R"({"data":[{}]})") << QString() << true << QString() << QString();
        QTest::newRow("fields of other types read as empty")
            << QByteArray(R"({"data":[{"title":5,"img_url":{"u":1}}]})") << QString() << true << QString() << QString();
        QTest::newRow("other keys ignored") << QByteArray(R"({"code":0,"msg":"ok","data":[{"title":"a","img_url":"/x","id":3}]})")
                                            << QString() << true << QStringLiteral("a") << QStringLiteral("/x");
        QTest::newRow("no data") << QByteArray(R"({"code":0})") << QString() << false << QString() << QString();
        QTest::newRow("data not an array") << QByteArray(R"({"data":{"title":"a"}})") << QString() << false << QString() << QString();
        QTest::newRow("data without objects") << QByteArray(R"({"data":["a",1,true]})") << QString() << false << QString() << QString();
        QTest::newRow("empty data") << QByteArray(R"({"data":[]})") << QString() << false << QString() << QString();
        QTest::newRow("top level array") << QByteArray(R"([{"data":[]}])") << QStringLiteral("json error: not object") << false
                                         << QString() << QString();
        // Qt 5 reads only an object or an array as a document.
        QTest::newRow("top level string") << QByteArray(R"("data")")
                                          << QStringLiteral("json error: %1").arg(int(QJsonParseError::IllegalValue)) << false
                                          << QString() << QString();
        QTest::newRow("empty body") << QByteArray() << QStringLiteral("json error: %1").arg(int(QJsonParseError::IllegalValue))
                                    << false << QString() << QString();
        QTest::newRow("truncated object") << QByteArray(R"({"data":[)")
                                          << QStringLiteral("json error: %1").arg(int(QJsonParseError::UnterminatedArray)) << false
                                          << QString() << QString();
        QTest::newRow("html error page") << QByteArray("<html>502</html>")
                                         << QStringLiteral("json error: %1").arg(int(QJsonParseError::IllegalValue)) << false
                                         << QString() << QString();
    }

    void read()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(bool, hasBanner);
        QFETCH(QString, title);
        QFETCH(QString, imageUrl);

        const BannerList::Reading reading = BannerList::read(body);
        QCOMPARE(reading.error, error);
        QCOMPARE(reading.banner.has_value(), hasBanner);
        if (hasBanner) {
            QCOMPARE(reading.banner->title, title);
            QCOMPARE(reading.banner->imageUrl, imageUrl);
        }
    }
};

QTEST_GUILESS_MAIN(TestBannerList)
#include "tst_bannerlist.moc"
