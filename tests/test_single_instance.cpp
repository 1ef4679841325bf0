// The single-instance guard: the title rule, failures of the system, the real objects of
// this machine in one process, and real starts of the program.

#include "core/program_values.h"
#include "platform/platform.h"
#include "support/app_folders.h"
#include "support/wait_limits.h"
#include "window/main_window.h"
#include "window/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The environment that posix_spawnp hands to the child in run_guard_helper; POSIX leaves this
// declaration to the program.
extern char** environ;

// The "raised" column of guard_with_failing_system_data stores this list type, and addColumn and
// QFETCH pass values through Qt's metatype system.
Q_DECLARE_METATYPE(QList<qintptr>)

namespace {

// The window's poll for a later start's request, a tenth of a second apart.
MainTimings quick_polls() {
    MainTimings timings;
    timings.show_event_interval_ms = 100;
    return timings;
}

// Re-run of this test program as a first instance that starts a long child process and
// then waits to be killed.
constexpr const char* helper_variable = "VELMORA_TEST_GUARD_HELPER";

// Returns only on failure: 3 when the guard is already held, 4 when the child cannot be spawned.
// On success it prints the child's pid and sleeps until a signal ends it.
int run_guard_helper() {
    fix_program_values();
    if (!ensure_single_instance())
        return 3;
    // A plain spawn: the child inherits every descriptor not marked close-on-exec.
    pid_t child = 0;
    // argv wants pointers to writable char, so the two words are arrays and not string literals.
    char sleep_name[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_name, seconds, nullptr};
    if (::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0)
        return 4;
    // The line is also the ready signal: it is printed after the guard is taken and the child
    // runs, so the reader may then check the lock at once.
    std::printf("%d\n", static_cast<int>(child));
    // Output to a pipe is buffered in blocks and this process never exits by itself, so without
    // the flush the reader would wait in vain.
    std::fflush(stdout);
    // pause() returns after a handled signal, so it is called again in a loop.
    for (;;)
        ::pause();
}

// Existing has a meaning for the mutex alone; create_show_event treats it like Ok.
enum class Mode { Ok, Fail, Throw, Existing };

// A system whose guard objects fail as a case asks. Handles: 11 and 12 the session's event
// and mutex, 13 and 14 the settings folder's.
class FailingLayer : public platform::Layer {
public:
    Mode event = Mode::Ok;
    Mode mutex = Mode::Ok;
    Mode folder_mutex = Mode::Ok;
    bool set_ok = true;
    bool windows_throw = false;
    QList<platform::TopLevelWindow> windows;
    mutable QList<qintptr> signalled; // 0 for a call with an empty handle
    mutable QList<qintptr> raised;

    platform::InstanceHandle create_show_event(const QString&, const QString&,
                                               platform::InstanceScope scope) const override {
        if (event == Mode::Throw)
            throw std::runtime_error("event");
        if (event == Mode::Fail)
            return {};
        return scope == platform::InstanceScope::session ? 11 : 13;
    }
    platform::InstanceMutex create_instance_mutex(const QString&, const QString&,
                                                  platform::InstanceScope scope) const override {
        const bool session = scope == platform::InstanceScope::session;
        const qintptr handle = session ? 12 : 14;
        switch (session ? mutex : folder_mutex) {
        case Mode::Throw:
            throw std::runtime_error("mutex");
        case Mode::Fail:
            return {};
        case Mode::Existing:
            return {handle, true};
        case Mode::Ok:
            break;
        }
        return {handle, false};
    }
    bool set_show_event(const platform::InstanceHandle& handle) const override {
        signalled.append(handle.value_or(0));
        return set_ok;
    }
    bool take_show_event(const platform::InstanceHandle&) const override { return false; }
    void close_instance_handle(const platform::InstanceHandle&) const override {}
    QList<platform::TopLevelWindow> visible_top_level_windows() const override {
        if (windows_throw)
            throw std::runtime_error("windows");
        return windows;
    }
    void restore_and_raise_window(std::intptr_t id) const override { raised.append(id); }
};

// How a start finds its runtime folder.
enum class Runtime { unset, own, other };

// Result of one run of the program. exit_code stays -1 after a timeout or a crash, so a comparison
// with 0 rejects both as well as a failing exit.
struct Start {
    int exit_code = -1;
    qint64 elapsed_ms = 0;
    bool finished = false;
};

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Runtime)
Q_DECLARE_METATYPE(platform::InstanceScope)

