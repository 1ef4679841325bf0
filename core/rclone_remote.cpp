#include "core/rclone_remote.h"

#include "core/rclone_secrets.h"

namespace {

// rclone reads "name:" as a remote; a ":" or "," would make the rest a backend with
// parameters (":local,x=y" lists the local disk), a leading "-" an option, and a "/" or "\"
// a local path ("/tmp/x" mounted the local folder "/tmp/x:"). Both callers pass the trimmed
// name, so it never begins with a blank.
bool plain_remote_name(const QString& name) {
    return !name.startsWith(QLatin1Char('-')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QLatin1Char(',')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\'));
}

} // namespace

void check_rclone_remote(const QString& type, const SettingsMap& gen, const SettingsMap& target) {
    if (type == sftp_type) {
        // rclone has no option for an expected host key; ignoring the setting would connect
        // without the check the user asked for.
        if (!gen.value(QStringLiteral("host_key")).trimmed().isEmpty())
            throw AppError(
                QStringLiteral("ValueError"),
                QStringLiteral(
                    "The setting host_key in section general is not supported: rclone cannot "
                    "check a single host key. Put the server's key into a known_hosts file "
                    "and name that file in the setting known_hosts instead."));
    } else if (type == dropbox_type) {
        const QString raw = target.value(target_key::remote_name);
        if (!raw.trimmed().isEmpty() && !plain_remote_name(raw.trimmed()))
            throw AppError(
                QStringLiteral("ValueError"),
                QStringLiteral(
                    "The setting remote_name of the target is not a remote name: it must not "
                    "begin with \"-\" and must not hold \":\", \",\", \"/\" or \"\\\"."));
    }
}

RcloneRemote rclone_remote(const QString& rclone, const QString& type, const SettingsMap& gen,
                           const SettingsMap& target, const QString& pass, bool typed) {
    check_rclone_remote(type, gen, target);
    RcloneRemote remote;
    if (type == sftp_type) {
        remote.key_file = target.value(target_key::key_file).trimmed();
        remote.known_hosts = gen.value(QStringLiteral("known_hosts")).trimmed();
        QString obscured;
        try {
            obscured = sftp_pass_for_rclone(rclone, pass, typed);
        } catch (const AppError& e) {
            throw PasswordObscureError(e.message());
        }
        if (!obscured.isEmpty())
            remote.env.insert(QStringLiteral("RCLONE_SFTP_PASS"), obscured);
    } else if (type == dropbox_type) {
        remote.remote_name = target.value(target_key::remote_name).trimmed();
    }
    return remote;
}
