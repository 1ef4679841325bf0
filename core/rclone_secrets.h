#pragma once
// The forms a password takes on its way to rclone, and keeping them out of what is shown.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// The obscured form rclone expects for an SFTP password; "" for an empty one. A password typed
// for one run is plain, whatever it looks like, and is obscured by the rclone at `rclone_path`.
// A stored one is obscured when it reveals; a stored value that does not reveal was written by
// hand in plain text and is obscured like a typed one. Throws AppError as obscure_password does.
QString sftp_pass_for_rclone(const QString& rclone_path, const QString& pass, bool typed);

// The plain text of a stored password: what it reveals to, or the value itself when it does
// not reveal (written by hand in plain text). "" for an empty value.
QString plain_stored_password(const QString& stored);

// The forms of a password to mask before its user sees rclone's output: the value as typed
// or stored, and for a stored one the plain text it reveals to. The obscured form handed to
// rclone is the caller's to add.
QStringList password_forms(const QString& pass, bool typed);

// `text` with every form of a password masked as "***": each of `secrets` (the plain and the
// obscured value) wherever it stands, and any value rclone logs for an option that holds a
// password or another secret, whichever backend it belongs to (sftp_pass="…",
// sftp-pass="…", --rc-pass "…", "--sftp-pass=…" in its list of parameters, client_secret).
QString mask_rclone_output(const QString& text, const QStringList& secrets);

// Where mask_rclone_output masks `text`: (start, length) pairs in ascending order, none
// overlapping another.
QList<std::pair<qsizetype, qsizetype>> rclone_secret_spans(const QString& text,
                                                           const QStringList& secrets);

// The first `max_chars` UTF-16 units of `text`, one fewer where the cut would split a
// surrogate pair.
QString cut_text(const QString& text, qsizetype max_chars);
