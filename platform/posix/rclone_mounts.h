#pragma once
// Which drives of the drive folder a running rclone serves, told from /proc alone: a FUSE
// mount whose rclone is gone is dead, and asking the mount itself could hang on a stopped
// rclone or server. Used by the drive table of this side only.

#include <QByteArray>
#include <QtGlobal>

namespace platform {

// Which of `drives` (a bit mask, bit 0 is A:) have their folder in `drive_folder` (with every
// link resolved, as the kernel shows working folders) mounted by an rclone process of the
// current user, started the way the program starts a mount: its working folder is the drive
// folder and the argument after the remote that follows "mount" names the drive ("X:"). A
// stopped rclone counts; a zombie does not. The processes found last time are looked at
// first; /proc is walked once when one of `drives` has none of them.
quint32 drives_served_by_rclone(const QByteArray& drive_folder, quint32 drives);

} // namespace platform
