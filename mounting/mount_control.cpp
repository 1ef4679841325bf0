#include "core/drive_letters.h"
#include "core/mount_worker.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/slot_guard.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QTimer>

namespace {

const QString general_section = QStringLiteral("general");

SettingsMap section_copy(const IniConfig& cfg, const QString& section) {
    SettingsMap values;
    for (const QString& key : cfg.options(section))
        values.insert(key, cfg.get(section, key));
    return values;
}

// A worker's object goes only once its thread has ended; the report is its thread's last
// act, but the thread may still be winding down when the report is handled.
void release_when_ended(MountWorker* worker) {
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished())
        worker->deleteLater();
}

// The attempt's report must not arrive any more; the worker ends the rclone it started when
// it sees the stop.
void ask_attempt_to_stop(Main* window, MountWorker* worker) {
    QObject::disconnect(worker, &MountWorker::finished, window, &Main::on_mount_finished);
    worker->quit();
}

// Moves the entry of `from` to `to`; one already under `to` goes to `spare` first.
template <typename Map>
void move_entry(Map& map, const QString& from, const QString& to, const QString& spare) {
    if (map.contains(to))
        map.insert(spare, map.take(to));
    if (map.contains(from))
        map.insert(to, map.take(from));
}

void move_entry(QSet<QString>& set, const QString& from, const QString& to, const QString& spare) {
    if (set.remove(to))
        set.insert(spare);
    if (set.remove(from))
        set.insert(to);
}

} // namespace

void Main::init_mount_control() {
    _reap_timer = new QTimer(this);
    _reap_timer->setInterval(100);
    connect(_reap_timer, &QTimer::timeout, this, [this] {
        guarded([this] {
            _unreaped.removeIf([](const auto& process) { return process->has_ended(); });
            if (_unreaped.isEmpty())
                _reap_timer->stop();
        });
    });
    const auto slot = [this](void (Main::*operation)()) {
        return [this, operation] { guarded([&] { (this->*operation)(); }); };
    };
    connect(action_mount_sel, &QAction::triggered, this, slot(&Main::mount_selected));
    connect(action_unmnt_sel, &QAction::triggered, this, slot(&Main::unmount_selected));
    connect(action_mount_all, &QAction::triggered, this, slot(&Main::mount_all));
    connect(action_unmnt_all, &QAction::triggered, this, slot(&Main::unmount_all));
    connect(unmount_all_tray_action, &QAction::triggered, this, slot(&Main::unmount_all));
    connect(status_timer, &QTimer::timeout, this, slot(&Main::refresh_status));
    connect(auto_refresh_timer, &QTimer::timeout, this, slot(&Main::refresh_auto_targets));
    connect(action_refresh, &QAction::triggered, this, slot(&Main::force_refresh_cache));
    QTimer::singleShot(500, this, slot(&Main::refresh_status));
}

void Main::mount_one(const QString& name) {
    if (rclone.isEmpty()) {
        dialogs().critical(this, translator().get(QStringLiteral("generic_error_title")),
                           translator().get(QStringLiteral("rclone_not_found_error")));
        return;
    }
    const TargetSection settings(cfg, name);
    if (!settings.exists())
        return;
    const QString letter_setting = settings.letter();

    // Also after the password prompt: its event loop lets timers and menu entries run, which
    // may have started this target or taken the letter meanwhile.
    const auto busy = [&] {
        if (worker_threads.contains(name))
            return true;
        // A second rclone for a target this run already mounts would orphan the first.
        const auto proc = proc_by_name.value(name);
        if (proc && !proc->has_ended())
            return true;
        const QString held = active_letters.value(name);
        return letter_setting == u"AUTO" && !held.isEmpty() && is_mounted(held);
    };
    const auto resolve_letter = [&](QString* letter) {
        if (letter_setting != u"AUTO") {
            *letter = letter_setting;
            return !is_mounted(*letter);
        }
        QSet<QString> reserved;
        for (auto it = active_letters.cbegin(); it != active_letters.cend(); ++it)
            if (it.key() != name)
                reserved.insert(it.value());
        for (const TargetPair& target : list_targets())
            if (!target.second.letter.isEmpty() && target.second.letter != u"AUTO")
                reserved.insert(target.second.letter);
        *letter = next_available_drive_letter(reserved);
        if (letter->isEmpty()) {
            dialogs().critical(
                this, translator().get(QStringLiteral("generic_error_title")),
                translator().get(QStringLiteral("no_drive_letter_available"),
                                 QStringLiteral("Kein freier Laufwerksbuchstabe verfügbar.")));
            return false;
        }
        return true;
    };

    if (busy())
        return;
    QString letter;
    if (!resolve_letter(&letter))
        return;

    MountRecord record;
    record.values = section_copy(cfg, settings.section());
    record.values.insert(target_key::name, name);
    record.values.insert(target_key::letter, letter);

    const QString type = record.value(target_key::type).toLower();
    if (type == sftp_type && record.value(target_key::key_file).trimmed().isEmpty() &&
        record.value(target_key::pass).trimmed().isEmpty()) {
        const std::optional<QString> typed = dialogs().text_prompt(
            this, translator().get(QStringLiteral("password_dialog_title")),
            translator().get(QStringLiteral("password_dialog_label"), std::nullopt,
                             // As stored: the prompt names no default user.
                             {{QStringLiteral("user"), record.values.value(target_key::user)},
                              {QStringLiteral("host"), record.values.value(target_key::host)}}),
            QLineEdit::Password);
        if (!typed || typed->isEmpty())
            return;
        // For this mount only: the record is a copy, config.ini never sees it.
        record.values.insert(target_key::pass, *typed);
        record.pass_typed = true;

        if (!settings.exists() || busy())
            return;
        if (!resolve_letter(&letter))
            return;
        record.values.insert(target_key::letter, letter);
    }

    auto* worker = new MountWorker(rclone, section_copy(cfg, general_section), record, this,
                                   mount_times.worker);
    // A child of the window, so that quitting waits for it.
    worker->setParent(this);
    connect(worker, &MountWorker::finished, this, &Main::on_mount_finished);
    active_letters.insert(name, letter);
    worker_threads.insert(name, worker);
    worker->start();
    refresh_status();
}

