#pragma once
// Processes as /proc shows them, for tests that stop a server's sessions or look for what
// waits in the kernel.

#include <QList>
#include <QtGlobal>

class QProcess;
class QString;

// The processes below `root` (children, their children, ...).
QList<qint64> descendants_of(qint64 root);

// Processes stopped (SIGSTOP) until thaw() or the destructor lets them go on (SIGCONT).
class FrozenTree {
public:
    FrozenTree() = default;
    ~FrozenTree() { thaw(); }
    FrozenTree(const FrozenTree&) = delete;
    FrozenTree& operator=(const FrozenTree&) = delete;

    // Stops `root` and the processes below it; how many are stopped now.
    int freeze(qint64 root);
    void thaw();

private:
    QList<qint64> stopped_;
};

// Whether a thread of process `pid` waits for the answer of a FUSE daemon (the kernel's wait
// channel of the thread says so).
bool waits_on_fuse(qint64 pid);

// The processes that run `executable` and whose environment holds `entry` ("NAME=value"): a
// variable of one start tells its processes from those of other starts of the program.
QList<qint64> processes_running(const QString& executable, const QByteArray& entry);

// Lists `folder` the way a file manager does, in a child that dies with the test; the listing
// hangs with a mount that does not answer.
bool start_listing(QProcess& lister, const QString& folder);
