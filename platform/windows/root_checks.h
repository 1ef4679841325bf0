#pragma once
// Tests of drive roots that may hang. An rclone drive (WinFsp) is answered by rclone: while
// rclone is stopped, or waits on a server that does not answer, a look at its root waits as
// long, minutes with a dead network. So such a test runs on a thread of its own, at most one
// per drive at a time, and a caller only reads what the last finished test found.

#include <QtGlobal>

#include <functional>

namespace platform {

// The probe of one root: true when it answers as a live drive. It runs on a detached thread,
// so it must own everything it uses.
using RootProbe = std::function<bool()>;

// Whether drive `index` (0 is A:, 25 is Z:), whose current mount is `mount`, counts as present:
// false only once a test of that mount found it dead; a mount whose test has not answered yet
// counts as present. Starts a test unless one still runs for the drive or one started for this
// mount a moment ago. Never waits; safe from any thread.
bool root_counts_present(int index, quint64 mount, RootProbe probe);

// Drops what is known of drive `index`: its mount point is being used anew, and a mount that
// comes next may reuse the id of the one that went.
void forget_root(int index);

} // namespace platform
