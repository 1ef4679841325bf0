#include "core/mount_worker.h"

#include "core/drive_letters.h"
#include "core/errors.h"
#include "core/rc_client.h"
#include "core/rc_credentials.h"
#include "core/rclone_args.h"
#include "core/rclone_secrets.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <chrono>
#include <exception>

namespace {

// After SIGTERM rclone unmounts and ends within milliseconds; one that does not is killed so
// that no stray mount process is left behind an attempt that reported failure.
constexpr int kTerminateGraceMs = 1000;
// The remote-control server is local and answers at once; this only bounds a hung rclone.
constexpr int kRcRequestMs = 2000;

QString drive_missing_text(const QString& letter) {
    return QStringLiteral("Drive ") + letter + QStringLiteral(" did not appear.");
}

// rclone -vv logs everything as "2026/12/26 16:11:40 LEVEL : text"; its reason for ending is
// the last logged line that is no chatter ("Failed to create file system ...", "Fatal error:
// ..."). Output without log lines (a usage text, another program) gives its last line.
QString last_error_line(const QByteArray& output) {
    static const QRegularExpression log_line(
        QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)$"));
    static const QRegularExpression chatter(QStringLiteral("^(DEBUG|INFO|NOTICE)\\s*:"));
    QString last_logged;
    QString last_any;
    for (const QString& raw : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        last_any = line;
        const QRegularExpressionMatch logged = log_line.match(line);
        if (logged.hasMatch() && !chatter.match(logged.captured(1)).hasMatch())
            last_logged = logged.captured(1).trimmed();
    }
    return last_logged.isEmpty() ? last_any : last_logged;
}

// What the attempt's rclone wrote to standard error; a file that cannot be read says nothing.
QByteArray read_stderr_file(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // The reason comes last; a long debug log before it is of no use here.
    constexpr qint64 tail_bytes = 64 * 1024;
    if (file.size() > tail_bytes)
        file.seek(file.size() - tail_bytes);
    return file.readAll();
}

// Every form of a password the attempt handled: the record's value as typed or stored, its
// plain text, and whatever went into rclone's environment (the obscured form, credentials).
QStringList attempt_secrets(const MountRecord& target, const RcloneCommand& cmd) {
    QStringList secrets = password_forms(target.value(target_key::pass), target.pass_typed);
    // The user name of the remote control is no secret; masking it would hide ordinary words.
    for (auto it = cmd.env.cbegin(); it != cmd.env.cend(); ++it)
        if (it.key().endsWith(QLatin1String("_PASS")))
            secrets << it.value();
    return secrets;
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

MountWorker::MountWorker(const QString& rclone_path, const SettingsMap& gen_cfg,
                         const MountRecord& target_cfg, QObject* main_window_,
                         const MountWaits& waits)
    : rclone(rclone_path), gen(gen_cfg), target(target_cfg), main_window(main_window_),
      waits_(waits) {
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
    const std::shared_ptr<platform::Process> proc = process();
    QElapsedTimer clock;
    clock.start();
    while (static_cast<double>(clock.elapsed()) / 1000.0 < timeout_s) {
        if (is_mounted(letter))
            return true;
        // A rclone that has ended cannot bring the drive any more.
        if (proc && proc->has_ended())
            return false;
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
    const QString name = target.value(target_key::name);
    const QString letter = target.value(target_key::letter);
    std::shared_ptr<platform::Process> proc;
    int port = 0;
    QString stderr_path;
    QStringList secrets;
    try {
        port = get_free_port();
        RcloneCommand cmd = build_rclone_args(rclone, gen, target, port);
        // Only the environment: every local user can read the command line.
        cmd.env.insert(rc_credentials_env());
        secrets = attempt_secrets(target, cmd);
        stderr_path = rclone_stderr_file(letter);
        platform::Layer& system = platform::layer();
        if (!system.prepare_mount_point(letter))
            throw AppError(QStringLiteral("OSError"),
                           QStringLiteral("Drive ") + letter +
                               QStringLiteral(" cannot be used for a mount."));
        // Obscuring a typed password takes a run of rclone; a stop asked for meanwhile must
        // start nothing that could outlive the program.
        if (stop_) {
            Q_EMIT finished(name, false, drive_missing_text(letter), nullptr, 0);
            return;
        }
        QString error;
        // The mount point "X:" of the command line is relative: on a system without drive
        // letters it names the drive's folder inside the drive folder.
        proc = system.start_process(cmd.args.value(0), cmd.args.mid(1), system.drive_folder(),
                                    cmd.env, &error, stderr_path);
        if (!proc)
            throw AppError(QStringLiteral("OSError"), error);
        std::lock_guard guard(process_lock_);
        process_ = proc;
    } catch (const std::exception& e) {
        Q_EMIT finished(name, false, error_message(e), nullptr, 0);
        return;
    } catch (...) {
        Q_EMIT finished(name, false, QStringLiteral("Unknown error"), nullptr, 0);
        return;
    }

    // rclone's own reason, once it has ended with an error; nothing while it runs.
    const auto ended_with_error = [&]() -> std::optional<QString> {
        const std::optional<int> code = proc->exit_code();
        if (!code || *code == 0)
            return std::nullopt;
        const QString line = last_error_line(read_stderr_file(stderr_path));
        if (line.isEmpty())
            return QStringLiteral("Unknown rclone error");
        return mask_rclone_output(line, secrets);
    };
    // Once rclone is started, every report leaves its log without a secret.
    const auto report_failure = [&](const QString& reason) {
        mask_log_file(stderr_path, secrets);
        Q_EMIT finished(name, false, reason, nullptr, 0);
    };
    try {
        if (!stop_requested_within(waits_.early_failure_s)) {
            if (const auto reason = ended_with_error()) {
                report_failure(*reason);
                return;
            }
            if (wait_for_mount(letter, waits_.drive_limit_s)) {
                // -vv stays for the start, where a failure's reason is read; from here on it
                // would log every file access.
                rc_log_notices_only(port, kRcRequestMs);
                mask_log_file(stderr_path, secrets);
                Q_EMIT finished(name, true, QString(), proc, port);
                return;
            }
            if (const auto reason = ended_with_error()) {
                report_failure(*reason);
                return;
            }
        }
    } catch (...) {
        // Falls through to the failure report below: the drive counts as not there.
    }
    end_process(proc);
    report_failure(drive_missing_text(letter));
}
