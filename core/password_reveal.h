#pragma once
// The plain text behind rclone's obscured form, recovered in this process.

#include <QString>
#include <optional>

// rclone's obscured form is the URL-safe base64 (no padding) of a 16-byte IV followed by the
// password under AES-256-CTR with rclone's fixed, published key. Revealing it here, instead of
// running `rclone reveal <value>`, keeps the value off every command line: obscuring is
// reversible, so an obscured password on a command line is the password.
// Nothing unless rclone itself would reveal `obscured` (Go's reading of that base64, at least
// the IV) and it reveals to text: valid UTF-8, not empty, without control characters. What
// does not reveal is a password written by hand in plain text.
std::optional<QString> reveal_obscured_password(const QString& obscured);
