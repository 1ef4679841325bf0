#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace platform {
namespace {

constexpr int unmount_timeout_ms = 10000;

// Only "X:" names a drive: any other text could lead the path out of the drive folder.
QString drive_name(const QString& letter) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]:$"));
    return pattern.match(letter).hasMatch() ? letter.toUpper() : QString();
}

QByteArray unescape_mountinfo(const QByteArray& field) {
    // The kernel writes blank, tab, newline and backslash in a path as \ooo.
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

// The mount points of this process's mount namespace; nothing when the table can't be read.
std::optional<QList<QByteArray>> mount_points() {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<QByteArray> points;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4)
            points << unescape_mountinfo(fields[4]);
    }
    return points;
}

// The kernel lists mount points with every symbolic link resolved.
QByteArray resolved_drive_folder(const QString& folder) {
    char buf[PATH_MAX + 1];
    const QByteArray native = QFile::encodeName(folder);
    if (!::realpath(native.constData(), buf))
        return native;
    return QByteArray(buf);
}

// The kernel answers a stat of a FUSE root from its attribute cache for a while after the
// daemon died; statfs always goes to the daemon, and fails with ENOTCONN once it is gone.
bool stat_succeeds(const QByteArray& path) {
    struct stat st {};
    struct statfs fs {};
    return ::stat(path.constData(), &st) == 0 && ::statfs(path.constData(), &fs) == 0;
}

QString fusermount() {
    const QString found = QStandardPaths::findExecutable(
        QStringLiteral("fusermount3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? QStringLiteral("fusermount3") : found;
}

// Runs a clean-up command with its output discarded, for at most `timeout_ms`.
void run_quietly(const QString& program, const QStringList& args, int timeout_ms) {
    QProcess child;
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    const QDeadlineTimer deadline(timeout_ms);
    child.start(program, args);
    if (!child.waitForStarted(static_cast<int>(deadline.remainingTime())))
        return;
    if (!child.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        child.kill();
        child.waitForFinished(1000);
    }
}

} // namespace

QString Layer::drive_folder() const {
    QString folder = qEnvironmentVariable("VELMORA_DRIVE_ROOT");
    if (!folder.isEmpty()) {
        folder = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    } else {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
            folder = QDir::cleanPath(runtime + QStringLiteral("/velmora-drives"));
        } else {
            const QString app_data = QDir(app_data_base()).filePath(QStringLiteral("Dunmere"));
            make_private_dirs(app_data);
            folder = QDir(app_data).filePath(QStringLiteral("drives"));
        }
    }
    make_private_dirs(folder);
    return folder;
}

QString Layer::drive_root_path(const QString& letter) const {
    const QString name = drive_name(letter);
    if (name.isEmpty())
        return QString();
    return QDir(drive_folder()).filePath(name);
}

DriveSnapshot Layer::drive_snapshot() const {
    const auto points = mount_points();
    if (!points)
        return DriveSnapshot(std::nullopt, [](const QString& letter) { return letter.isEmpty(); });
    const QByteArray base = resolved_drive_folder(drive_folder()) + '/';
    quint32 held = 0;
    quint32 mounted_on_root = 0;
    for (const QByteArray& point : *points) {
        if (!point.startsWith(base))
            continue;
        const QByteArray rest = point.mid(base.size());
        if (rest.size() < 2 || rest[0] < 'A' || rest[0] > 'Z' || rest[1] != ':')
            continue;
        const quint32 bit = quint32(1) << (rest[0] - 'A');
        // A mount on the drive or anywhere inside it, live or dead, holds the letter.
        if (rest.size() == 2)
            mounted_on_root |= bit;
        if (rest.size() == 2 || rest[2] == '/')
            held |= bit;
    }
    return DriveSnapshot(held, [base, mounted_on_root](const QString& letter) {
        if (letter.isEmpty())
            return true; // the root of the current drive
        const QString name = drive_name(letter);
        if (name.isEmpty() || !(mounted_on_root & (quint32(1) << (name[0].unicode() - u'A'))))
            return false;
        // A FUSE mount whose rclone has died is listed but dead: no drive.
        return stat_succeeds(base + QFile::encodeName(name));
    });
}

bool Layer::prepare_mount_point(const QString& letter) const {
    const QString name = drive_name(letter);
    if (name.isEmpty())
        return false;
    const QString path = QDir(drive_folder()).filePath(name);
    const QByteArray local = resolved_drive_folder(drive_folder()) + '/' + QFile::encodeName(name);
    // A dead mount of an rclone that crashed stays until it is unmounted; mounts can be
    // stacked, so unmount until none is left, a few times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto points = mount_points();
        if (!points)
            return false;
        if (!points->contains(local))
            break;
        if (stat_succeeds(local))
            return false; // a live drive: not ours to take
        run_quietly(fusermount(), {QStringLiteral("-u"), QStringLiteral("-z"), path},
                    unmount_timeout_ms);
    }
    const auto points = mount_points();
    if (!points || points->contains(local))
        return false;
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(local.constData(), &st) != 0)
            return false;
    }
    // A symbolic link here would let the mount land somewhere else.
    return S_ISDIR(st.st_mode);
}

void Layer::release_drive(const QString& letter) const {
    const QString name = drive_name(letter);
    if (name.isEmpty())
        return;
    run_quietly(fusermount(),
                {QStringLiteral("-u"), QStringLiteral("-z"), QDir(drive_folder()).filePath(name)},
                unmount_timeout_ms);
}

} // namespace platform
