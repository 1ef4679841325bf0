#include "core/log_level_worker.h"
#include "core/rclone_args.h"
#include "mounting/running_mounts.h"
#include "window/main_window.h"

#include <exception>
#include <utility>

TargetContext Main::_target_context(const QString& name) const {
    TargetContext context;
    context.target_names = target_names(cfg);
    const TargetSection section(cfg, name);
    if (!section.exists())
        return context;
    try {
        MountRecord record;
        for (const QString& key : {target_key::type, target_key::path, target_key::remote_name,
                                   target_key::host, target_key::user, target_key::port})
            if (const std::optional<QString> value = section.stored(key))
                record.values.insert(key, *value);
        // Both or neither: a remote without its server would match any server's mount.
        QStringList server = mount_server_args(record);
        context.remote = mount_remote(record);
        context.server = std::move(server);
    } catch (const std::exception&) {
        // A value that cannot be read: the target has no remote to look for.
    }
    return context;
}

QString Main::_discover_running_mount_letter(const QString& name) {
    return running_mount_letter(running_rclone_lines(mount_times.letter_discovery_ms), name,
                                _target_context(name));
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
    const int port = running_rc_port(running_rclone_lines(mount_times.port_discovery_ms), name,
                                     _target_context(name));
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
