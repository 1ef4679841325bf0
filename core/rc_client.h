#pragma once
// Requests to the remote-control server of a running mount on 127.0.0.1, sent with the
// remote-control credentials as HTTP Basic authentication.

#include <QByteArray>

// POSTs `json` to `command` ("vfs/forget") and returns the HTTP status of the answer; only
// the status line is read. `timeout_ms` limits the connection and each wait for data.
// Throws std::runtime_error with the socket's error text, or "Malformed HTTP answer".
int rc_post(int port, const QByteArray& command, const QByteArray& json, int timeout_ms);

// Asks that rclone to log notices and errors only from now on: at -vv it logs every file
// access, and a mount outlives the program that could cut its log. True when it agreed;
// never throws.
bool rc_log_notices_only(int port, int timeout_ms);
