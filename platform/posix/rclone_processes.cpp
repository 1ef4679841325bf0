#include "platform/platform.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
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

} // namespace

std::optional<QStringList> Layer::rclone_command_lines(int timeout_ms) const {
    const QDeadlineTimer deadline(timeout_ms > 0 ? timeout_ms : 0);
    const Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(::dup(proc.get()));
    if (!dir)
        return std::nullopt;
    const uid_t me = ::getuid();

    // Numeric folder names, in the kernel's order (by pid), which is start order until pids wrap.
    std::vector<long> pids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());

    QStringList lines;
    for (const long pid : pids) {
        if (deadline.hasExpired())
            return std::nullopt;
        const std::string name = std::to_string(pid);
        // The name first, which rules out nearly every process. The folder belongs to the
        // process's user; a process may end at any moment here, and then simply drops out.
        if (read_proc_file(proc.get(), name.c_str(), "comm").trimmed() != "rclone")
            continue;
        struct stat st {};
        if (::fstatat(proc.get(), name.c_str(), &st, 0) != 0 || st.st_uid != me)
            continue;
        const QByteArray raw = read_proc_file(proc.get(), name.c_str(), "cmdline");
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
