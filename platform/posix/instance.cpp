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

bool same_folder(const QString& a, const QString& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

QString object_dir(const Layer& sys, const QString& app_data_dir, InstanceScope scope) {
    // A relative folder would depend on the current directory of each start.
    const bool data_usable = !app_data_dir.isEmpty() && QDir::isAbsolutePath(app_data_dir);
    if (scope == InstanceScope::settings_folder)
        return data_usable ? QDir::cleanPath(app_data_dir) : QString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !sys.is_private_dir(runtime))
        return {};
    // The settings folder's own objects serve: a process that locked the same file twice
    // would find itself holding it.
    if (data_usable && same_folder(runtime, app_data_dir))
        return {};
    return QDir::cleanPath(runtime);
}

QByteArray object_path(const Layer& sys, const QString& name, const QString& app_data_dir,
                       InstanceScope scope) {
    const QString dir = object_dir(sys, app_data_dir, scope);
    if (dir.isEmpty() || name.isEmpty() || name.contains(u'/'))
        return {};
    return QFile::encodeName(QDir(dir).filePath(name));
}

} // namespace

// The show request is a FIFO that every instance opens read-write: the first instance holds
// it open from before it takes the lock, so a later start always finds a holder and its
// byte stays queued after it exits. When the last holder ends the kernel drops the queued
// bytes, so a crashed instance leaves no pending request behind, only the empty node.
InstanceHandle Layer::create_show_event(const QString& name, const QString& app_data_dir,
                                        InstanceScope scope) const {
    const QByteArray path = object_path(*this, name, app_data_dir, scope);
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
InstanceMutex Layer::create_instance_mutex(const QString& name, const QString& app_data_dir,
                                           InstanceScope scope) const {
    const QByteArray path = object_path(*this, name, app_data_dir, scope);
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
