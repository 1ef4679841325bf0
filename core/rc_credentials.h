#pragma once
// The credentials of the mounts' remote-control servers. Without them any local process, or a
// web page that finds the port, could end a mount with core/quit or read its configuration.

#include "core/mount_record.h"

#include <QByteArray>
#include <QString>

inline const QString RC_SECRET_FILE = QStringLiteral("rc_secret");
inline const QString RC_USER = QStringLiteral("velmora");

// The per-user password, kept in RC_SECRET_FILE (owner only) in `folder`, the
// application-data folder when empty; made on first need and kept across runs, so that the
// mounts of an earlier run stay reachable. Safe from any thread. Throws AppError("OSError")
// when it can be neither read nor made.
QString rc_password(const QString& folder = {});

// The password rc_password would give, without making one; "" while none has been made.
// Throws AppError as rc_password does when the application-data folder is unusable.
QString existing_rc_password(const QString& folder = {});

// RCLONE_RC_USER and RCLONE_RC_PASS for a mount's environment: never on a command line.
SettingsMap rc_credentials_env(const QString& folder = {});

// The value of an HTTP Authorization header with the same credentials.
QByteArray rc_basic_authorization(const QString& folder = {});
