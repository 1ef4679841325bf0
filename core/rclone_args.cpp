#include "core/rclone_args.h"

#include "core/drive_letters.h"
#include "core/errors.h"
#include "core/rclone_remote.h"

namespace {

// Only an absent key throws; one that is present but empty passes. The reference points into
// `values`, which must outlive it.
const QString& required(const SettingsMap& values, const QString& key) {
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        throw AppError(QStringLiteral("KeyError"), QLatin1Char('\'') + key + QLatin1Char('\''));
    return *it;
}

// The fallback stands in for an absent key only: a key stored with an empty value yields that
// empty value.
QString value_or(const SettingsMap& values, const QString& key, const QString& fallback) {
    return values.value(key, fallback);
}

QString mount_point(const QString& letter) {
    return without_trailing_separators(letter).toUpper();
}

} // namespace

QString mount_remote(const MountRecord& target) {
    QString remote_path = target.value(target_key::path).trimmed();
    if (remote_path.isEmpty())
        remote_path = QStringLiteral("/");
    const QString type = target.value(target_key::type).toLower();
    if (type == sftp_type) {
        if (!remote_path.startsWith(QLatin1Char('/')))
            remote_path.prepend(QLatin1Char('/'));
        return QStringLiteral(":sftp:") + remote_path;
    }
    if (type == dropbox_type) {
        const QString remote_name = target.value(target_key::remote_name).trimmed();
        if (remote_name.isEmpty())
            return QString();
        // Only one slash goes: "//x" keeps the second, and "/" names the remote's root.
        if (remote_path.startsWith(QLatin1Char('/')))
            remote_path.remove(0, 1);
        return remote_name + QLatin1Char(':') + remote_path;
    }
    return QString();
}

QStringList mount_server_args(const MountRecord& target) {
    if (target.value(target_key::type).toLower() != sftp_type)
        return {};
    return {QStringLiteral("--sftp-host"), required(target.values, target_key::host),
            QStringLiteral("--sftp-user"), required(target.values, target_key::user),
            QStringLiteral("--sftp-port"), target.value(target_key::port)};
}

RcloneCommand build_rclone_args(const QString& rclone, const SettingsMap& gen,
                                const MountRecord& target, int rc_port) {
    const SettingsMap& rec = target.values;
    const QString mount = mount_point(required(rec, target_key::letter));
    const QString type = target.value(target_key::type).toLower();

    RcloneCommand cmd;
    cmd.args << rclone << QStringLiteral("mount");

    if (type == sftp_type) {
        const QStringList server = mount_server_args(target);
        RcloneRemote remote;
        try {
            remote = rclone_remote(rclone, type, gen, rec, target.value(target_key::pass),
                                   target.pass_typed);
        } catch (const PasswordObscureError& e) {
            throw AppError(QStringLiteral("RuntimeError"),
                           QStringLiteral("Could not obscure password: ") + e.message());
        }
        cmd.args << mount_remote(target) << mount << server;
        if (!remote.key_file.isEmpty())
            cmd.args << QStringLiteral("--sftp-key-file") << remote.key_file;
        cmd.env = remote.env;
        if (!remote.known_hosts.isEmpty())
            cmd.args << QStringLiteral("--sftp-known-hosts-file") << remote.known_hosts;
    } else if (type == dropbox_type) {
        if (rclone_remote(rclone, type, gen, rec, {}, false).remote_name.isEmpty())
            throw AppError(QStringLiteral("ValueError"), QStringLiteral("Dropbox remote missing."));
        cmd.args << mount_remote(target) << mount;
    }

    cmd.args << QStringLiteral("--vfs-cache-mode")
             << value_or(gen, QStringLiteral("vfs_cache_mode"), QStringLiteral("writes"))
             << QStringLiteral("--buffer-size")
             << value_or(gen, QStringLiteral("buffer_size"), QStringLiteral("32M"))
             << QStringLiteral("--dir-cache-time") << QStringLiteral("1h")
             << QStringLiteral("--poll-interval") << QStringLiteral("0")
             << QStringLiteral("--no-console") << QStringLiteral("--volname")
             << value_or(rec, target_key::name, QStringLiteral("Cloud Drive"))
             << QStringLiteral("-vv");

    // No --rc-no-auth: rclone answers only requests with the credentials the mount worker puts
    // into its environment, so no other local process or web page can run commands.
    if (rc_port > 0)
        cmd.args << QStringLiteral("--rc") << QStringLiteral("--rc-addr")
                 << QStringLiteral("127.0.0.1:") + QString::number(rc_port);
    return cmd;
}
