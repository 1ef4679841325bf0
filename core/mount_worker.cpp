#include "core/mount_worker.h"

#include "core/drive_letters.h"
#include "core/errors.h"
#include "core/rc_credentials.h"
#include "core/rclone_args.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <chrono>
#include <exception>

namespace {

// After SIGTERM rclone unmounts and ends within milliseconds; one that does not is killed so
// that no stray mount process is left behind an attempt that reported failure.
constexpr int kTerminateGraceMs = 1000;

QString drive_missing_text(const QString& letter) {
    return QStringLiteral("Drive ") + letter + QStringLiteral(" did not appear.");
}

} // namespace

int get_free_port() {
    QTcpSocket socket;
    // No address sharing: the system hands out a port no one is bound to.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0, QAbstractSocket::DontShareAddress))
        throw AppError(QStringLiteral("OSError"), socket.errorString());
    const int port = socket.localPort();
    socket.close();
    return port;
}

MountWorker::MountWorker(const QString& rclone_path, const SettingsMap& gen_cfg, const MountRecord& target_cfg,
                         QObject* main_window_, const MountWaits& waits)
    : rclone(rclone_path), gen(gen_cfg), target(target_cfg), main_window(main_window_), waits_(waits) {
    qRegisterMetaType<std::shared_ptr<platform::Process>>();
}

MountWorker::~MountWorker() {
    quit();
    wait();
}

void MountWorker::quit() {
    {
        std::lock_guard guard(stop_lock_);
        stop_ = true;
    }
    stop_signal_.notify_all();
}

std::shared_ptr<platform::Process> MountWorker::process() const {
    std::lock_guard guard(process_lock_);
    return process_;
}

bool MountWorker::stop_requested_within(double seconds) {
    std::unique_lock guard(stop_lock_);
    const auto span = std::chrono::duration<double>(qMax(0.0, seconds));
    return stop_signal_.wait_for(guard, span, [this] { return stop_.load(); });
}

bool MountWorker::wait_for_mount(const QString& letter, double timeout_s) {
    QElapsedTimer clock;
    clock.start();
    while (static_cast<double>(clock.elapsed()) / 1000.0 < timeout_s) {
        if (is_mounted(letter))
            return true;
        if (stop_requested_within(waits_.poll_s))
            return false;
    }
    return false;
}

void MountWorker::end_process(const std::shared_ptr<platform::Process>& proc) {
    {
        std::lock_guard guard(process_lock_);
        if (!proc || !proc->terminate())
            return;
    }
    if (!proc->wait_for_end(kTerminateGraceMs)) {
        proc->kill();
        proc->wait_for_end(kTerminateGraceMs);
    }
}

void MountWorker::run() {
    const QString name = target.values.value(QStringLiteral("name"));
    const QString letter = target.values.value(QStringLiteral("letter"));
    std::shared_ptr<platform::Process> proc;
    int port = 0;
    try {
        port = get_free_port();
        RcloneCommand cmd = build_rclone_args(rclone, gen, target, port);
        // Only the environment: every local user can read the command line.
        cmd.env.insert(rc_credentials_env());
        platform::Layer& system = platform::layer();
        if (!system.prepare_mount_point(letter))
            throw AppError(QStringLiteral("OSError"),
                           QStringLiteral("Drive ") + letter + QStringLiteral(" cannot be used for a mount."));
        QString error;
        // The mount point "X:" of the command line is relative: on a system without drive
        // letters it names the drive's folder inside the drive folder.
        proc = system.start_process(cmd.args.value(0), cmd.args.mid(1), system.drive_folder(), cmd.env, &error);
        if (!proc)
            throw AppError(QStringLiteral("OSError"), error);
        std::lock_guard guard(process_lock_);
        process_ = proc;
    } catch (const AppError& e) {
        Q_EMIT finished(name, false, e.message(), nullptr, 0);
        return;
    } catch (const std::exception& e) {
        Q_EMIT finished(name, false, QString::fromUtf8(e.what()), nullptr, 0);
        return;
    } catch (...) {
        Q_EMIT finished(name, false, QStringLiteral("Unknown error"), nullptr, 0);
        return;
    }

    try {
        if (!stop_requested_within(waits_.early_failure_s)) {
            const std::optional<int> code = proc->exit_code();
            if (code && *code != 0) {
                Q_EMIT finished(name, false, QStringLiteral("Unknown rclone error"), nullptr, 0);
                return;
            }
            if (wait_for_mount(letter, waits_.drive_limit_s)) {
                Q_EMIT finished(name, true, QString(), proc, port);
                return;
            }
        }
    } catch (...) {
        // Falls through to the failure report below: the drive counts as not there.
    }
    end_process(proc);
    Q_EMIT finished(name, false, drive_missing_text(letter), nullptr, 0);
}
