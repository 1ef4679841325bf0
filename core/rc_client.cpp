#include "core/rc_client.h"

#include "core/rc_credentials.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <stdexcept>

namespace {

// The status code of an HTTP status line ("HTTP/1.1 200 OK"), or -1.
int status_code(const QByteArray& line) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/") || parts[1].size() != 3)
        return -1;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok ? code : -1;
}

} // namespace

int rc_post(int port, const QByteArray& command, const QByteArray& json, int timeout_ms) {
    // Read before connecting: a missing secret is made here, on the caller's worker thread.
    const QByteArray authorization = rc_basic_authorization();
    QTcpSocket socket;
    // The server is on this machine: a configured proxy must never see the request.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    if (!socket.waitForConnected(timeout_ms))
        throw std::runtime_error(socket.errorString().toStdString());

    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const QByteArray request = "POST /" + command + " HTTP/1.1\r\n"
                               "Host: " + host + "\r\n"
                               "Authorization: " + authorization + "\r\n"
                               "Content-Type: application/json\r\n"
                               "Content-Length: " + QByteArray::number(json.size()) + "\r\n"
                               "Connection: close\r\n"
                               "\r\n" + json;
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeout_ms))
            throw std::runtime_error(socket.errorString().toStdString());
    }

    // Only the status line counts; a redirect is just another status.
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeout_ms) && socket.bytesAvailable() == 0)
            throw std::runtime_error(socket.errorString().toStdString());
        answer += socket.readAll();
        if (answer.size() > 64 * 1024)
            break;
    }
    const int code = status_code(answer.left(answer.indexOf('\n')));
    if (code < 0)
        throw std::runtime_error("Malformed HTTP answer");
    socket.abort();
    return code;
}

bool rc_log_notices_only(int port, int timeout_ms) {
    try {
        return rc_post(port, "options/set", R"({"main":{"LogLevel":"NOTICE"}})", timeout_ms) == 200;
    } catch (...) {
        return false;
    }
}
