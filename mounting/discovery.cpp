#include "core/log_level_worker.h"
#include "mounting/running_mounts.h"
#include "window/main_window.h"

QString Main::_discover_running_mount_letter(const QString& name) {
    return running_mount_letter(running_rclone_lines(mount_times.letter_discovery_ms), name);
}

bool Main::holds_letter(const QString& name, const QString& letter) {
    if (letter.isEmpty())
        return false;
    const auto held = active_letters.constFind(name);
    if (held != active_letters.cend())
        return *held == letter;
    return _discover_running_mount_letter(name) == letter;
}

int Main::_discover_running_rc_port(const QString& name) {
    if (!cfg.has_section(target_section_name(name)))
        return 0;
    const int port = running_rc_port(running_rclone_lines(mount_times.port_discovery_ms), name);
    if (port > 0) {
        rc_ports.insert(name, port);
        _mask_mount_logs();
        // A mount of an earlier run may still log every file access.
        auto* worker = new LogLevelWorker(port, this);
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
    }
    return port;
}
