#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for network tests. It records every request byte for
// byte and answers each path with a configured status, body and delay, or holds the request
// without ever answering. Each connection carries one request and is closed after the answer.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

struct RecordedRequest {
    QByteArray raw; // head and body exactly as received
    QByteArray method;
    QByteArray target; // path with query, as sent
    QByteArray path; // target without its query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return {};
    }
};

struct CannedResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    int delayMs = 0;
    bool hold = false; // never answer; the connection stays open until the client goes
};

class LocalHttpServer
{
public:
    // Port 0 picks a free port; a fixed one lets a later server stand in for an earlier one.
    explicit LocalHttpServer(quint16 port = 0)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_listening = m_server.listen(QHostAddress::LocalHost, port);
    }
    ~LocalHttpServer()
    {
        // Sockets still open would report their end to a half-destroyed server.
        const QList<QTcpSocket *> sockets = m_server.findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            socket->disconnect();
            delete socket;
        }
    }
    Q_DISABLE_COPY(LocalHttpServer)

    bool isListening() const { return m_listening; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // Paths without a response of their own get the fallback, by default 404.
    void setResponse(const QByteArray &path, const CannedResponse &response) { m_responses.insert(path, response); }
    void setFallbackResponse(const CannedResponse &response) { m_fallback = response; }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const
    {
        QList<RecordedRequest> matching;
        for (const RecordedRequest &request : m_requests) {
            if (request.path == path)
                matching << request;
        }
        return matching;
    }
    // Requests whose client closed the connection before it was answered.
    int abandonedCount() const { return m_abandoned; }

private:
    static constexpr int kMaxRequestBytes = 4 * 1024 * 1024;

    struct Connection {
        QByteArray received;
        bool complete = false;
        bool answered = false;
    };

    void accept(QTcpSocket *socket)
    {
        const auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [=] {
            connection->received.append(socket->readAll());
            if (connection->complete)
                return;
            if (connection->received.size() > kMaxRequestBytes) {
                socket->abort();
                return;
            }
            const std::optional<RecordedRequest> request = parse(connection->received);
            if (!request)
                return;
            connection->complete = true;
            m_requests << *request;
            const CannedResponse response = m_responses.value(request->path, m_fallback);
            if (response.hold)
                return;
            QTimer::singleShot(response.delayMs, socket, [=] {
                connection->answered = true;
                socket->write(serialise(response));
                socket->disconnectFromHost();
            });
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [=] {
            if (connection->complete && !connection->answered)
                ++m_abandoned;
            socket->deleteLater();
        });
    }

    static std::optional<RecordedRequest> parse(const QByteArray &data)
    {
        const int headEnd = data.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        RecordedRequest request;
        const QList<QByteArray> lines = data.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
        qsizetype contentLength = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                contentLength = value.toLongLong();
        }
        const qsizetype total = headEnd + 4 + contentLength;
        if (data.size() < total)
            return std::nullopt;
        request.raw = data.left(int(total));
        request.body = data.mid(headEnd + 4, int(contentLength));
        return request;
    }

    static QByteArray serialise(const CannedResponse &response)
    {
        QByteArray reason = "Status";
        if (response.status == 200)
            reason = "OK";
        else if (response.status == 404)
            reason = "Not Found";
        else if (response.status == 500)
            reason = "Internal Server Error";
        return "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason + "\r\nContent-Type: " + response.contentType
               + "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body;
    }

    QTcpServer m_server;
    bool m_listening = false;
    QHash<QByteArray, CannedResponse> m_responses;
    CannedResponse m_fallback{404, "not found", "text/plain", 0, false};
    QList<RecordedRequest> m_requests;
    int m_abandoned = 0;
};
