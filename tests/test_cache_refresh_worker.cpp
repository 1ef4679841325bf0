/*
 * Runs a CacheRefreshWorker against small HTTP servers on the loopback address and checks its
 * single report, its timing and the bytes it sends. run_worker starts the worker as a thread of
 * its own and keeps the test thread's event loop turning, and that same loop lets LoopbackServer
 * accept and answer. What the worker reported comes back in an Outcome, which the test functions
 * compare with the expected result, error text and duration. initTestCase has to run first, since
 * it points the settings folder at a temporary one.
 */
#include "core/cache_refresh_worker.h"

#include "support/app_folders.h"
#include "support/wait_limits.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A loopback HTTP server that answers every request with `answer` once the request is whole
// (an empty `answer` never answers; `close_at_once` drops the connection unanswered).
class LoopbackServer : public QObject {
public:
    explicit LoopbackServer(QByteArray answer_, bool close_at_once_ = false)
        : answer(std::move(answer_)), close_at_once(close_at_once_) {
        // Port 0 lets the system pick a free port, which port() reports afterwards, so no fixed
        // number can clash with another program.
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                if (close_at_once) {
                    s->abort();
                    continue;
                }
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    received += s->readAll();
                    // The bytes may come in several pieces, so they are gathered until the blank
                    // line and the two bytes of the body are there. With the blank line found at
                    // offset 200, nothing is answered below 206 bytes.
                    const qsizetype end = received.indexOf("\r\n\r\n");
                    if (end < 0 || received.size() < end + 4 + 2 || answer.isEmpty())
                        return;
                    s->write(answer);
                    // disconnectFromHost sends what still waits in the write buffer before it
                    // closes, so even a cut-off answer arrives in full; abort() would discard it.
                    s->disconnectFromHost();
                });
            }
        });
    }
    int port() const { return server.serverPort(); }

    QTcpServer server;
    QByteArray answer;
    bool close_at_once;
    // One buffer serves all connections, so a second request would be appended and show up when
    // the whole text is compared.
    QByteArray received;
    int connections = 0;
};

struct Outcome {
    QList<QList<QVariant>> reports;
    bool thread_ended = false;
    bool completed_before_thread_end = false;
    qint64 elapsed_ms = 0;
};

Outcome run_worker(int port, int timeout_ms = 15000) {
    Outcome out;
    // Lives on the test thread and is the context of both connections, so the lambdas run here and
    // need no lock for the locals they change.
    QObject receiver;
    CacheRefreshWorker worker(QStringLiteral("web"), port, nullptr, timeout_ms);
    bool thread_ended = false;
    QObject::connect(&worker, &CacheRefreshWorker::completed, &receiver,
                     [&](const QString& name, bool success, const QString& error) {
                         out.reports.append({name, success, error});
                         // Queued signals are delivered in the order they were emitted, so a flag
                         // that is still false here means the report was sent before the thread
                         // finished.
                         out.completed_before_thread_end = !thread_ended;
                     });
    QObject::connect(&worker, &QThread::finished, &receiver, [&] { thread_ended = true; });
    QElapsedTimer clock;
    clock.start();
    worker.start();
    // Both signals arrive queued on this thread.
    out.thread_ended = QTest::qWaitFor([&] { return thread_ended; }, scaled_ms(30000));
    // Taken before the extra wait below, so that span does not count toward the measured time.
    out.elapsed_ms = clock.elapsed();
    // A second report would arrive queued within this span.
    QTest::qWait(scaled_ms(50));
    return out;
}

} // namespace

class TestCacheRefreshWorker : public QObject {
    Q_OBJECT
    // The application-data folder that the remote-control secret is made in.
    QTemporaryDir config_home;
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(config_home.isValid());
        // Done before a worker is created, so the secret is made under the temporary folder and
        // not in the user's own settings.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
    }
    void outcome_of_one_request_data();
    void outcome_of_one_request();
    void sends_exactly_the_forget_request();
    void nothing_listening_fails_at_once();
    void silent_server_fails_after_the_time_limit();
};

void TestCacheRefreshWorker::outcome_of_one_request_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("close_at_once");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("error");

    QTest::newRow("200 is success") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}") << false << true
                                    << QString();
    // With HTTP/1.0 and no Content-Length, the status code has to decide by itself.
    QTest::newRow("200 from an HTTP/1.0 server")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << false << true << QString();
    QTest::newRow("500 is a failure with the code")
        << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n") << false << false
        << QStringLiteral("vfs/forget: HTTP 500");
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n") << false << false
                         << QStringLiteral("vfs/forget: HTTP 404");
    QTest::newRow("201 is not 200") << QByteArray("HTTP/1.1 201 Created\r\n\r\n") << false << false
                                    << QStringLiteral("vfs/forget: HTTP 201");
    // Eleven bytes and then the end of the connection: the digits 20 must not be taken for a
    // status.
    QTest::newRow("half a status line, then closed")
        << QByteArray("HTTP/1.1 20") << false << false << QStringLiteral("The remote host closed the connection");
    QTest::newRow("connection dropped unanswered")
        << QByteArray() << true << false << QStringLiteral("The remote host closed the connection");
    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << false << false
                              << QStringLiteral("Malformed HTTP answer");
}

