#pragma once
// Target names, and so the volume names of their mounts, that belong to this run alone.
// Discovery reads the command lines of every rclone process of the user: a second copy of the
// suite running beside this one must find none of this run's mounts (real ones and the fake
// rclone's alike) under a name it looks for, and this run none of the other's.
// The mount of a renamed target is found by its remote as well: a remote that no target path
// of a temporary folder makes unique (a Dropbox remote name) gets a run name too.

#include <QString>

// `name` followed by "-" and this test process's id.
QString run_name(const QString& name);