class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<QTemporaryDir> other_runtime; // of a start from another session
    // Replacing this in the next init() destroys the previous QTemporaryDir, which removes its
    // folder.
    std::unique_ptr<QTemporaryDir> config;
    QList<QProcess*> started;
    // Processes that were not started through QProcess and would outlive their parent.
    QList<pid_t> stray_pids;

    // The folder where the guard puts its objects when the runtime folder cannot be used, as
    // objects_live_in_runtime_folder_else_app_data checks.
    QString app_data_dir() const { return config->filePath(QStringLiteral("Dunmere")); }

    QProcessEnvironment program_env(const QString& config_home, Runtime kind = Runtime::own) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home);
        if (kind == Runtime::unset)
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       (kind == Runtime::own ? runtime : other_runtime)->path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELMORA_DRIVE_ROOT"),
                   runtime->filePath(QStringLiteral("drives")));
        return env;
    }

    QProcess* launch(const QString& program, const QProcessEnvironment& env,
                     const QStringList& args = {}) {
        auto* p = new QProcess(this);
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->setArguments(args);
        p->start();
        started.append(p);
        return p;
    }

    // Without VELMORA_EXE the path is empty, nothing starts, and start_and_wait reports an
    // unfinished run with exit code -1.
    static QString velmora() { return qEnvironmentVariable("VELMORA_EXE"); }

    // Starts the program and waits up to `limit_ms` for it to end.
    Start start_and_wait(const QString& config_home, int limit_ms, Runtime kind = Runtime::own) {
        QElapsedTimer clock;
        clock.start();
        QProcess* p = launch(velmora(), program_env(config_home, kind));
        Start result;
        result.finished = p->waitForFinished(limit_ms);
        result.elapsed_ms = clock.elapsed();
        if (result.finished && p->exitStatus() == QProcess::NormalExit)
            result.exit_code = p->exitCode();
        return result;
    }

    // The process that holds the flock of the lock file in `folder`, read from /proc/locks so
    // that looking never takes the lock itself (a start at that moment would take itself for a
    // second one).
    static pid_t lock_holder(const QString& folder) {
        struct stat st {};
        if (::stat(QFile::encodeName(QDir(folder).filePath(MUTEX_NAME)).constData(), &st) != 0)
            return 0;
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return 0;
        static const QRegularExpression line(
            QStringLiteral(R"(FLOCK\s+\S+\s+WRITE\s+(\d+)\s+[0-9a-f]+:[0-9a-f]+:(\d+)\s)"));
        for (const QByteArray& raw : locks.readAll().split('\n')) {
            const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
            if (m.hasMatch() && m.captured(2).toULongLong() == st.st_ino)
                return static_cast<pid_t>(m.captured(1).toInt());
        }
        return 0;
    }

    static bool wait_for_lock_holder(pid_t pid, const QString& folder, int limit_ms) {
        return QTest::qWaitFor([&] { return lock_holder(folder) == pid; }, scaled_ms(limit_ms));
    }

    // A config home whose config.ini names the real rclone, so no setup assistant comes up.
    QString config_home_with_rclone(const QString& name) const {
        const QString home = config->filePath(name);
        QDir().mkpath(home + QStringLiteral("/Dunmere"));
        AppFolders::write_file(home + QStringLiteral("/Dunmere/config.ini"),
                               AppFolders::general_only());
        return home;
    }

