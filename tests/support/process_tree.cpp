#include "support/process_tree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace {

// The fields of a /proc stat line after "pid (comm)": the name may hold blanks and
// parentheses, so it is cut off at the last one. Field 1 is the parent.
QList<QByteArray> stat_fields(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

QList<qint64> numeric_entries(const QString& folder) {
    QList<qint64> ids;
    for (const QString& entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool is_id = false;
        const qint64 id = entry.toLongLong(&is_id);
        if (is_id)
            ids << id;
    }
    return ids;
}

} // namespace

QList<qint64> descendants_of(qint64 root) {
    QMultiHash<qint64, qint64> children;
    for (const qint64 pid : numeric_entries(QStringLiteral("/proc"))) {
        const QList<QByteArray> fields = stat_fields(QStringLiteral("/proc/%1/stat").arg(pid));
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    QList<qint64> found;
    QList<qint64> open{root};
    while (!open.isEmpty())
        for (const qint64 child : children.values(open.takeFirst())) {
            found << child;
            open << child;
        }
    return found;
}

bool waits_on_fuse(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const qint64 tid : numeric_entries(tasks)) {
        QFile channel(tasks + QStringLiteral("/%1/wchan").arg(tid));
        if (channel.open(QIODevice::ReadOnly) && channel.readAll() == "request_wait_answer")
            return true;
    }
    return false;
}

QList<qint64> processes_running(const QString& executable, const QByteArray& entry) {
    const QString program = QFileInfo(executable).canonicalFilePath();
    QList<qint64> found;
    for (const qint64 pid : numeric_entries(QStringLiteral("/proc"))) {
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        if (QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() != program)
            continue;
        QFile environment(proc + QStringLiteral("/environ"));
        if (environment.open(QIODevice::ReadOnly) &&
            environment.readAll().split('\0').contains(entry))
            found << pid;
    }
    return found;
}

bool start_listing(QProcess& lister, const QString& folder) {
    lister.setStandardOutputFile(QProcess::nullDevice());
    lister.setStandardErrorFile(QProcess::nullDevice());
    lister.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    lister.start(QStringLiteral("ls"), {QStringLiteral("-la"), folder});
    return lister.waitForStarted();
}

int FrozenTree::freeze(qint64 root) {
    for (const qint64 pid : QList<qint64>{root} + descendants_of(root))
        if (::kill(static_cast<pid_t>(pid), SIGSTOP) == 0)
            stopped_ << pid;
    return int(stopped_.size());
}

void FrozenTree::thaw() {
    // A stopped process cannot end by itself, so each id still names it.
    for (const qint64 pid : std::as_const(stopped_))
        ::kill(static_cast<pid_t>(pid), SIGCONT);
    stopped_.clear();
}
