#pragma once
// Processes as /proc shows them, for tests that stop a server's sessions or look for what
// waits in the kernel.

#include <QList>
#include <QtGlobal>

// The processes below `root` (children, their children, ...).
QList<qint64> descendants_of(qint64 root);

// Whether a thread of process `pid` waits for the answer of a FUSE daemon (the kernel's wait
// channel of the thread says so).
bool waits_on_fuse(qint64 pid);
