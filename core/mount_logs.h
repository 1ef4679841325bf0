#pragma once
// The files that take the standard error of the mount processes (rclone-mount-X.log in the
// application-data folder), and keeping secrets out of them: a mount outlives the program
// that started it, and its log with it.

#include "core/ini_config.h"

#include <QString>
#include <QStringList>

// The private file that takes the standard error of the rclone mounting drive `letter`
// ("X:"); emptied at each start. It lies in `folder`, the application-data folder when empty.
// Throws AppError when the application-data folder is unusable.
QString rclone_stderr_file(const QString& letter, const QString& folder = {});

// A running mount logs to that file as long as it runs (every file access until it has been
// switched to notices); past `limit` bytes the file of each of `letters` is emptied
// so that a long-lived mount cannot fill the disk. Errors are ignored: the file only helps to
// explain a failed start.
void trim_rclone_stderr_files(const QStringList& letters, qint64 limit);

// Masks in the log at `path`, where they stand, what mask_rclone_output masks: each of
// `secrets` and every value logged for a password option. Each masked byte becomes '*', so
// nothing moves and an rclone still appending to the file goes on at its end. Never throws.
void mask_log_file(const QString& path, const QStringList& secrets);

// mask_log_file on every mount log in `folder` (the application-data folder when empty),
// whichever run or letter wrote it. Never throws.
void mask_mount_logs(const QStringList& secrets, const QString& folder = {});

// What no mount log may keep besides the logged option values: the remote-control password
// (once one has been made; none is made here) and every form of every target's stored
// password in `cfg`. A target whose password cannot be read is passed over. Never throws.
QStringList mount_log_secrets(const IniConfig& cfg, const QString& folder = {});
