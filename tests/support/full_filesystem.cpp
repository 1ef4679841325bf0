#include "support/full_filesystem.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

FullFilesystem::FullFilesystem(const QString& mount_folder) : folder(mount_folder) {
    const QByteArray target = QFile::encodeName(folder);
    // Owner-only, like the application-data folder it stands in for.
    if (::mount("tmpfs", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=256k,mode=0700") == 0)
        mounted = true;
    else
        mount_error = QString::fromLocal8Bit(std::strerror(errno));
}

FullFilesystem::~FullFilesystem() {
    release();
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

bool FullFilesystem::fill(qint64 room) {
    if (!mounted) {
        // Writes past the limit then fail with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        if (::getrlimit(RLIMIT_FSIZE, &previous_limit) != 0) {
            error =
                QStringLiteral("getrlimit: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        rlimit none = previous_limit;
        none.rlim_cur = rlim_t(room);
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) {
            error =
                QStringLiteral("setrlimit: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        limited = true;
        return true;
    }
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(filler_name()));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = QStringLiteral("cannot create the filler: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Smaller and smaller writes until not one byte more fits.
    const QByteArray chunk(65536, 'x');
    int last_errno = 0;
    qint64 filled = 0;
    for (qsizetype size = chunk.size(); size >= 1; size /= 2) {
        for (ssize_t n = 0; (n = ::write(fd, chunk.constData(), size_t(size))) > 0;)
            filled += n;
        last_errno = errno;
    }
    // Giving the filler's tail back frees its pages.
    const bool shrunk = room == 0 || ::ftruncate(fd, qMax<qint64>(0, filled - room)) == 0;
    const int shrink_errno = errno;
    ::close(fd);
    if (last_errno != ENOSPC) {
        error = QStringLiteral("the filler ended with: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(last_errno)));
        return false;
    }
    if (!shrunk) {
        error = QStringLiteral("cannot shrink the filler: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(shrink_errno)));
        return false;
    }
    return true;
}

void FullFilesystem::release() {
    if (limited) {
        ::setrlimit(RLIMIT_FSIZE, &previous_limit);
        limited = false;
    }
    if (mounted)
        QFile::remove(QDir(folder).filePath(filler_name()));
}

QString FullFilesystem::reason() const {
    // As the toolkit words it, in the language of its loaded translation.
    return qt_error_string(mounted ? ENOSPC : EFBIG);
}
