#include "platform/platform.h"
#include "platform/posix/rclone_mounts.h"
#include "platform/quiet_commands.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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

struct MountEntry {
    QByteArray point;
    bool fuse = false; // answered by a FUSE daemon (rclone), which may hang
};

// The mounts of this process's mount namespace; nothing when the table can't be read.
std::optional<QList<MountEntry>> mount_table() {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<MountEntry> mounts;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() <= 4)
            continue;
        MountEntry entry;
        entry.point = unescape_mountinfo(fields[4]);
        // The optional fields end with "-", then comes the file system type.
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        const QByteArray type = dash > 0 ? fields.value(dash + 1) : QByteArray();
        entry.fuse = type == "fuse" || type == "fuseblk" || type.startsWith("fuse.");
        mounts << entry;
    }
    return mounts;
}

// The kernel lists mount points with every symbolic link resolved.
QByteArray resolved_drive_folder(const QString& folder) {
    char buf[PATH_MAX + 1];
    const QByteArray native = QFile::encodeName(folder);
    if (!::realpath(native.constData(), buf))
        return native;
    return QByteArray(buf);
}

// A root that no FUSE daemon answers (a bind mount, a tmpfs): the kernel answers at once.
bool stat_succeeds(const QByteArray& path) {
    struct stat st {};
    struct statfs fs {};
    return ::stat(path.constData(), &st) == 0 && ::statfs(path.constData(), &fs) == 0;
}

// What the mount table says of the drive roots in the drive folder, as bit masks (bit 0 is
// A:). A FUSE root is live while its rclone runs (see rclone_mounts.h); nothing asks it.
struct DriveTable {
    QByteArray base;         // the resolved drive folder and a slash
    quint32 listed = 0;      // a mount on the root, live or dead
    quint32 inner = 0;       // a mount inside the drive, which holds the letter as well
    quint32 other_roots = 0; // the root seen is no FUSE mount
    quint32 live_fuse = 0;   // the root seen is a FUSE mount that its rclone serves

    // Whether drive `name` ("X:") has a live mount on its root.
    bool root_live(const QString& name) const {
        const quint32 bit = quint32(1) << (name[0].unicode() - u'A');
        return (live_fuse & bit) ||
               ((other_roots & bit) && stat_succeeds(base + QFile::encodeName(name)));
    }
    bool root_listed(const QString& name) const {
        return listed & (quint32(1) << (name[0].unicode() - u'A'));
    }
};

// `live`: tell live FUSE roots from dead ones, which takes a walk over /proc.
std::optional<DriveTable> drive_table(const QString& folder, bool live = true) {
    const auto mounts = mount_table();
    if (!mounts)
        return std::nullopt;
    DriveTable table;
    const QByteArray resolved = resolved_drive_folder(folder);
    table.base = resolved + '/';
    quint32 fuse_roots = 0;
    for (const MountEntry& entry : *mounts) {
        if (!entry.point.startsWith(table.base))
            continue;
        const QByteArray rest = entry.point.mid(table.base.size());
        if (rest.size() < 2 || rest[0] < 'A' || rest[0] > 'Z' || rest[1] != ':')
            continue;
        const quint32 bit = quint32(1) << (rest[0] - 'A');
        if (rest.size() == 2) {
            table.listed |= bit;
            // Mounts stack: the last one listed on the root is the one seen there.
            fuse_roots = entry.fuse ? fuse_roots | bit : fuse_roots & ~bit;
            table.other_roots = entry.fuse ? table.other_roots & ~bit : table.other_roots | bit;
        } else if (rest[2] == '/') {
            table.inner |= bit;
        }
    }
    if (live && fuse_roots)
        table.live_fuse = fuse_roots & drives_served_by_rclone(resolved, fuse_roots);
    return table;
}

QString fusermount() {
    const QString found = QStandardPaths::findExecutable(
        QStringLiteral("fusermount3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return found.isEmpty() ? QStringLiteral("fusermount3") : found;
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
    const auto table = drive_table(drive_folder());
    if (!table)
        return DriveSnapshot(std::nullopt, [](const QString& letter) { return letter.isEmpty(); });
    return DriveSnapshot(table->inner | table->other_roots | table->live_fuse,
                         [table = *table](const QString& letter) {
                             if (letter.isEmpty())
                                 return true; // the root of the current drive
                             const QString name = drive_name(letter);
                             return !name.isEmpty() && table.root_live(name);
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
    for (int attempt = 0;; ++attempt) {
        const auto table = drive_table(drive_folder());
        if (!table)
            return false;
        if (!table->root_listed(name))
            break;
        if (attempt == 4 || table->root_live(name))
            return false; // a live drive is not ours to take
        run_quietly({{fusermount(), QStringLiteral("-u"), QStringLiteral("-z"), path}},
                    unmount_timeout_ms);
    }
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
    release_drives({letter}, unmount_timeout_ms);
}

void Layer::release_drives(const QStringList& letters, int timeout_ms) const {
    const QString folder = drive_folder();
    const auto table = drive_table(folder, false);
    QList<QStringList> commands;
    for (const QString& letter : letters) {
        const QString name = drive_name(letter);
        // Only what is listed: a drive that rclone unmounted itself needs no command.
        if (!name.isEmpty() && (!table || table->root_listed(name)))
            commands << QStringList{fusermount(), QStringLiteral("-u"), QStringLiteral("-z"),
                                    QDir(folder).filePath(name)};
    }
    run_quietly(commands, timeout_ms);
}

} // namespace platform
