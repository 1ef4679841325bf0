/*
 * Posts a small JSON request to a port on this machine and turns the outcome into one signal. The
 * whole exchange happens inside run() with blocking socket calls, so the thread needs no event
 * loop. Each failure is thrown as an exception and becomes the error text at the end of run(),
 * where success and failure paths meet again.
 */
#include "core/cache_refresh_worker.h"

#include "core/errors.h"
#include "core/rc_credentials.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <exception>

namespace {

// The status code of an HTTP status line ("HTTP/1.1 200 OK"), or -1.
int status_code(const QByteArray& line) {
    // "HTTP/1.1 200 OK" splits into three parts and the second gives 200; the reason phrase is not
    // needed, so two parts are enough.
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/") || parts[1].size() != 3)
        return -1;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok ? code : -1;
}

} // namespace

CacheRefreshWorker::CacheRefreshWorker(const QString& name_, int rc_port_, QObject* parent, int timeout_ms)
    : QThread(parent), name(name_), rc_port(rc_port_), timeout_ms_(timeout_ms) {}

// Destroying a QThread that still runs ends the program, and run() reads members of this object
// until it returns.
CacheRefreshWorker::~CacheRefreshWorker() { wait(); }

void CacheRefreshWorker::run() {
    bool success = false;
    QString error;
    try {
        // Read before connecting: a missing secret is made here, off the GUI thread.
        const QByteArray authorization = rc_basic_authorization();
        QTcpSocket socket;
        // The server is on this machine: a configured proxy must never see the request.
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(rc_port));
        if (!socket.waitForConnected(timeout_ms_))
            throw std::runtime_error(socket.errorString().toStdString());

        const QByteArray host = "127.0.0.1:" + QByteArray::number(rc_port);
        // The length of 2 is that of the body "{}"; change both together.
        const QByteArray request = "POST /vfs/forget HTTP/1.1\r\n"
                                   "Host: " + host + "\r\n"
                                   "Authorization: " + authorization + "\r\n"
                                   "Content-Type: application/json\r\n"
                                   "Content-Length: 2\r\n"
                                   "Connection: close\r\n"
                                   "\r\n"
                                   "{}";
        socket.write(request);
        while (socket.bytesToWrite() > 0) {
            if (!socket.waitForBytesWritten(timeout_ms_))
                throw std::runtime_error(socket.errorString().toStdString());
        }

        // Only the status line counts; a redirect is just another status.
        QByteArray answer;
        while (!answer.contains('\n')) {
            // A failed wait counts only when nothing is buffered: the answer may have arrived
            // during an earlier wait.
            if (!socket.waitForReadyRead(timeout_ms_) && socket.bytesAvailable() == 0)
                throw std::runtime_error(socket.errorString().toStdString());
            answer += socket.readAll();
            if (answer.size() > 64 * 1024)
                break;
        }
        const int code = status_code(answer.left(answer.indexOf('\n')));
        if (code < 0)
            throw std::runtime_error("Malformed HTTP answer");
        // The status is known, so the rest of the answer is dropped without waiting for it.
        socket.abort();
        if (code == 200)
            success = true;
        else
            error = QStringLiteral("vfs/forget: HTTP ") + QString::number(code);
    } catch (const std::exception& e) {
        error = error_message(e);
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    // Outside the try block, so a caught failure is reported too.
    Q_EMIT completed(name, success, error);
}
