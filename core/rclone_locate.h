#pragma once
#include <QString>

// The path of an rclone executable, or an empty text when none is found.
QString which_rclone(const QString& hint);
