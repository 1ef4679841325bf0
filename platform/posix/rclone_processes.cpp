#include "platform/platform.h"
#include "platform/posix/rclone_mounts.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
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

// Whether process `pid` (its /proc folder name) is named "rclone" and belongs to the current
// user. The name first, which rules out nearly every process; a process may end at any moment
// here, and then simply drops out.
bool is_own_rclone(int proc_fd, const char* pid) {
    if (read_proc_file(proc_fd, pid, "comm").trimmed() != "rclone")
        return false;
    // The folder belongs to the process's user.
    struct stat st {};
    return ::fstatat(proc_fd, pid, &st, 0) == 0 && st.st_uid == ::getuid();
}

// Calls `visit` with the /proc folder name of every process of the current user named
// "rclone", in the kernel's order (by pid), which is start order until pids wrap. False when
// /proc cannot be read or `deadline` passes first.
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
    for (const long pid : pids) {
        if (deadline.hasExpired())
            return false;
        const std::string name = std::to_string(pid);
        if (is_own_rclone(proc_fd, name.c_str()))
            visit(name.c_str());
    }
    return true;
}

// The drive (0 is A:) that rclone process `pid` mounts in `drive_folder`, the way the program
// starts a mount; -1 for none.
int drive_served(int proc_fd, const char* pid, const QByteArray& drive_folder) {
    // The kernel's own record of the folder: no request reaches any mount. A zombie has none.
    char cwd[PATH_MAX];
    const std::string link = std::string(pid) + "/cwd";
    const ssize_t length = ::readlinkat(proc_fd, link.c_str(), cwd, sizeof cwd);
    if (length <= 0 || QByteArray(cwd, length) != drive_folder)
        return -1;
    const QList<QByteArray> argv = argv_of(proc_fd, pid);
    const qsizetype mount = argv.indexOf(QByteArrayLiteral("mount"), 1);
    const QByteArray point = mount > 0 ? argv.value(mount + 2) : QByteArray();
    if (point.size() == 2 && point[0] >= 'A' && point[0] <= 'Z' && point[1] == ':')
        return point[0] - 'A';
    return -1;
}

// The rclone process last found serving each drive of one drive folder. Looking at those
// again costs a few system calls per drive; a walk over /proc, one per process of the
// machine.
struct Servers {
    std::mutex lock;
    QByteArray folder;
    std::array<std::string, 26> pid;
};

Servers& servers() {
    static Servers instance;
    return instance;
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

quint32 drives_served_by_rclone(const QByteArray& drive_folder, quint32 drives) {
    const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0)
        return 0;
    Servers& known = servers();
    const std::lock_guard guard(known.lock);
    quint32 served = 0;
    if (known.folder == drive_folder)
        for (int index = 0; index < 26; ++index) {
            const std::string& pid = known.pid[static_cast<std::size_t>(index)];
            if ((drives & (quint32(1) << index)) && !pid.empty() &&
                is_own_rclone(proc.get(), pid.c_str()) &&
                drive_served(proc.get(), pid.c_str(), drive_folder) == index)
                served |= quint32(1) << index;
        }
    if ((served & drives) == drives)
        return served;
    known.folder = drive_folder;
    known.pid.fill(std::string());
    served = 0;
    for_each_rclone(QDeadlineTimer(QDeadlineTimer::Forever), proc.get(), [&](const char* pid) {
        const int index = drive_served(proc.get(), pid, drive_folder);
        if (index < 0)
            return;
        served |= quint32(1) << index;
        known.pid[static_cast<std::size_t>(index)] = pid;
    });
    return served;
}

} // namespace platform
