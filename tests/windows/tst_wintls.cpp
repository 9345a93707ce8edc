#include <QFile>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslError>
#include <QtTest>

#include <windows.h>
#include <wincrypt.h>

#include <memory>

// HTTPS through the build's own TLS, against two loopback servers that test_tls.py starts with
// self-signed certificates: one this program trusts the way an administrator does, in the
// machine's root store, and one nobody trusts.
class WinTlsTest : public QObject
{
    Q_OBJECT

    // Reaching a server and handshaking under emulation takes seconds, not minutes.
    static constexpr int ReplyTimeoutMs = 120000;

    QUrl m_trustedUrl;
    QUrl m_untrustedUrl;
    QByteArray m_body;
    PCCERT_CONTEXT m_trusted = nullptr;

    struct StoreCloser
    {
        void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
    };
    using Store = std::unique_ptr<void, StoreCloser>;

    // Where an administrator's tools put a certificate that every user of the machine trusts.
    static Store openMachineRoot()
    {
        return Store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
    }

    static QByteArray failed(const char *call)
    {
        return QByteArray(call) + ": error " + QByteArray::number(quint32(GetLastError()));
    }

    // The reply's own text says only that the handshake failed; the certificate's errors say why.
    static QString describe(const QNetworkReply &reply, const QSignalSpy &sslErrors)
    {
        QStringList reasons;
        for (const QList<QVariant> &emitted : sslErrors)
            for (const QSslError &error : emitted.at(0).value<QList<QSslError>>())
                reasons << error.errorString();
        return QStringLiteral("%1 from %2: %3 (%4)")
            .arg(QLatin1String(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error())),
                 reply.url().toString(), reply.errorString(), reasons.join(QLatin1String("; ")));
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"VARNOK_TLS_TRUSTED_CERTIFICATE", "VARNOK_TLS_TRUSTED_URL", "VARNOK_TLS_UNTRUSTED_URL",
                                 "VARNOK_TLS_BODY"})
            QVERIFY2(qEnvironmentVariableIsSet(name), (QByteArray(name) + " is not set: test_tls.py runs this program").constData());
        m_trustedUrl = QUrl(qEnvironmentVariable("VARNOK_TLS_TRUSTED_URL"));
        m_untrustedUrl = QUrl(qEnvironmentVariable("VARNOK_TLS_UNTRUSTED_URL"));
        m_body = qgetenv("VARNOK_TLS_BODY");

        QFile file(qEnvironmentVariable("VARNOK_TLS_TRUSTED_CERTIFICATE"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + QLatin1String(": ") + file.errorString()));
        const QByteArray der = file.readAll();
        // Before anything here touches TLS: Qt copies the system's root store once, on its first
        // use of TLS, and asks Windows again only for the issuer of a chain, never for a
        // self-signed certificate.
        const Store root = openMachineRoot();
        QVERIFY2(root, failed("CertOpenStore"));
        QVERIFY2(CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.constData()),
                                                  DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &m_trusted),
                 failed("CertAddEncodedCertificateToStore"));
        // Wine writes a system store's changes to the registry only when they are committed or
        // the store is freed, which the context kept for the clean-up holds off.
        QVERIFY2(CertControlStore(root.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr), failed("CertControlStore"));
    }

    // The prefix outlives this program: leave its root store as it was.
    void cleanupTestCase()
    {
        if (!m_trusted)
            return;
        const Store root = openMachineRoot();
        QVERIFY2(root, failed("CertOpenStore"));
        PCCERT_CONTEXT stored = CertFindCertificateInStore(root.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                           m_trusted, nullptr);
        CertFreeCertificateContext(m_trusted);
        QVERIFY2(stored, failed("CertFindCertificateInStore"));
        QVERIFY2(CertDeleteCertificateFromStore(stored), failed("CertDeleteCertificateFromStore"));
        QVERIFY2(CertControlStore(root.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr), failed("CertControlStore"));
    }

    void httpsGet_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("certificate trusted in the machine's root store") << m_trustedUrl << QNetworkReply::NoError << m_body;
        QTest::newRow("certificate trusted nowhere") << m_untrustedUrl << QNetworkReply::SslHandshakeFailedError << QByteArray();
    }

    void httpsGet()
    {
        QFETCH(QUrl, url);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QByteArray, body);
        QNetworkAccessManager manager;
        const std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        const QSignalSpy sslErrors(reply.get(), &QNetworkReply::sslErrors);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), ReplyTimeoutMs);
        QVERIFY2(reply->error() == error, qPrintable(describe(*reply, sslErrors)));
        QCOMPARE(reply->readAll(), body);
    }
};

QTEST_GUILESS_MAIN(WinTlsTest)
#include "tst_wintls.moc"
