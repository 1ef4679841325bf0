#pragma once
// The plain text behind rclone's obscured form, recovered in this process.

#include <QString>
#include <optional>

// rclone's obscured form is the URL-safe base64 (no padding) of a 16-byte IV followed by the
// password under AES-256-CTR with rclone's fixed, published key. Revealing it here, instead of
// running `rclone reveal <value>`, keeps the value off every command line: obscuring is
// reversible, so an obscured password on a command line is the password.
// Nothing when `obscured` is not in that form.
std::optional<QString> reveal_obscured_password(const QString& obscured);
