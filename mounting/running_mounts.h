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

// What discovery knows of a target beyond its name, from config.ini.
struct TargetContext {
    // Every target name of config.ini: a mount whose volume name is one of them belongs to
    // that target and is never taken by another.
    QStringList target_names;
    // The remote that the target's own mount command carries (mount_remote); a renamed
    // target's mount still has the old volume name, but this remote. Empty: not looked for.
    QString remote;
    // The options that name the SFTP server of that remote (mount_server_args): a mount of
    // the same path on another server is another target's. Empty: not looked for.
    QStringList server;
};

// The lines that belong to the target `name`:
// 1. those whose volume name is `name` in its own letter case;
// 2. only when there are none, those that match it in any case (names differ by case
//    elsewhere, so "Web" must not take the mount of "web" while "web" has one), leaving out
//    a volume name that is another target's name exactly;
// 3. only when there are none either, the mount lines with `context.remote` and
//    `context.server` whose volume name is none of `context.target_names` in any case (the
//    mount of a renamed target).
QStringList lines_of_target(const QStringList& lines, const QString& name,
                            const TargetContext& context = {});

// The drive letter ("X:", upper case) of the first mount line of `name` that shows one; "".
QString running_mount_letter(const QStringList& lines, const QString& name,
                             const TargetContext& context = {});

// The remote-control port (1 to 65535) of the first mount line of `name` that shows
// "--rc-addr 127.0.0.1:<port>" with a port in that range; 0 when none does.
int running_rc_port(const QStringList& lines, const QString& name,
                    const TargetContext& context = {});
