/*
 * Locates the program's data, temporary and executable folders, and creates, checks or tightens
 * paths meant for their owner alone. The methods keep no state and ask the environment or file
 * system at each call. Only restrict_to_owner changes the mode of something that already exists,
 * and it reports no failure.
 */
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString Layer::app_data_base() const {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value would change with the current directory, so it is ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.config"));
}

QString Layer::temp_dir() const { return QDir::cleanPath(QDir::tempPath()); }

bool Layer::make_private_dirs(const QString& path) const {
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (info.isDir())
        return true;
    // Parents get default permissions; only the last folder is created with 0700.
    if (!QDir().mkpath(QFileInfo(clean).absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(clean);
    // On EEXIST another process may have made the folder first; the isDir check below rejects a
    // plain file.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

bool Layer::is_private_dir(const QString& path) const {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0)
        return false;
    // Any group or other bit fails: 0750 & 077 leaves 050. A symbolic link fails too, since lstat
    // doesn't follow it.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool Layer::is_own_file(const QString& path) const {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

void Layer::restrict_to_owner(const QString& path) const {
    // Through a descriptor: a link put in its place meanwhile is never followed.
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO without a writer from stalling the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        if (S_ISDIR(st.st_mode))
            ::fchmod(fd, 0700);
        else if (S_ISREG(st.st_mode))
            ::fchmod(fd, 0600);
    }
    ::close(fd);
}

QString Layer::program_dir() const {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return QDir::currentPath();
    // readlink adds no terminating zero, so n sets the length.
    return QFileInfo(QFile::decodeName(QByteArray(buf, static_cast<int>(n)))).absolutePath();
}

std::optional<long> Layer::package_family_name_result() const {
    // No package identity exists on this system: the call is unavailable.
    return std::nullopt;
}

} // namespace platform
