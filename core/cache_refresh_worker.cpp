#include "core/cache_refresh_worker.h"

#include "core/errors.h"
#include "core/rc_client.h"

#include <exception>

CacheRefreshWorker::CacheRefreshWorker(const QString& name_, int rc_port_, QObject* parent, int timeout_ms)
    : QThread(parent), name(name_), rc_port(rc_port_), timeout_ms_(timeout_ms) {}

// Destroying a QThread that still runs ends the program, and run() reads members of this object
// until it returns.
CacheRefreshWorker::~CacheRefreshWorker() { wait(); }

void CacheRefreshWorker::run() {
    bool success = false;
    QString error;
    try {
        const int code = rc_post(rc_port, "vfs/forget", "{}", timeout_ms_);
        if (code == 200)
            success = true;
        else
            error = QStringLiteral("vfs/forget: HTTP ") + QString::number(code);
    } catch (const std::exception& e) {
        error = error_message(e);
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    Q_EMIT completed(name, success, error);
}
