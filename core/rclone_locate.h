#pragma once
#include <QString>

// How long the `where` step may take.
inline constexpr int WHERE_TIMEOUT_MS = 5000;

// The path of an rclone executable, or an empty text when none is found.
QString which_rclone(const QString& hint);
QString which_rclone(const QString& hint, int where_timeout_ms);
