#include "platform/platform.h"
#include "platform/posix/rclone_mounts.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Plain system calls: the listing runs over every process of the machine, and a status
// pass of a window with automatic letters waits for it before the window first shows.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The whole content of `/proc/<pid>/<name>`; empty when the process has gone.
QByteArray read_proc_file(int proc_fd, const char* pid, const char* name) {
    const std::string path = std::string(pid) + '/' + name;
    const Fd file(::openat(proc_fd, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return QByteArray();
    QByteArray content;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buf, n);
    }
    return content;
}

// The arguments of a process; empty for a zombie or a kernel thread.
QList<QByteArray> argv_of(int proc_fd, const char* pid) {
    QList<QByteArray> parts = read_proc_file(proc_fd, pid, "cmdline").split('\0');
    // The kernel ends every argument with a NUL, so the split leaves one empty tail.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

// Calls `visit` with the pid (as text) of every process of the current user named "rclone",
// in the kernel's order (by pid), which is start order until pids wrap. False when /proc
// cannot be read or `deadline` passes first.
template <typename Visit>
bool for_each_rclone(const QDeadlineTimer& deadline, int proc_fd, Visit visit) {
    DIR* dir = ::fdopendir(::dup(proc_fd));
    if (!dir)
        return false;
    std::vector<long> pids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    const uid_t me = ::getuid();
    for (const long pid : pids) {
        if (deadline.hasExpired())
            return false;
        const std::string name = std::to_string(pid);
        // The name first, which rules out nearly every process. The folder belongs to the
        // process's user; a process may end at any moment here, and then simply drops out.
        if (read_proc_file(proc_fd, name.c_str(), "comm").trimmed() != "rclone")
            continue;
        struct stat st {};
        if (::fstatat(proc_fd, name.c_str(), &st, 0) != 0 || st.st_uid != me)
            continue;
        visit(name.c_str());
    }
    return true;
}

} // namespace

std::optional<QStringList> Layer::rclone_command_lines(int timeout_ms) const {
    const QDeadlineTimer deadline(timeout_ms > 0 ? timeout_ms : 0);
    const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0)
        return std::nullopt;
    QStringList lines;
    const bool listed = for_each_rclone(deadline, proc.get(), [&](const char* pid) {
        const QList<QByteArray> parts = argv_of(proc.get(), pid);
        if (parts.isEmpty())
            return;
        QStringList argv;
        for (const QByteArray& part : parts)
            argv << QString::fromUtf8(part);
        lines << join_command_line(argv);
    });
    if (!listed)
        return std::nullopt;
    return lines;
}

quint32 drives_served_by_rclone(const QByteArray& drive_folder) {
    const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0)
        return 0;
    quint32 served = 0;
    for_each_rclone(QDeadlineTimer(QDeadlineTimer::Forever), proc.get(), [&](const char* pid) {
        // The kernel's own record of the folder: no request reaches any mount. A zombie
        // has none.
        char cwd[PATH_MAX];
        const std::string link = std::string(pid) + "/cwd";
        const ssize_t length = ::readlinkat(proc.get(), link.c_str(), cwd, sizeof cwd);
        if (length <= 0 || QByteArray(cwd, length) != drive_folder)
            return;
        const QList<QByteArray> argv = argv_of(proc.get(), pid);
        const qsizetype mount = argv.indexOf(QByteArrayLiteral("mount"), 1);
        const QByteArray point = mount > 0 ? argv.value(mount + 2) : QByteArray();
        if (point.size() == 2 && point[0] >= 'A' && point[0] <= 'Z' && point[1] == ':')
            served |= quint32(1) << (point[0] - 'A');
    });
    return served;
}

} // namespace platform
