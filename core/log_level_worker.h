#pragma once
#include <QThread>

// Asks the rclone of a running mount, through its remote-control server, to log notices and
// errors only (rc_log_notices_only), on a thread of its own; the outcome is not reported.
class LogLevelWorker : public QThread {
    Q_OBJECT
public:
    // `timeout_ms` limits the connection and each wait for data from the server.
    explicit LogLevelWorker(int rc_port, QObject* parent = nullptr, int timeout_ms = 5000);
    // Waits for a running request; it is bounded by the time limits.
    ~LogLevelWorker() override;

    const int rc_port;

protected:
    void run() override;

private:
    const int timeout_ms_;
};
