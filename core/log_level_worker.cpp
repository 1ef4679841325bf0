#include "core/log_level_worker.h"

#include "core/rc_client.h"

LogLevelWorker::LogLevelWorker(int rc_port_, QObject* parent, int timeout_ms)
    : QThread(parent), rc_port(rc_port_), timeout_ms_(timeout_ms) {}

LogLevelWorker::~LogLevelWorker() {
    wait();
}

void LogLevelWorker::run() {
    rc_log_notices_only(rc_port, timeout_ms_);
}
