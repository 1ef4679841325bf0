/*
 * Runs a real rclone that mounts a local folder, and takes the mount as up only when a marker file
 * can be seen through it. start() writes the marker into the source, launches rclone and polls the
 * mount path; killing, freezing and thawing then act on that same process by signal. clean_up()
 * kills rclone before it detaches the mount point, and the destructor runs it again, which does no
 * harm when nothing is left.
 */
#include "support/local_mount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Detaches the mount at `path` even when it is busy or its server is dead, which is what -z adds
// to -u. The exit code is not looked at, so a path with nothing mounted on it is no error. An
// empty `program` means fusermount3 was not found, and nothing is done.
void run_fusermount_lazy(const QString& program, const QString& path) {
    if (program.isEmpty())
        return;
    QProcess child;
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(program, {QStringLiteral("-u"), QStringLiteral("-z"), path});
    if (child.waitForStarted(5000) && !child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished(1000);
    }
}

} // namespace

LocalMount::LocalMount(const QString& drive_folder, const QString& drive_letter,
                       const QString& source_dir)
    : folder(drive_folder), letter(drive_letter), source(source_dir),
      path(QDir(drive_folder).filePath(drive_letter)),
      // Found now: a test may change PATH while the mount is up.
      rclone_program(QStandardPaths::findExecutable(QStringLiteral("rclone"))),
      fusermount_program(QStandardPaths::findExecutable(QStringLiteral("fusermount3"))) {}

LocalMount::~LocalMount() {
    clean_up();
}

QString LocalMount::missing_component() {
    if (QStandardPaths::findExecutable(QStringLiteral("rclone")).isEmpty())
        return QStringLiteral("rclone is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        return QStringLiteral("fusermount3 is not installed");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("/dev/fuse cannot be used");
    return QString();
}

bool LocalMount::start(int timeout_ms) {
    // The marker goes into the source before rclone starts, so it can later be looked for under
    // the mount path.
    QFile marker(QDir(source).filePath(marker_name()));
    if (!marker.open(QIODevice::WriteOnly) || marker.write("marker\n") < 0) {
        error = QStringLiteral("cannot write the marker file");
        return false;
    }
    marker.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both this file and the cache folder below sit beside the source, not in it, so they do not
    // show up in the mount. The user's own rclone configuration is not read.
    env.insert(QStringLiteral("RCLONE_CONFIG"),
               QDir(source).filePath(QStringLiteral("../rclone-test.conf")));
    rclone.setProcessEnvironment(env);
    rclone.setWorkingDirectory(folder);
    rclone.setStandardInputFile(QProcess::nullDevice());
    rclone.setProcessChannelMode(QProcess::MergedChannels);
    // If the test process dies, rclone goes with it instead of holding the mount forever.
    rclone.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    rclone.start(rclone_program,
                 {QStringLiteral("mount"), source, letter, QStringLiteral("--vfs-cache-mode"),
                  QStringLiteral("off"), QStringLiteral("--cache-dir"),
                  QDir(source).filePath(QStringLiteral("../rclone-cache"))});
    if (!rclone.waitForStarted(5000)) {
        error = QStringLiteral("rclone did not start: ") + rclone.errorString();
        return false;
    }
    const QString shown = QDir(path).filePath(marker_name());
    const QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        // Checked before the marker, so an rclone that gives up early is reported with its own
        // output instead of after the full time-out.
        if (rclone.state() != QProcess::Running) {
            error = QStringLiteral("rclone ended: ") + QString::fromUtf8(rclone.readAll());
            return false;
        }
        if (QFileInfo::exists(shown))
            return true;
        // Serves as the pause between looks, and lets QProcess notice the end of rclone without an
        // event loop.
        rclone.waitForFinished(100);
    }
    // rclone is still running here; clean_up() or the destructor ends it.
    error = QStringLiteral("the mount did not appear: ") + QString::fromUtf8(rclone.readAll());
    return false;
}

void LocalMount::kill_rclone() {
    if (rclone.state() == QProcess::NotRunning)
        return;
    // SIGKILL also ends a stopped process, so a frozen rclone needs no thaw first.
    rclone.kill();
    rclone.waitForFinished(5000);
}

void LocalMount::freeze_rclone() {
    // The state check matters: without a process the id is 0, and kill(0, ...) would stop the
    // test's own process group.
    if (rclone.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(rclone.processId()), SIGSTOP);
}

void LocalMount::thaw_rclone() {
    if (rclone.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(rclone.processId()), SIGCONT);
}

void LocalMount::clean_up() {
    kill_rclone();
    run_fusermount_lazy(fusermount_program, path);
}
