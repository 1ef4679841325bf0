#include "core/app_paths.h"
#include "core/cache_refresh_worker.h"
#include "core/drive_letters.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "window/main_window.h"
#include "window/slot_guard.h"

#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int notice_ms = 4000;
constexpr int failure_notice_ms = 6000;

} // namespace

void Main::set_auto_refresh(const QString& name, bool enabled) {
    const QString section = target_section_name(name);
    if (!cfg.has_section(section))
        return;
    cfg.set(section, target_key::auto_refresh,
            enabled ? QStringLiteral("true") : QStringLiteral("false"));
    // A failed save ends here: the setting stays in memory for the timer, no refresh now.
    save_config();
    if (enabled)
        refresh_one_target(name);
}

void Main::refresh_auto_targets() {
    for (const TargetPair& target : list_targets())
        if (target.second.auto_refresh)
            refresh_one_target(target.first);
}

void Main::refresh_one_target(const QString& name) {
    if (auto_refresh_workers.contains(name) || worker_threads.contains(name))
        return;
    int port = rc_ports.value(name, 0);
    if (port == 0)
        port = _discover_running_rc_port(name);
    if (port == 0) {
        _reconnect_for_auto_refresh_if_needed(name);
        return;
    }

    auto* worker = new CacheRefreshWorker(name, port, this, mount_times.cache_refresh_timeout_ms);
    auto_refresh_workers.insert(name, worker);
    // The target the worker is registered for now: a rename moves the entry, while the worker
    // keeps the name it was started with.
    const auto target_now = [this, worker, name] { return auto_refresh_workers.key(worker, name); };
    connect(worker, &CacheRefreshWorker::completed, this,
            [this, target_now](const QString&, bool success, const QString& error) {
                on_auto_refresh_completed(target_now(), success, error);
            });
    // Queued to this thread: the worker is released only once its thread has ended.
    connect(worker, &QThread::finished, this, [this, worker, target_now] {
        guarded([&] { _cleanup_auto_refresh_worker(target_now(), worker); });
    });
    worker->start();
}

void Main::_reconnect_for_auto_refresh_if_needed(const QString& name) {
    // Once per target and run: a mount that the reconnect cannot replace would otherwise be
    // unmounted and mounted again on every tick.
    if (auto_refresh_reconnect_pending.contains(name) || auto_refresh_reconnected.contains(name))
        return;
    const TargetSection target(cfg, name);
    // force_refresh_cache calls refresh_one_target whatever the setting, but only a target that
    // asks for auto-refresh may be unmounted here.
    if (!target.exists() || !target.auto_refresh())
        return;
    const QString letter = letter_in_use(name);
    // Tested before the sets below are filled, so a target that is not mounted now keeps its one
    // attempt for later.
    if (letter.isEmpty() || letter == u"AUTO" || !is_mounted(letter))
        return;

    // The pending mark ends with the delayed mount; the other one stays and is what limits the
    // target to a single attempt.
    auto_refresh_reconnect_pending.insert(name);
    auto_refresh_reconnected.insert(name);
    statusBar()->showMessage(
        translator().get(
            QStringLiteral("auto_refresh_reconnecting"),
            QStringLiteral("{name} wird einmalig neu verbunden, um Auto-Refresh zu aktivieren."),
            {{QStringLiteral("name"), name}}),
        failure_notice_ms);
    unmount_one(name);
    // The wait does not block the window's thread, and with `this` as context the call is dropped
    // if the window is destroyed first.
    QTimer::singleShot(mount_times.reconnect_mount_ms, this,
                       [this, name] { guarded([&] { _finish_auto_refresh_reconnect(name); }); });
}

void Main::_finish_auto_refresh_reconnect(const QString& name) {
    // Removed first, because auto_refresh() throws on a word that is no boolean and the mark would
    // then stay set.
    auto_refresh_reconnect_pending.remove(name);
    const TargetSection target(cfg, name);
    if (target.exists() && target.auto_refresh())
        mount_one(name);
}

void Main::_cleanup_auto_refresh_worker(const QString& name, CacheRefreshWorker* worker) {
    const auto it = auto_refresh_workers.find(name);
    // The entry may already belong to a newer worker of the same target; erasing that one would
    // let a second worker start beside it.
    if (it != auto_refresh_workers.end() && it.value() == worker)
        auto_refresh_workers.erase(it);
    // `finished` comes from the thread's last steps; the destructor waits out the rest.
    worker->deleteLater();
}

void Main::on_auto_refresh_completed(const QString& name, bool success, const QString& error) {
    guarded([&] {
        if (success) {
            _notify_explorer_refresh(name);
            // remove() returns how many entries it dropped, so the recovery message appears only
            // after a recorded failure, not on each success.
            if (auto_refresh_errors.remove(name) > 0)
                statusBar()->showMessage(
                    translator().get(QStringLiteral("auto_refresh_recovered"),
                                     QStringLiteral("Auto-Refresh für {name} funktioniert wieder."),
                                     {{QStringLiteral("name"), name}}),
                    notice_ms);
            return;
        }
        // An unchanged error is shown once: "timeout", "timeout", "refused" gives two messages. A
        // success in between forgets the error, so the same one is then shown again.
        const auto known = auto_refresh_errors.constFind(name);
        if (known != auto_refresh_errors.cend() && known.value() == error)
            return;
        auto_refresh_errors.insert(name, error);
        statusBar()->showMessage(
            translator().get(QStringLiteral("auto_refresh_failed"),
                             QStringLiteral("Auto-Refresh für {name} fehlgeschlagen: {error}"),
                             {{QStringLiteral("name"), name}, {QStringLiteral("error"), error}}),
            failure_notice_ms);
    });
}
