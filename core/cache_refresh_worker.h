#pragma once
#include <QString>
#include <QThread>

// Sends one cache-forget request to the remote-control server of a running mount on
// 127.0.0.1, with the remote-control credentials as HTTP Basic authentication, and reports
// the outcome once through `completed`, on a thread of its own.
class CacheRefreshWorker : public QThread {
    Q_OBJECT
public:
    // `timeout_ms` limits the connection and each wait for data from the server.
    CacheRefreshWorker(const QString& name, int rc_port, QObject* parent = nullptr, int timeout_ms = 15000);
    // Waits for a running request; it is bounded by the time limits.
    ~CacheRefreshWorker() override;

    const QString name;
    const int rc_port;

Q_SIGNALS:
    // Emitted once per run, before the thread's own finished().
    void completed(QString name, bool success, QString error);

protected:
    void run() override;

private:
    const int timeout_ms_;
};
