#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

struct Process::Native {
    pid_t pid = 0;
    // Reaping and signalling happen under this lock, so a reaped id is never signalled.
    mutable std::mutex lock;
    mutable bool reaped = false;
    mutable int code = 0;

    // Collects the child's status without blocking; the caller holds `lock`.
    void poll_locked() const {
        if (reaped)
            return;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            reaped = true;
            if (WIFEXITED(status))
                code = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                code = 128 + WTERMSIG(status);
            else
                code = -1;
        } else if (r < 0 && errno == ECHILD) {
            // Someone else reaped it (SIGCHLD ignored): it has ended, its code is lost.
            reaped = true;
            code = -1;
        }
    }

    bool send_locked(int sig) const {
        poll_locked();
        if (reaped)
            return false;
        return ::kill(pid, sig) == 0;
    }
};

Process::Process() = default;

Process::Process(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Process::~Process() = default;

qint64 Process::pid() const { return native_ ? native_->pid : 0; }

std::optional<int> Process::exit_code() const {
    if (!native_)
        return -1;
    std::lock_guard guard(native_->lock);
    native_->poll_locked();
    if (!native_->reaped)
        return std::nullopt;
    return native_->code;
}

bool Process::terminate() {
    if (!native_)
        return false;
    std::lock_guard guard(native_->lock);
    return native_->send_locked(SIGTERM);
}

bool Process::kill() {
    if (!native_)
        return false;
    std::lock_guard guard(native_->lock);
    return native_->send_locked(SIGKILL);
}

bool Process::wait_for_end(int timeout_ms) {
    const QDeadlineTimer deadline(qMax(0, timeout_ms));
    for (;;) {
        if (has_ended())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(10, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

namespace {

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

QString error_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

struct StderrFile {
    int fd = -1;
    StderrFile() = default;
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;
    ~StderrFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::shared_ptr<Process> Layer::start_process(const QString& program, const QStringList& args,
                                              const QString& working_dir,
                                              const QMap<QString, QString>& env_additions,
                                              QString* error, const QString& stderr_file) const {
    auto fail = [error](const QString& text) -> std::shared_ptr<Process> {
        if (error)
            *error = text;
        return nullptr;
    };
    if (program.isEmpty())
        return fail(error_text(ENOENT));

    // A relative path with a folder part would otherwise be looked up from the new working
    // folder; a bare name is looked up on PATH only.
    const bool has_folder = program.contains(QLatin1Char('/'));
    const QByteArray exe = QFile::encodeName(has_folder ? QFileInfo(program).absoluteFilePath() : program);

    std::vector<QByteArray> arg_store;
    arg_store.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        arg_store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : arg_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> env_store;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        const QString key = QString::fromLocal8Bit(eq < 0 ? entry : entry.left(eq));
        if (!env_additions.contains(key))
            env_store.push_back(entry);
    }
    for (auto it = env_additions.cbegin(); it != env_additions.cend(); ++it)
        env_store.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Opened here rather than by a spawn action: a link planted in its place is refused and an
    // existing file is made private again before anything is written to it. Appending, so that
    // the file can be cut back while the child still writes to it.
    StderrFile err_file;
    if (!stderr_file.isEmpty()) {
        const QByteArray err_path = QFile::encodeName(stderr_file);
        err_file.fd = ::open(err_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (err_file.fd < 0 || ::fchmod(err_file.fd, 0600) != 0)
            return fail(stderr_file + QStringLiteral(": ") + error_text(errno));
    }

    SpawnSetup setup;
    int rc = 0;
    for (int fd = 0; fd <= 2 && rc == 0; ++fd)
        rc = ::posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (rc == 0 && err_file.fd >= 0)
        rc = ::posix_spawn_file_actions_adddup2(&setup.actions, err_file.fd, 2);
    // Descriptors of ours that lack close-on-exec (a lock file, a socket) must not live on
    // in a mount that outlives the program.
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    const QByteArray dir = QFile::encodeName(working_dir);
    if (rc == 0 && !working_dir.isEmpty())
        rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, dir.constData());

    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&setup.attr, &no_signals);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // Its own session: no controlling terminal, and a signal to our process group (Ctrl+C in
    // a terminal) does not reach the mount.
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc != 0)
        return fail(error_text(rc));

    pid_t pid = 0;
    rc = has_folder ? ::posix_spawn(&pid, exe.constData(), &setup.actions, &setup.attr, argv.data(), envp.data())
                    : ::posix_spawnp(&pid, exe.constData(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0)
        return fail(error_text(rc));

    auto native = std::make_unique<Process::Native>();
    native->pid = pid;
    return std::make_shared<Process>(std::move(native));
}

} // namespace platform
