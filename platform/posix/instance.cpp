#include "core/errors.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString instance_dir(const Layer& sys, const QString& fallback_dir) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && sys.is_private_dir(runtime))
        return QDir::cleanPath(runtime);
    // A relative folder would depend on the current directory of each start.
    if (fallback_dir.isEmpty() || !QDir::isAbsolutePath(fallback_dir))
        return {};
    return QDir::cleanPath(fallback_dir);
}

QByteArray object_path(const Layer& sys, const QString& name, const QString& fallback_dir) {
    const QString dir = instance_dir(sys, fallback_dir);
    if (dir.isEmpty() || name.isEmpty() || name.contains(u'/'))
        return {};
    return QFile::encodeName(QDir(dir).filePath(name));
}

} // namespace

// The show request is a FIFO that every instance opens read-write: the first instance holds
// it open from before it takes the lock, so a later start always finds a holder and its
// byte stays queued after it exits. When the last holder ends the kernel drops the queued
// bytes, so a crashed instance leaves no pending request behind, only the empty node.
InstanceHandle Layer::create_show_event(const QString& name, const QString& fallback_dir) const {
    const QByteArray path = object_path(*this, name, fallback_dir);
    if (path.isEmpty())
        return std::nullopt;
    if (::mkfifo(path.constData(), 0600) != 0 && errno != EEXIST)
        return std::nullopt;
    // O_RDWR on a FIFO never blocks and never fails for want of a reader (Linux).
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// flock belongs to the open file description: the kernel drops it when the holder ends,
// however it ends. O_CLOEXEC keeps it out of child processes, since a mount that inherited
// it would hold the lock after the program has quit.
InstanceMutex Layer::create_instance_mutex(const QString& name, const QString& fallback_dir) const {
    const QByteArray path = object_path(*this, name, fallback_dir);
    if (path.isEmpty())
        return {};
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return {};
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return InstanceMutex{fd, false};
    if (errno == EWOULDBLOCK)
        return InstanceMutex{fd, true};
    ::close(fd);
    return {};
}

bool Layer::set_show_event(const InstanceHandle& event) const {
    if (!event)
        return false;
    const char byte = 1;
    ssize_t n = 0;
    do {
        n = ::write(static_cast<int>(*event), &byte, 1);
    } while (n < 0 && errno == EINTR);
    // A full pipe already holds a pending request.
    return n == 1 || (n < 0 && errno == EAGAIN);
}

bool Layer::take_show_event(const InstanceHandle& event) const {
    if (!event)
        return false;
    bool pending = false;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(*event), buf, sizeof buf);
        if (n > 0) {
            pending = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return pending;
    }
}

void Layer::close_instance_handle(const InstanceHandle& handle) const {
    if (handle)
        ::close(static_cast<int>(*handle));
}

QList<TopLevelWindow> Layer::visible_top_level_windows() const {
    // No interface here lists or raises another process's windows.
    return {};
}

void Layer::restore_and_raise_window(std::intptr_t) const {}

void Layer::open_store_updates_page() const {
    // Updates of the program do not come from an app store here.
    throw AppError(QStringLiteral("OSError"),
                   QStringLiteral("This system has no app store for this program."));
}

} // namespace platform