void TestCacheRefreshWorker::outcome_of_one_request() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, close_at_once);
    QFETCH(bool, success);
    QFETCH(QString, error);

    LoopbackServer server(answer, close_at_once);
    QVERIFY(server.server.isListening());
    const Outcome out = run_worker(server.port());
    QVERIFY(out.thread_ended);
    QCOMPARE(out.reports.size(), 1);
    QVERIFY(out.completed_before_thread_end);
    QCOMPARE(out.reports[0][0].toString(), QStringLiteral("web"));
    QCOMPARE(out.reports[0][1].toBool(), success);
    QCOMPARE(out.reports[0][2].toString(), error);
}

void TestCacheRefreshWorker::sends_exactly_the_forget_request() {
    // A redirect is a failure like any other status: the worker never goes to the new place.
    LoopbackServer elsewhere("HTTP/1.1 200 OK\r\n\r\n");
    LoopbackServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                          QByteArray::number(elsewhere.port()) + "/vfs/forget\r\nContent-Length: 0\r\n\r\n");
    const Outcome out = run_worker(server.port());
    QVERIFY(out.thread_ended);
    QCOMPARE(out.reports.size(), 1);
    QCOMPARE(out.reports[0][2].toString(), QStringLiteral("vfs/forget: HTTP 302"));
    QCOMPARE(server.connections, 1);
    QCOMPARE(elsewhere.connections, 0);

    const QByteArray port = QByteArray::number(server.port());
    // The expected header is built from the secret on disk, so the file and the request must
    // agree; trimmed() drops a line end if there is one.
    const QByteArray secret = AppFolders::read_file(config_home.filePath(QStringLiteral("Dunmere/rc_secret"))).trimmed();
    QVERIFY(!secret.isEmpty());
    // Qt reports the rights of the owner and of the current user separately, so mode 0600 shows up
    // as both pairs.
    QCOMPARE(QFileInfo(config_home.filePath(QStringLiteral("Dunmere/rc_secret"))).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The whole text is compared, so the order and spelling of the headers count too.
    // Content-Length is 2 for the body {}.
    QCOMPARE(server.received, QByteArray("POST /vfs/forget HTTP/1.1\r\n"
                                         "Host: 127.0.0.1:" + port + "\r\n"
                                         "Authorization: Basic " + ("velmora:" + secret).toBase64() + "\r\n"
                                         "Content-Type: application/json\r\n"
                                         "Content-Length: 2\r\n"
                                         "Connection: close\r\n"
                                         "\r\n"
                                         "{}"));
}

void TestCacheRefreshWorker::nothing_listening_fails_at_once() {
    int port = 0;
    {
        // The probe is given a free port and closes at the end of the block, which leaves a number
        // that nobody listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
        port = probe.serverPort();
    }
    const Outcome out = run_worker(port);
    QVERIFY(out.thread_ended);
    QCOMPARE(out.reports.size(), 1);
    QCOMPARE(out.reports[0][1].toBool(), false);
    QCOMPARE(out.reports[0][2].toString(), QStringLiteral("Connection refused"));
    // Well under the default limit of 15000 ms, so the failure came from the refusal and not from
    // running out of time.
    QVERIFY2(out.elapsed_ms < 3000, qPrintable(QString::number(out.elapsed_ms)));
}

void TestCacheRefreshWorker::silent_server_fails_after_the_time_limit() {
    LoopbackServer server({});
    const Outcome out = run_worker(server.port(), 400);
    QVERIFY(out.thread_ended);
    QCOMPARE(out.reports.size(), 1);
    QCOMPARE(out.reports[0][1].toBool(), false);
    QCOMPARE(out.reports[0][2].toString(), QStringLiteral("Network operation timed out"));
    // The lower bound shows that the worker used its full 400 ms; the upper one leaves room for a
    // slow machine.
    QVERIFY2(out.elapsed_ms >= 400 && out.elapsed_ms < 5000, qPrintable(QString::number(out.elapsed_ms)));
    QCOMPARE(server.connections, 1);
}

QTEST_GUILESS_MAIN(TestCacheRefreshWorker)
#include "test_cache_refresh_worker.moc"