QString Main::letter_in_use(const QString& name) const {
    const auto held = active_letters.constFind(name);
    return held != active_letters.cend() ? *held : TargetSection(cfg, name).letter();
}

QString Main::letter_in_use(const QString& name, const QString& configured) const {
    return active_letters.value(name, configured);
}

void Main::on_mount_finished(const QString& reported_name, bool success, const QString& message,
                             const std::shared_ptr<platform::Process>& process, int rc_port) {
    Q_UNUSED(reported_name);
    guarded([&] {
        // A report of an attempt that was stopped (and perhaps replaced) meanwhile is stale.
        // The attempt is known by itself, not by the name it was started for: a rename has
        // moved its entry to the target's new name.
        auto* from = qobject_cast<MountWorker*>(sender());
        const QString name = from ? worker_threads.key(from) : QString();
        if (name.isEmpty())
            return;
        worker_threads.remove(name);
        release_when_ended(from);
        if (success) {
            proc_by_name.insert(name, process);
            rc_ports.insert(name, rc_port);
            auto_refresh_reconnect_pending.remove(name);
        } else {
            active_letters.remove(name);
            // A deleted target's attempt kept under a spare key is shown by its own name.
            dialogs().critical(
                this,
                translator().get(QStringLiteral("mount_error_title"), std::nullopt,
                                 {{QStringLiteral("name"), name.section(u'\n', 0, 0)}}),
                message);
        }
        refresh_status();
    });
}

void Main::mount_selected() {
    for (const QString& name : selected_names())
        mount_one(name);
}

void Main::mount_all() {
    for (const TargetPair& target : list_targets())
        mount_one(target.first);
}

void Main::unmount_one(const QString& name) {
    if (!cfg.has_section(target_section_name(name)))
        return;
    // A mount of an earlier run has no process here; ending its drive ends its rclone. A
    // fixed letter is never looked up by the status pass, so look for it now.
    QString cleanup_letter = active_letters.value(name);
    // Disconnect-and-quit ends the event loop before the clean-up could run.
    if (cleanup_letter.isEmpty() && !_joint_stops)
        cleanup_letter = _discover_running_mount_letter(name);

    _stop_mount_of_this_run(name);

    QTimer::singleShot(mount_times.cleanup_delay_ms, this, [this, cleanup_letter] {
        guarded([&] { _unmount_cleanup(cleanup_letter); });
    });
    QTimer::singleShot(mount_times.unmount_refresh_ms, this,
                       [this] { guarded([this] { refresh_status(); }); });
}

void Main::_unmount_cleanup(const QString& letter) {
    if (letter.isEmpty())
        return;
    // The letter may belong to a newer mount by now; cleaning up would cut it off.
    bool held = false;
    for (const QString& active : std::as_const(active_letters))
        held = held || active == letter;
    if (!held)
        platform::layer().release_drive(letter);
    QTimer::singleShot(mount_times.cleanup_refresh_ms, this,
                       [this] { guarded([this] { refresh_status(); }); });
}

void Main::unmount_selected() {
    for (const QString& name : selected_names())
        unmount_one(name);
}

void Main::unmount_all() {
    for (const TargetPair& target : list_targets())
        unmount_one(target.first);
}

