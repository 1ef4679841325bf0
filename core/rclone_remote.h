#pragma once
// The remote of one target as rclone gets it, for a mount and for a diagnosis alike: the
// checks that refuse what rclone would misread, and the password in the child's environment.

#include "core/errors.h"
#include "core/mount_record.h"

#include <QString>

// Obscuring a password for rclone failed; the message is obscure_password's.
class PasswordObscureError : public AppError {
public:
    explicit PasswordObscureError(const QString& message)
        : AppError(QStringLiteral("RuntimeError"), message) {}
};

// The values rclone gets for a target; each caller puts them into its own form (options for
// a mount, a connection string for a diagnosis).
struct RcloneRemote {
    // SFTP: as stored where the caller gives no default; key_file and known_hosts trimmed.
    QString key_file;
    QString known_hosts;
    // Dropbox: trimmed and checked; empty when not set.
    QString remote_name;
    // RCLONE_SFTP_PASS when there is a password: command lines are readable by every local user.
    SettingsMap env;
};

// Refuses what rclone cannot do or would misread, with an AppError("ValueError") naming the
// setting: `host_key` of general for SFTP (rclone cannot check one host key), a Dropbox
// `remote_name` that is not a plain remote name. An empty remote_name passes: each caller has
// its own text for a missing one.
void check_rclone_remote(const QString& type, const SettingsMap& gen, const SettingsMap& target);

// check_rclone_remote, then the values. `pass` is stored (obscured, or plain when written by
// hand) unless `typed`. Throws PasswordObscureError when the password cannot be obscured.
RcloneRemote rclone_remote(const QString& rclone, const QString& type, const SettingsMap& gen,
                           const SettingsMap& target, const QString& pass, bool typed);
