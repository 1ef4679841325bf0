#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QByteArray read_proc_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

std::optional<QStringList> Layer::rclone_command_lines(int timeout_ms) const {
    const QDeadlineTimer deadline(timeout_ms > 0 ? timeout_ms : 0);
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists())
        return std::nullopt;
    const uid_t me = ::getuid();

    // Numeric folder names, in the kernel's order (by pid), which is start order until pids wrap.
    QList<qint64> pids;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid > 0)
            pids << pid;
    }
    std::sort(pids.begin(), pids.end());

    QStringList lines;
    for (const qint64 pid : pids) {
        if (deadline.hasExpired())
            return std::nullopt;
        const QString base = QStringLiteral("/proc/%1/").arg(pid);
        // The folder belongs to the process's user; a process may end at any moment here,
        // and then simply drops out of the listing.
        struct stat st {};
        if (::stat(QFile::encodeName(base).constData(), &st) != 0 || st.st_uid != me)
            continue;
        if (read_proc_file(base + QStringLiteral("comm")).trimmed() != "rclone")
            continue;
        const QByteArray raw = read_proc_file(base + QStringLiteral("cmdline"));
        if (raw.isEmpty())
            continue; // a zombie or a kernel thread
        QList<QByteArray> parts = raw.split('\0');
        // The kernel ends every argument with a NUL, so the split leaves one empty tail.
        if (!parts.isEmpty() && parts.last().isEmpty())
            parts.removeLast();
        QStringList argv;
        for (const QByteArray& part : parts)
            argv << QString::fromUtf8(part);
        lines << join_command_line(argv);
    }
    return lines;
}

} // namespace platform