void Main::_carry_mount_state(const QString& old_name, const QString& new_name) {
    if (old_name == new_name)
        return;
    // No target of config.ini has a line break in its name.
    QString spare;
    for (int n = 1; spare.isEmpty(); ++n) {
        const QString key = new_name + u'\n' + QString::number(n);
        if (!worker_threads.contains(key) && !proc_by_name.contains(key) &&
            !rc_ports.contains(key) && !active_letters.contains(key) &&
            !auto_refresh_workers.contains(key) && !auto_refresh_errors.contains(key) &&
            !auto_refresh_reconnect_pending.contains(key) &&
            !auto_refresh_reconnected.contains(key))
            spare = key;
    }
    move_entry(worker_threads, old_name, new_name, spare);
    move_entry(proc_by_name, old_name, new_name, spare);
    move_entry(rc_ports, old_name, new_name, spare);
    move_entry(active_letters, old_name, new_name, spare);
    move_entry(auto_refresh_workers, old_name, new_name, spare);
    move_entry(auto_refresh_errors, old_name, new_name, spare);
    move_entry(auto_refresh_reconnect_pending, old_name, new_name, spare);
    move_entry(auto_refresh_reconnected, old_name, new_name, spare);
    // The once-only search for an earlier run's mount was made for this target already.
    if (_discovery_checked.contains(old_name))
        _discovery_checked.insert(new_name);
    // The reconnect's second half was timed for the old name.
    if (auto_refresh_reconnect_pending.contains(new_name))
        QTimer::singleShot(mount_times.reconnect_mount_ms, this, [this, new_name] {
            guarded([&] { _finish_auto_refresh_reconnect(new_name); });
        });
}

void Main::_end_all_mounts_of_this_run() {
    const QStringList names = QStringList(worker_threads.keys()) + QStringList(proc_by_name.keys());
    for (const QString& name : names)
        _stop_mount_of_this_run(name);
}

void Main::_stop_mount_of_this_run(const QString& name) {
    const EndingMount ending{worker_threads.take(name), proc_by_name.take(name),
                             active_letters.value(name)};
    rc_ports.remove(name);
    active_letters.remove(name);
    try {
        if (ending.attempt)
            ask_attempt_to_stop(this, ending.attempt);
        // rclone unmounts its drive when asked to end.
        if (ending.process)
            ending.process->terminate();
        if (_joint_stops) {
            _joint_stops->append(ending);
            return;
        }
        if (ending.attempt) {
            ending.attempt->wait(QDeadlineTimer(mount_times.attempt_stop_wait_ms));
            // In case its thread is still busy: ended here at once, reaped later.
            if (const auto started = ending.attempt->process()) {
                started->terminate();
                _reap_when_ended(started);
            }
        }
        // One that does not end in time is killed.
        if (ending.process && !ending.process->wait_for_end(mount_times.process_end_wait_ms)) {
            ending.process->kill();
            _reap_when_ended(ending.process);
        }
    } catch (...) {
    }
    if (ending.attempt)
        release_when_ended(ending.attempt);
}

void Main::_end_joint_stops() {
    QList<EndingMount> ending = _joint_stops.value_or(QList<EndingMount>());
    _joint_stops.reset();
    QStringList letters;
    try {
        // Both waits run from now, for every stop at once.
        const QDeadlineTimer attempts(mount_times.attempt_stop_wait_ms);
        const QDeadlineTimer deadline(mount_times.process_end_wait_ms);
        for (EndingMount& stop : ending) {
            if (!stop.attempt)
                continue;
            stop.attempt->wait(attempts);
            // An attempt that never started rclone left nothing on its letter.
            if (!stop.process && stop.attempt->process()) {
                stop.process = stop.attempt->process();
                stop.process->terminate();
            }
        }
        for (const EndingMount& stop : std::as_const(ending)) {
            if (!stop.process)
                continue;
            if (!stop.process->wait_for_end(static_cast<int>(deadline.remainingTime())))
                stop.process->kill();
            if (!stop.letter.isEmpty())
                letters << stop.letter;
        }
        // An rclone that could not unmount (a program inside its drive, or killed) leaves a
        // dead mount, which only this clean-up removes: its timer would never fire.
        const QDeadlineTimer cleanup(mount_times.quit_cleanup_ms);
        platform::layer().release_drives(letters, mount_times.quit_cleanup_ms);
        for (const EndingMount& stop : std::as_const(ending))
            if (stop.process)
                stop.process->wait_for_end(static_cast<int>(cleanup.remainingTime()));
    } catch (...) {
    }
    for (const EndingMount& stop : std::as_const(ending))
        if (stop.attempt)
            release_when_ended(stop.attempt);
}

void Main::_reap_when_ended(const std::shared_ptr<platform::Process>& process) {
    if (process->has_ended())
        return;
    _unreaped << process;
    _reap_timer->start();
}
