#pragma once
// rclone's obscured form of a password: produced only by rclone itself, recognised by shape.

#include <QString>

// How long `rclone obscure` may take before it is killed.
inline constexpr int OBSCURE_TIMEOUT_MS = 10000;

// The obscured form of `password`, asked of the rclone at `rclone_path`; "" for an empty
// password, without running anything. The password reaches rclone on its standard input,
// never on a command line. Throws AppError with a text beginning "rclone obscure failed: "
// that never holds the password, plain or obscured.
QString obscure_password(const QString& rclone_path, const QString& password,
                         int timeout_ms = OBSCURE_TIMEOUT_MS);

// Whether `pw`, trimmed, looks obscured: at least 30 characters, all from the alphabet
// A-Z a-z 0-9 - _ + / =. Only for values whose origin is unknown; a short password's obscured
// form fails this test, and a long plain one passes it.
bool is_obscured_password(const QString& pw);
