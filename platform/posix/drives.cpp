#include "platform/platform.h"
#include "platform/root_checks.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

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
    quint64 id = 0;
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
        entry.id = fields[0].toULongLong();
        entry.point = unescape_mountinfo(fields[4]);
        // The optional fields end with "-", then comes the file system type.
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"), 6);
        const QByteArray type = dash > 0 ? fields.value(dash + 1) : QByteArray();
        entry.fuse = type == "fuse" || type == "fuseblk" || type.startsWith("fuse.");
        mounts << entry;
    }
    return mounts;
}

// The mount points alone.
std::optional<QList<QByteArray>> mount_points() {
    const auto mounts = mount_table();
    if (!mounts)
        return std::nullopt;
    QList<QByteArray> points;
    for (const MountEntry& entry : *mounts)
        points << entry.point;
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
bool stat_succeeds(const char* path) {
    struct stat st {};
    struct statfs fs {};
    return ::stat(path, &st) == 0 && ::statfs(path, &fs) == 0;
}

bool stat_succeeds(const QByteArray& path) {
    return stat_succeeds(path.constData());
}

int probe_child(void* path) {
    ::close_range(0, ~0U, 0); // none of our files: the single-instance lock, the display
    ::_exit(stat_succeeds(static_cast<const char*>(path)) ? 0 : 1);
}

// stat_succeeds in a child process that shares our memory, as posix_spawn starts one. A
// FUSE request that the daemon has taken but not answered holds the asking thread beyond
// any signal, and a process does not end while one of its threads is held: a thread of ours
// left waiting on a server that did not answer kept the program (and its single-instance
// lock) alive after quitting, until the server answered. Only the child waits in FUSE; the
// thread that waits for the child ends with the program. Blocks the caller.
bool stat_succeeds_in_child(const QByteArray& path) {
    constexpr std::size_t stack_size = 64 * 1024;
    const auto stack = std::make_unique<char[]>(stack_size);
    // The child must run no handler of ours: it shares our memory but not our threads.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child =
        ::clone(probe_child, stack.get() + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                const_cast<char*>(path.constData()));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0)
        return true; // no answer to be had now
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    return reaped != child || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
    const auto mounts = mount_table();
    if (!mounts)
        return DriveSnapshot(std::nullopt, [](const QString& letter) { return letter.isEmpty(); });
    const QByteArray base = resolved_drive_folder(drive_folder()) + '/';
    quint32 inner = 0;
    quint32 fuse_roots = 0;
    quint32 other_roots = 0;
    std::array<quint64, 26> root_mount{};
    for (const MountEntry& entry : *mounts) {
        if (!entry.point.startsWith(base))
            continue;
        const QByteArray rest = entry.point.mid(base.size());
        if (rest.size() < 2 || rest[0] < 'A' || rest[0] > 'Z' || rest[1] != ':')
            continue;
        const int index = rest[0] - 'A';
        const quint32 bit = quint32(1) << index;
        if (rest.size() == 2) {
            // Mounts stack: the last one listed on the root is the one seen there.
            root_mount[static_cast<std::size_t>(index)] = entry.id;
            fuse_roots = entry.fuse ? fuse_roots | bit : fuse_roots & ~bit;
            other_roots = entry.fuse ? other_roots & ~bit : other_roots | bit;
        } else if (rest[2] == '/') {
            inner |= bit; // a mount inside the drive holds the letter as well
        }
    }
    // A FUSE root that a test found dead (its rclone gone) is no drive. The tests run in
    // the background: a mount whose rclone does not answer counts as present meanwhile.
    quint32 live_fuse = 0;
    for (int index = 0; index < 26; ++index) {
        const quint32 bit = quint32(1) << index;
        if (!(fuse_roots & bit))
            continue;
        const QByteArray root = base + char('A' + index) + ':';
        if (root_counts_present(index, root_mount[static_cast<std::size_t>(index)],
                                [root] { return stat_succeeds_in_child(root); }))
            live_fuse |= bit;
    }
    return DriveSnapshot(
        inner | other_roots | live_fuse, [base, live_fuse, other_roots](const QString& letter) {
            if (letter.isEmpty())
                return true; // the root of the current drive
            const QString name = drive_name(letter);
            if (name.isEmpty())
                return false;
            const quint32 bit = quint32(1) << (name[0].unicode() - u'A');
            if (live_fuse & bit)
                return true;
            // Any other file system on the root answers from the kernel, without rclone.
            return (other_roots & bit) && stat_succeeds(base + QFile::encodeName(name));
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
    forget_root(name[0].unicode() - u'A');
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
    forget_root(name[0].unicode() - u'A');
}

} // namespace platform