private Q_SLOTS:
    void init() {
        runtime = std::make_unique<QTemporaryDir>();
        other_runtime = std::make_unique<QTemporaryDir>();
        config = std::make_unique<QTemporaryDir>();
        QVERIFY(runtime->isValid() && other_runtime->isValid() && config->isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
        fix_program_values();
    }

    void cleanup() {
        platform::set_layer(nullptr);
        release_single_instance();
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        started.clear();
        for (pid_t pid : stray_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr,
                      0); // reaped by us only when it was our child; harmless otherwise
        }
        stray_pids.clear();
    }

    void title_rule_data() {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<qsizetype>("expected");
        auto row = [](const char* name, QStringList titles, qsizetype expected) {
            QTest::newRow(name) << titles << expected;
        };
        row("own window title", {QStringLiteral("Velmora - V.1.0.18.0")}, 0);
        row("name alone", {QStringLiteral("Velmora")}, 0);
        row("second name", {QStringLiteral("Dunmere - V.1.0.17.0")}, 0);
        row("hyphen right after the name", {QStringLiteral("Velmora-Tools")}, -1);
        row("letter right after the name", {QStringLiteral("Velmoras")}, -1);
        row("tab instead of blank", {QStringLiteral("Velmora\t- V.1")}, -1);
        row("lower case", {QStringLiteral("velmora - V.1.0.18.0")}, -1);
        row("upper case", {QStringLiteral("DUNMERE")}, -1);
        row("leading blank is not trimmed", {QStringLiteral(" Velmora")}, -1);
        row("name not at the start", {QStringLiteral("About Velmora")}, -1);
        row("empty title", {QString()}, -1);
        row("no windows", {}, -1);
        row("another program with a matching title",
            {QStringLiteral("Velmora notes.txt - Editor"), QStringLiteral("Velmora")}, 0);
        row("first match in window order wins over name order",
            {QStringLiteral("Files"), QStringLiteral("Dunmere - V.1"),
             QStringLiteral("Velmora - V.1")},
            1);
        row("skips non-matching windows",
            {QStringLiteral(""), QStringLiteral("Velmora-"), QStringLiteral("Velmora ")}, 2);
    }

    void title_rule() {
        QFETCH(QStringList, titles);
        QFETCH(qsizetype, expected);
        QCOMPARE(first_instance_window_title(titles), expected);
    }

    void guard_with_failing_system_data() {
        QTest::addColumn<Mode>("event");
        QTest::addColumn<Mode>("mutex");
        QTest::addColumn<Mode>("folder_mutex");
        QTest::addColumn<bool>("set_ok");
        QTest::addColumn<bool>("windows_throw");
        QTest::addColumn<bool>("go_on");
        QTest::addColumn<QList<qintptr>>("signalled");
        QTest::addColumn<QList<qintptr>>("raised");
        auto row = [](const char* name, Mode event, Mode mutex, Mode folder_mutex, bool set_ok,
                      bool windows_throw, bool go_on, QList<qintptr> signalled,
                      QList<qintptr> raised) {
            QTest::newRow(name) << event << mutex << folder_mutex << set_ok << windows_throw
                                << go_on << signalled << raised;
        };
        const Mode ok = Mode::Ok;
        row("first instance", ok, ok, ok, true, false, true, {}, {});
        row("mutex cannot be created", ok, Mode::Fail, ok, true, false, true, {}, {});
        row("mutex creation throws", ok, Mode::Throw, ok, true, false, true, {}, {});
        row("event creation throws", Mode::Throw, Mode::Existing, ok, true, false, true, {}, {});
        row("event missing, later start still ends", Mode::Fail, Mode::Existing, ok, false, false,
            false, {0, 0}, {7});
        row("signal and window search fail, later start still ends", ok, Mode::Existing, ok, false,
            true, false, {11, 13}, {});
        row("later start raises the first matching window", ok, Mode::Existing, ok, true, false,
            false, {11, 13}, {7});
        row("settings folder held by a start of another session", ok, ok, Mode::Existing, true,
            false, false, {11, 13}, {7});
        row("no session objects, settings folder held", ok, Mode::Fail, Mode::Existing, true, false,
            false, {11, 13}, {7});
        row("settings folder lock cannot be created", ok, ok, Mode::Fail, true, false, true, {},
            {});
        row("settings folder lock throws", ok, ok, Mode::Throw, true, false, true, {}, {});
    }

    void guard_with_failing_system() {
        QFETCH(Mode, event);
        QFETCH(Mode, mutex);
        QFETCH(Mode, folder_mutex);
        QFETCH(bool, set_ok);
        QFETCH(bool, windows_throw);
        QFETCH(bool, go_on);
        QFETCH(QList<qintptr>, signalled);
        QFETCH(QList<qintptr>, raised);
        FailingLayer sys;
        sys.event = event;
        sys.mutex = mutex;
        sys.folder_mutex = folder_mutex;
        sys.set_ok = set_ok;
        sys.windows_throw = windows_throw;
        sys.windows = {{3, QStringLiteral("Velmora-Tools")},
                       {7, QStringLiteral("Velmora - V.1.0.18.0")},
                       {9, QStringLiteral("Dunmere")}};
        platform::set_layer(&sys);
        const auto restore = qScopeGuard([] {
            platform::set_layer(nullptr);
            // The double's handles mean nothing to the real layer.
            for (platform::InstanceHandle* handle :
                 {&_MUTEX_HANDLE, &_SHOW_EVENT_HANDLE, &_FOLDER_MUTEX_HANDLE,
                  &_FOLDER_SHOW_EVENT_HANDLE})
                handle->reset();
        });
        QCOMPARE(ensure_single_instance(), go_on);
        QCOMPARE(sys.signalled, signalled);
        QCOMPARE(sys.raised, raised);
    }

    void objects_live_in_runtime_and_app_data_folders_data() {
        QTest::addColumn<QString>("runtime_kind");
        QTest::addColumn<bool>("in_runtime");
        QTest::newRow("private runtime folder") << "private" << true;
        QTest::newRow("no runtime folder") << "unset" << false;
        QTest::newRow("runtime folder open to others") << "shared" << false;
        QTest::newRow("relative runtime folder") << "relative" << false;
        QTest::newRow("runtime folder is the application-data folder") << "app data" << false;
    }

    // The lock and the show request always in the application-data folder, and in a usable
    // runtime folder as well; each held against every other open.
    void objects_live_in_runtime_and_app_data_folders() {
        QFETCH(QString, runtime_kind);
        QFETCH(bool, in_runtime);
        if (runtime_kind == QLatin1String("unset"))
            qunsetenv("XDG_RUNTIME_DIR");
        else if (runtime_kind == QLatin1String("shared"))
            QVERIFY(::chmod(QFile::encodeName(runtime->path()).constData(), 0755) == 0);
        else if (runtime_kind == QLatin1String("relative"))
            qputenv("XDG_RUNTIME_DIR", "run");
        else if (runtime_kind == QLatin1String("app data"))
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(app_data_dir()));
        QVERIFY(ensure_single_instance());
        QVERIFY(_FOLDER_MUTEX_HANDLE && _FOLDER_SHOW_EVENT_HANDLE);
        QCOMPARE(_MUTEX_HANDLE.has_value(), in_runtime);
        QCOMPARE(_SHOW_EVENT_HANDLE.has_value(), in_runtime);
        const platform::Layer& sys = platform::layer();
        for (const QString& folder : {app_data_dir(), runtime->path()}) {
            const bool expected = folder == app_data_dir() || in_runtime;
            QCOMPARE(QFileInfo(QDir(folder).filePath(MUTEX_NAME)).isFile(), expected);
            struct stat st {};
            const QByteArray fifo = QFile::encodeName(QDir(folder).filePath(SHOW_EVENT_NAME));
            QCOMPARE(::stat(fifo.constData(), &st) == 0, expected);
            if (!expected)
                continue;
            QVERIFY(S_ISFIFO(st.st_mode));
            QCOMPARE(st.st_mode & 077, 0u);
            QCOMPARE(lock_holder(folder), ::getpid());
        }
        const platform::InstanceMutex folder_lock = sys.create_instance_mutex(
            MUTEX_NAME, app_data_dir(), platform::InstanceScope::settings_folder);
        QVERIFY(folder_lock.handle && folder_lock.already_existed);
        sys.close_instance_handle(folder_lock.handle);
    }

    void guard_objects_in_one_process_data() {
        QTest::addColumn<platform::InstanceScope>("scope");
        QTest::newRow("session") << platform::InstanceScope::session;
        QTest::newRow("settings folder") << platform::InstanceScope::settings_folder;
    }

    void guard_objects_in_one_process() {
        QFETCH(platform::InstanceScope, scope);
        QVERIFY(ensure_single_instance());
        QVERIFY(_MUTEX_HANDLE && _SHOW_EVENT_HANDLE && _FOLDER_MUTEX_HANDLE &&
                _FOLDER_SHOW_EVENT_HANDLE);
        const platform::Layer& sys = platform::layer();
        // Another open of the lock counts as another instance, even inside this process.
        platform::InstanceMutex later =
            sys.create_instance_mutex(MUTEX_NAME, app_data_dir(), scope);
        QVERIFY(later.handle);
        QVERIFY(later.already_existed);
        sys.close_instance_handle(later.handle);

        release_single_instance();
        QVERIFY(!_MUTEX_HANDLE && !_SHOW_EVENT_HANDLE && !_FOLDER_MUTEX_HANDLE &&
                !_FOLDER_SHOW_EVENT_HANDLE);
        platform::InstanceMutex after =
            sys.create_instance_mutex(MUTEX_NAME, app_data_dir(), scope);
        QVERIFY(after.handle);
        QVERIFY(!after.already_existed);
        sys.close_instance_handle(after.handle);
    }

    void show_request_data() {
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("signaller_ends");
        QTest::addColumn<bool>("holder_ends");
        QTest::addColumn<bool>("pending");
        QTest::newRow("no request") << 0 << false << false << false;
        QTest::newRow("one request") << 1 << false << false << true;
        QTest::newRow("several requests before one poll") << 5 << false << false << true;
        QTest::newRow("request of a start that has ended") << 2 << true << false << true;
        // A FIFO drops its unread data once no process has it open, so a request cannot survive
        // into a later first instance.
        QTest::newRow("request left when every holder ended") << 2 << true << true << false;
    }

    void show_request() {
        QFETCH(int, requests);
        QFETCH(bool, signaller_ends);
        QFETCH(bool, holder_ends);
        QFETCH(bool, pending);
        const platform::Layer& sys = platform::layer();
        const auto scope = platform::InstanceScope::session;
        platform::InstanceHandle holder =
            sys.create_show_event(SHOW_EVENT_NAME, app_data_dir(), scope);
        platform::InstanceHandle signaller =
            sys.create_show_event(SHOW_EVENT_NAME, app_data_dir(), scope);
        QVERIFY(holder && signaller);
        for (int i = 0; i < requests; ++i)
            QVERIFY(sys.set_show_event(signaller));
        if (signaller_ends)
            sys.close_instance_handle(signaller);
        if (holder_ends) {
            sys.close_instance_handle(holder);
            holder = sys.create_show_event(SHOW_EVENT_NAME, app_data_dir(), scope);
            QVERIFY(holder);
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(sys.take_show_event(holder), pending);
        QCOMPARE(sys.take_show_event(holder), false);
        QVERIFY(clock.elapsed() < 100);
        sys.close_instance_handle(holder);
        if (!signaller_ends)
            sys.close_instance_handle(signaller);
    }

    void child_process_does_not_keep_the_lock() {
        QProcessEnvironment env = program_env(config->path());
        env.insert(QString::fromLatin1(helper_variable), QStringLiteral("1"));
        QProcess* helper = launch(QCoreApplication::applicationFilePath(), env);
        QVERIFY(helper->waitForReadyRead(5000));
        const pid_t child = static_cast<pid_t>(helper->readLine().trimmed().toInt());
        QVERIFY(child > 0);
        stray_pids.append(child);
        QCOMPARE(lock_holder(runtime->path()), static_cast<pid_t>(helper->processId()));
        QCOMPARE(lock_holder(app_data_dir()), static_cast<pid_t>(helper->processId()));

        ::kill(static_cast<pid_t>(helper->processId()), SIGKILL);
        QVERIFY(helper->waitForFinished(5000));
        QCOMPARE(::kill(child, 0), 0); // the child still runs
        for (const auto scope :
             {platform::InstanceScope::session, platform::InstanceScope::settings_folder}) {
            platform::InstanceMutex next =
                platform::layer().create_instance_mutex(MUTEX_NAME, app_data_dir(), scope);
            QVERIFY(next.handle);
            QVERIFY2(!next.already_existed, "the child process kept the lock");
            platform::layer().close_instance_handle(next.handle);
        }
    }

    void later_start_shows_window_at_next_poll_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Runtime>("first");
        QTest::addColumn<Runtime>("later");
        QTest::addColumn<bool>(
            "same_settings"); // else the later start has a config home of its own
        QTest::newRow("hidden to the tray") << "hidden" << Runtime::own << Runtime::own << false;
        QTest::newRow("minimised") << "minimised" << Runtime::own << Runtime::own << false;
        QTest::newRow("shown") << "shown" << Runtime::own << Runtime::own << false;
        QTest::newRow("same settings, later start without a runtime folder")
            << "hidden" << Runtime::own << Runtime::unset << true;
        QTest::newRow("same settings, later start from another session")
            << "hidden" << Runtime::own << Runtime::other << true;
        QTest::newRow("same settings, first without a runtime folder")
            << "hidden" << Runtime::unset << Runtime::own << true;
    }

    // This process is the first instance; the later start is the real program.
    void later_start_shows_window_at_next_poll() {
        QFETCH(QString, state);
        QFETCH(Runtime, first);
        QFETCH(Runtime, later);
        QFETCH(bool, same_settings);
        if (first == Runtime::unset)
            qunsetenv("XDG_RUNTIME_DIR");
        AppFolders folders;
        AppFolders::write_file(folders.config_file(), AppFolders::general_only());
        QVERIFY(ensure_single_instance());
        Main window(quick_polls());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (state == QLatin1String("hidden"))
            window.hide();
        else if (state == QLatin1String("minimised"))
            window.showMinimized();
        // A poll passes without a request.
        QTest::qWait(scaled_ms(window.timings.show_event_interval_ms + 100));
        const QByteArray config_before = AppFolders::read_file(folders.config_file());

        QCOMPARE(window.isVisible(), state != QLatin1String("hidden"));
        // With a config home of its own, a second start shows it built no window: it writes
        // no config.ini there.
        const QString later_home =
            same_settings ? folders.app_data_base() : config->filePath(QStringLiteral("later"));
        const Start second = start_and_wait(later_home, 3000, later);
        QVERIFY(second.finished);
        QCOMPARE(second.exit_code, 0);
        QVERIFY2(second.elapsed_ms < 1000, qPrintable(QString::number(second.elapsed_ms)));
        if (same_settings) {
            QCOMPARE(AppFolders::read_file(folders.config_file()), config_before);
        } else {
            QVERIFY(!QFileInfo::exists(later_home + QStringLiteral("/Dunmere/config.ini")));
            QVERIFY(QFileInfo(later_home + QStringLiteral("/Dunmere")).isDir());
        }

        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible() && !window.isMinimized(), scaled_ms(1500));
    }

    void second_start_on_the_same_settings_ends_data() {
        QTest::addColumn<Runtime>("first");
        QTest::addColumn<Runtime>("later");
        QTest::newRow("desktop first, then without a runtime folder")
            << Runtime::own << Runtime::unset;
        QTest::newRow("without a runtime folder first, then desktop")
            << Runtime::unset << Runtime::own;
        QTest::newRow("two sessions with runtime folders of their own")
            << Runtime::own << Runtime::other;
    }

    // Both are the real program on one config.ini: the later one ends at once as a second start,
    // whatever runtime folder each has; the first keeps running and keeps its locks.
    void second_start_on_the_same_settings_ends() {
        QFETCH(Runtime, first);
        QFETCH(Runtime, later);
        const QString home = config_home_with_rclone(QStringLiteral("shared"));
        const QString data = home + QStringLiteral("/Dunmere");
        QProcess* running = launch(velmora(), program_env(home, first));
        QVERIFY(running->waitForStarted(5000));
        const auto pid = static_cast<pid_t>(running->processId());
        QVERIFY(wait_for_lock_holder(pid, data, 5000));
        // Its window is up once it has saved the window settings.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(data + QStringLiteral("/settings.json")),
                                 scaled_ms(15000));
        const QByteArray config_before =
            AppFolders::read_file(data + QStringLiteral("/config.ini"));

        const Start second = start_and_wait(home, 3000, later);
        QVERIFY2(second.finished, "the later start runs beside the first");
        QCOMPARE(second.exit_code, 0);
        QVERIFY2(second.elapsed_ms < scaled_ms(1000),
                 qPrintable(QString::number(second.elapsed_ms)));
        QCOMPARE(running->state(), QProcess::Running);
        QCOMPARE(lock_holder(data), pid);
        if (first != Runtime::unset)
            QCOMPARE(lock_holder((first == Runtime::own ? runtime : other_runtime)->path()), pid);
        QCOMPARE(AppFolders::read_file(data + QStringLiteral("/config.ini")), config_before);
    }

    void several_starts_between_two_polls_show_once() {
        AppFolders folders;
        AppFolders::write_file(folders.config_file(), AppFolders::general_only());
        QVERIFY(ensure_single_instance());
        Main window(quick_polls());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.hide();
        // Waiting for a process does not run this thread's event loop, so no poll happens
        // until all three have ended.
        for (int i = 0; i < 3; ++i) {
            const Start later = start_and_wait(config->filePath(QStringLiteral("later")), 3000);
            QCOMPARE(later.exit_code, 0);
        }
        // The three requests are waiting, but no poll has run yet.
        QVERIFY(!window.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), scaled_ms(1500));
        window.hide();
        // Two more polls: a request left over would show the window again.
        QTest::qWait(scaled_ms(2 * window.timings.show_event_interval_ms + 100));
        // The wait above is 2 * 100 + 100 = 300 ms before scaling, which leaves room for two
        // polls.
        QVERIFY2(!window.isVisible(), "one wake-up request showed the window twice");
    }

    void killed_instance_leaves_nothing_behind() {
        const QString home = config_home_with_rclone(QStringLiteral("first"));
        const QString data = home + QStringLiteral("/Dunmere");
        QProcess* first = launch(velmora(), program_env(home));
        QVERIFY(first->waitForStarted(5000));
        QVERIFY(
            wait_for_lock_holder(static_cast<pid_t>(first->processId()), runtime->path(), 5000));
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));

        QProcess* next = launch(velmora(), program_env(home));
        QVERIFY(next->waitForStarted(5000));
        for (const QString& folder : {runtime->path(), data})
            QVERIFY2(wait_for_lock_holder(static_cast<pid_t>(next->processId()), folder, 5000),
                     "the start after a killed instance did not become the first instance");
        QVERIFY(next->state() == QProcess::Running);

        const Start later = start_and_wait(config->filePath(QStringLiteral("later")), 3000);
        QCOMPARE(later.exit_code, 0);
        QVERIFY(later.elapsed_ms < 1000);
        QVERIFY(next->state() == QProcess::Running);
    }

    // What the restart does before it starts the new process: the new one, on the same
    // settings and in the same session, is a first instance.
    void released_guard_lets_a_new_start_run() {
        QVERIFY(ensure_single_instance());
        release_single_instance();
        AppFolders::write_file(app_data_dir() + QStringLiteral("/config.ini"),
                               AppFolders::general_only());
        QProcess* next = launch(velmora(), program_env(config->path()));
        QVERIFY(next->waitForStarted(5000));
        for (const QString& folder : {runtime->path(), app_data_dir()})
            QVERIFY2(wait_for_lock_holder(static_cast<pid_t>(next->processId()), folder, 5000),
                     "a start after the release took itself for a second instance");
    }
};

int main(int argc, char** argv) {
    // Checked before the tests are set up, because the helper is this same program and would
    // otherwise run the whole suite again. It also needs no QApplication.
    if (qEnvironmentVariableIsSet(helper_variable))
        return run_guard_helper();
    QApplication app(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_single_instance.moc"
