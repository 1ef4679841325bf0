#include "core/rclone_args.h"

#include "core/errors.h"
#include "core/rclone_secrets.h"

namespace {

const QString& required(const SettingsMap& values, const QString& key) {
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        throw AppError(QStringLiteral("KeyError"), QLatin1Char('\'') + key + QLatin1Char('\''));
    return *it;
}

QString value_or(const SettingsMap& values, const QString& key, const QString& fallback) {
    return values.value(key, fallback);
}

QString mount_point(QString letter) {
    while (letter.endsWith(QLatin1Char('\\')) || letter.endsWith(QLatin1Char('/')))
        letter.chop(1);
    return letter.toUpper();
}

} // namespace

RcloneCommand build_rclone_args(const QString& rclone, const SettingsMap& gen, const MountRecord& target,
                                int rc_port) {
    const SettingsMap& rec = target.values;
    const QString mount = mount_point(required(rec, QStringLiteral("letter")));
    QString remote_path = value_or(rec, QStringLiteral("path"), QStringLiteral("/")).trimmed();
    if (remote_path.isEmpty())
        remote_path = QStringLiteral("/");
    const QString type = value_or(rec, QStringLiteral("type"), QStringLiteral("sftp")).toLower();

    RcloneCommand cmd;
    cmd.args << rclone << QStringLiteral("mount");

    if (type == QLatin1String("sftp")) {
        const QString host = required(rec, QStringLiteral("host"));
        const QString user = required(rec, QStringLiteral("user"));
        // rclone has no option for an expected host key; ignoring the setting would connect
        // without the check the user asked for.
        if (!value_or(gen, QStringLiteral("host_key"), {}).trimmed().isEmpty())
            throw AppError(QStringLiteral("ValueError"),
                           QStringLiteral("The setting host_key in section general is not supported: rclone cannot "
                                          "check a single host key. Put the server's key into a known_hosts file "
                                          "and name that file in the setting known_hosts instead."));
        if (!remote_path.startsWith(QLatin1Char('/')))
            remote_path.prepend(QLatin1Char('/'));
        cmd.args << QStringLiteral(":sftp:") + remote_path << mount << QStringLiteral("--sftp-host") << host
                 << QStringLiteral("--sftp-user") << user << QStringLiteral("--sftp-port")
                 << value_or(rec, QStringLiteral("port"), QStringLiteral("22"));

        const QString key_file = value_or(rec, QStringLiteral("key_file"), {}).trimmed();
        if (!key_file.isEmpty())
            cmd.args << QStringLiteral("--sftp-key-file") << key_file;

        // Every local user can read command lines; the environment stays with the child.
        QString pass;
        try {
            pass = sftp_pass_for_rclone(rclone, value_or(rec, QStringLiteral("pass"), {}), target.pass_typed);
        } catch (const AppError& e) {
            throw AppError(QStringLiteral("RuntimeError"), QStringLiteral("Could not obscure password: ") + e.message());
        }
        if (!pass.isEmpty())
            cmd.env.insert(QStringLiteral("RCLONE_SFTP_PASS"), pass);

        const QString known_hosts = value_or(gen, QStringLiteral("known_hosts"), {}).trimmed();
        if (!known_hosts.isEmpty())
            cmd.args << QStringLiteral("--sftp-known-hosts-file") << known_hosts;
    } else if (type == QLatin1String("dropbox")) {
        const QString remote_name = value_or(rec, QStringLiteral("remote_name"), {}).trimmed();
        if (remote_name.isEmpty())
            throw AppError(QStringLiteral("ValueError"), QStringLiteral("Dropbox remote missing."));
        // Only one slash goes: "//x" keeps the second, and "/" names the remote's root.
        if (remote_path.startsWith(QLatin1Char('/')))
            remote_path.remove(0, 1);
        cmd.args << remote_name + QLatin1Char(':') + remote_path << mount;
    }

    cmd.args << QStringLiteral("--vfs-cache-mode") << value_or(gen, QStringLiteral("vfs_cache_mode"), QStringLiteral("writes"))
             << QStringLiteral("--buffer-size") << value_or(gen, QStringLiteral("buffer_size"), QStringLiteral("32M"))
             << QStringLiteral("--dir-cache-time") << QStringLiteral("1h") << QStringLiteral("--poll-interval")
             << QStringLiteral("0") << QStringLiteral("--no-console") << QStringLiteral("--volname")
             << value_or(rec, QStringLiteral("name"), QStringLiteral("Cloud Drive")) << QStringLiteral("-vv");

    // No --rc-no-auth: without it rclone still answers vfs/forget, and refuses the requests
    // that would let any local process or web page run commands or read its configuration.
    if (rc_port > 0)
        cmd.args << QStringLiteral("--rc") << QStringLiteral("--rc-addr")
                 << QStringLiteral("127.0.0.1:") + QString::number(rc_port);
    return cmd;
}
