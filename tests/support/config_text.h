#pragma once
// config.ini sections as tests write them, and the obscured form rclone gives a password.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class SshdFixture;

// The general section with `rclone` and, when given, a known-hosts file.
QByteArray general_config(const QString& rclone, const QString& known_hosts = QString());

// An sftp target on the private sshd, serving `path` (its served folder when empty).
QByteArray sftp_target_config(const QString& name, const QString& letter, const SshdFixture& sshd,
                              const QString& path = QString());

// A target section made of `lines` ("key = value"), in the file's CRLF form.
QByteArray target_section(const QString& name, const QStringList& lines);

// What the real rclone makes of `plain` with `obscure -`.
QString rclone_obscured(const QString& plain);

// Lines joined with the file's CR LF line ends.
QByteArray crlf_lines(const QStringList& lines);

// A file's bytes, or "<unreadable>" when it can't be read.
QByteArray file_or_unreadable(const QString& path);

// Dropbox remote names as a user may write them, and the name rclone is given ("" where the
// name is refused): the rule is the same for the mount and the diagnosis.
struct RemoteNameCase {
    const char* row;
    QString written;
    QString handed_on;
};
const QList<RemoteNameCase>& remote_name_cases();

// Stored `pass` values as a user may find them in config.ini, with the password each stands
// for: the mount and the diagnosis must log in with every one. Hand-written values that look
// like rclone's obscured form are the ones to get wrong.
struct StoredPassCase {
    const char* row;
    QString password;
    bool obscured; // stored as rclone obscures it, else as written by hand
};
const QList<StoredPassCase>& stored_pass_cases();
// The value of `pass` for `c` (obscured by the real rclone where it says so).
QString stored_pass(const StoredPassCase& c);
