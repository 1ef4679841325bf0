#pragma once
// The one place that decides what an rclone mount command looks like.

#include "core/mount_record.h"

#include <QString>

// The remote that the mount command of `target` carries right after "mount": ":sftp:" with
// the start path, or the Dropbox remote name, ":" and the path; empty for a Dropbox target
// without a remote name or a type that cannot be mounted. Checks nothing and runs nothing.
QString mount_remote(const MountRecord& target);

// The options that say which server an SFTP mount reaches, as its mount command carries them
// right after the mount point: host, user and port. Empty for other types; throws like the
// mount command when host or user is missing.
QStringList mount_server_args(const MountRecord& target);

// The complete `rclone mount` command for one mount record: the argument list (`rclone`
// first) and, for an SFTP password, RCLONE_SFTP_PASS for the child's environment. A stored
// `pass` is already obscured and handed on as stored; a typed one (`pass_typed`) is obscured
// here by running rclone. `rc_port` above 0 opens the remote-control server on 127.0.0.1.
// Throws AppError with an English message for an invalid record, before running anything.
//
// Mount control recognises running mounts by three properties of the list: the argument
// after "mount" is the remote and the one after it the drive letter "X:"; "--volname" is
// followed by the record's `name`; "--rc-addr" is followed by "127.0.0.1:<port>".
RcloneCommand build_rclone_args(const QString& rclone, const SettingsMap& gen,
                                const MountRecord& target, int rc_port = 0);
