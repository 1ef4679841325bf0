#pragma once
// Recognition of a target's rclone mount in the command lines of running processes. A mount
// command line (see build_rclone_args) carries "--volname <name>", the drive letter right
// after the remote that follows "mount", and "--rc-addr 127.0.0.1:<port>" when it has a
// remote-control server.

#include <QString>
#include <QStringList>

// The command lines of the running rclone processes of the user, waited for at most
// `timeout_ms`; empty on any failure: discovery never reports one.
QStringList running_rclone_lines(int timeout_ms);

// Whether `line` carries "--volname" with `name`, bare or in double quotes, followed by
// whitespace or the end. `exact_case` off compares without regard to letter case.
bool volume_name_matches(const QString& line, const QString& name, bool exact_case);

// The lines that belong to the target `name`: those whose volume name is `name` in its own
// letter case, or, only when there are none, those that match it in any case (names differ
// by case elsewhere, so "Web" must not take the mount of "web" while "web" has one).
QStringList lines_of_target(const QStringList& lines, const QString& name);

// The drive letter ("X:", upper case) of the first mount line of `name` that shows one; "".
QString running_mount_letter(const QStringList& lines, const QString& name);

// The remote-control port (1 to 65535) of the first mount line of `name` that shows
// "--rc-addr 127.0.0.1:<port>" with a port in that range; 0 when none does.
int running_rc_port(const QStringList& lines, const QString& name);
