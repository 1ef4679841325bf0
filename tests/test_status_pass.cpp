// The status pass over a mix of targets on real drives: live, dead and absent mounts with
// fixed letters, automatic letters with and without a mount of an earlier run, no letter.
// The table must read as it always did, with one process listing for the whole pass. Mounts
// over a private sshd whose server or rclone is stopped must never hold the window up nor
// leave a process of the program behind, and a crashed mount must give its letter back.

#include "core/mount_worker.h"
#include "core/rclone_args.h"
#include "mounting/open_drive_button.h"
#include "support/config_text.h"
#include "support/mount_fixture.h"
#include "support/process_tree.h"
#include "support/run_names.h"
#include "support/sshd_fixture.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace {

// Carried by a running rclone: a name of this run alone (see run_names.h).
const QString left_over = run_name(QStringLiteral("left over"));

// Lets the real process listing answer and counts how often it is asked.
class CountingFolders : public WindowFixture {
public:
    mutable int listings = 0;
    std::optional<QStringList> rclone_command_lines(int timeout_ms) const override {
        ++listings;
        return WindowFixture::rclone_command_lines(timeout_ms);
    }
};

// The letter and status of a row and its open-drive button as "<letter> for <target>", or "-".
QStringList row_view(const Main& main, int row) {
    const TargetTableWidget* table = main.table;
    QWidget* cell = table->cellWidget(row, open_drive_column);
    const OpenDriveButton* button = cell ? cell->findChild<OpenDriveButton*>() : nullptr;
    return {table->item(row, letter_column)->text(), table->item(row, status_column)->text(),
            button ? button->letter + QStringLiteral(" for ") + button->target_name
                   : QStringLiteral("-")};
}

// How late, at worst, a timer due every `period_ms` fired while the event loop ran for
// `span_ms`: what a user sees of a window that is held up.
qint64 worst_timer_delay_ms(int span_ms, int period_ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(period_ms);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - period_ms);
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(span_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return std::max(worst, clock.elapsed() - last - period_ms);
}

int thread_count() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

class TestStatusPass : public QObject, public MountFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(use_drive_folder()); }
    void cleanup() { end_mounts(); }

    void mixed_targets_read_as_before() {
        SKIP_WITHOUT_FUSE();
        QTemporaryDir live_source, dead_source, earlier_source;
        LocalMount live(drives.path(), QStringLiteral("X:"), live_source.path());
        LocalMount dead(drives.path(), QStringLiteral("W:"), dead_source.path());
        for (const char* letter : {"X:", "W:", "Y:"})
            QVERIFY(platform::layer().prepare_mount_point(QString::fromLatin1(letter)));
        QVERIFY2(live.start(), qPrintable(live.why()));
        QVERIFY2(dead.start(), qPrintable(dead.why()));
        dead.kill_rclone();
        QVERIFY(!platform::layer().drive_root_exists(QStringLiteral("W:")));

        // An earlier run's mount of an automatic-letter target, found by its volume name.
        QProcess earlier;
        earlier.setWorkingDirectory(drives.path());
        earlier.setStandardOutputFile(QProcess::nullDevice());
        earlier.setStandardErrorFile(QProcess::nullDevice());
        earlier.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        earlier.start(QStringLiteral("rclone"),
                      {QStringLiteral("mount"), QStringLiteral(":local:") + earlier_source.path(),
                       QStringLiteral("Y:"), QStringLiteral("--config"),
                       QStringLiteral("/dev/null"), QStringLiteral("--volname"), left_over});
        const QString earlier_root = QDir(drives.path()).filePath(QStringLiteral("Y:"));
        QTRY_VERIFY_WITH_TIMEOUT(platform::layer().drive_root_exists(QStringLiteral("Y:")), 20000);

        CountingFolders folders;
        folders.write_config(WindowFixture::general_section() +
                             "[target:live]\r\nletter = X:\r\n\r\n"
                             "[target:dead]\r\nletter = W:\r\n\r\n"
                             "[target:idle]\r\nletter = V:\r\n\r\n"
                             "[target:" +
                             left_over.toUtf8() +
                             "]\r\nletter = AUTO\r\n\r\n"
                             "[target:fresh]\r\nletter = auto\r\n\r\n"
                             "[target:also fresh]\r\nletter = AUTO\r\ntype = dropbox\r\n\r\n"
                             "[target:blank]\r\n\r\n");
        boxes = std::make_unique<ScriptedDialogs>();
        const auto main = std::make_unique<Main>();

        const QList<QStringList> expected = {
            {"X:", "status_mounted", "X: for live"},
            {"W:", "status_unmounted", "-"}, // listed, but its rclone is gone
            {"V:", "status_unmounted", "-"},
            {"Auto (Y:)", "status_mounted", "Y: for " + left_over},
            {"Auto", "status_unmounted", "-"},
            {"Auto", "status_unmounted", "-"},
            {"", "status_unmounted", "-"},
        };
        QCOMPARE(main->table->rowCount(), int(expected.size()));
        for (int row = 0; row < int(expected.size()); ++row)
            QCOMPARE(row_view(*main, row), expected.at(row));
        QCOMPARE(main->active_letters.value(left_over), QStringLiteral("Y:"));
        // Three automatic targets looked for in one listing; no search for the empty letter.
        QCOMPARE(folders.listings, 1);
        QVERIFY(!main->_discovery_checked.contains(QStringLiteral("blank")));

        // A later pass searches no more and reads the same.
        main->refresh_status();
        QCOMPARE(folders.listings, 1);
        for (int row = 0; row < int(expected.size()); ++row)
            QCOMPARE(row_view(*main, row), expected.at(row));

        // The earlier run's drive goes away: the next pass drops its button and status.
        earlier.terminate();
        QVERIFY(earlier.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!platform::layer().drive_root_exists(QStringLiteral("Y:")), 10000);
        main->refresh_status();
        QCOMPARE(row_view(*main, 3),
                 (QStringList{"Auto (Y:)", "status_unmounted", "-"})); // the letter stays held
        QVERIFY(QDir(earlier_root).exists());
    }

    void hanging_mount_holds_nothing_up_data() {
        QTest::addColumn<bool>("stop_rclone");
        QTest::newRow("server stopped") << false;
        QTest::newRow("rclone stopped") << true;
    }

    // A mounted target whose SFTP server (or rclone itself) stops answering while a program
    // lists the drive: the window goes on at its pace for 20 s of status passes and cache
    // refreshes, the row keeps reading mounted, and Unmount still ends the mount and reaps
    // its rclone.
    void hanging_mount_holds_nothing_up() {
        QFETCH(bool, stop_rclone);
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        QVERIFY(QDir().mkpath(sshd.served_dir() + QStringLiteral("/listed")));
        const QString name = run_name(QStringLiteral("hanging"));
        WindowFixture folders;
        folders.write_config(
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name, QStringLiteral("H:"), sshd)
                .replace("\r\n\r\n", "\r\nauto_refresh = true\r\n\r\n"));
        boxes = std::make_unique<ScriptedDialogs>();
        const auto main = std::make_unique<Main>();
        main->status_timer->setInterval(100);
        main->auto_refresh_timer->setInterval(1000);
        main->mount_times.cache_refresh_timeout_ms = 2000;

        main->mount_one(name);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(name), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        const std::shared_ptr<platform::Process> rclone = main->proc_by_name.value(name);
        QVERIFY(rclone);
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, name, status_column),
                                  QStringLiteral("status_mounted"), scaled_ms(5000));
        // The cache refresh drops rclone's listings: the next listing asks the server.
        main->refresh_auto_targets();
        QTRY_VERIFY_WITH_TIMEOUT(main->auto_refresh_workers.isEmpty(), scaled_ms(10000));

        QProcess lister;
        // Before the lister goes: it can only end once the mount answers again.
        const auto resume = qScopeGuard([&] {
            sshd.thaw();
            if (!rclone->has_ended())
                ::kill(static_cast<pid_t>(rclone->pid()), SIGCONT);
        });
        if (stop_rclone)
            QVERIFY(::kill(static_cast<pid_t>(rclone->pid()), SIGSTOP) == 0);
        else
            QVERIFY(sshd.freeze() > 1);
        QVERIFY(start_listing(lister, QDir(drives.path()).filePath(QStringLiteral("H:/listed"))));

        const int threads = thread_count();
        const qint64 delay = worst_timer_delay_ms(20000, 50);
        QVERIFY2(delay <= scaled_ms(250), qPrintable(QStringLiteral("%1 ms late").arg(delay)));
        // The mount really hung all along; no thread piles up on it pass by pass.
        QCOMPARE(lister.state(), QProcess::Running);
        QVERIFY2(
            thread_count() <= threads + 3,
            qPrintable(QStringLiteral("%1 threads, %2 before").arg(thread_count()).arg(threads)));
        QCOMPARE(cell_text(*main, name, status_column), QStringLiteral("status_mounted"));
        QVERIFY(main->table->cellWidget(row_of(*main, name), open_drive_column));

        // Ended, and reaped by the window: the test's own handle does not look.
        const qint64 pid = rclone->pid();
        main->unmount_one(name);
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid) && !is_zombie(pid), scaled_ms(2000));
        QTRY_COMPARE_WITH_TIMEOUT(live_drive_mounts(), QStringList(), scaled_ms(5000));
        QTRY_COMPARE_WITH_TIMEOUT(lister.state(), QProcess::NotRunning, scaled_ms(5000));

        sshd.thaw();
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, name, status_column),
                                  QStringLiteral("status_unmounted"), scaled_ms(3000));
        QVERIFY(!main->table->cellWidget(row_of(*main, name), open_drive_column));
        QVERIFY(boxes->calls.isEmpty());
    }

    void program_ends_while_a_drive_hangs_data() {
        QTest::addColumn<bool>("stop_rclone");
        QTest::addColumn<int>("signal");
        // SIGTERM ends the program as its Quit entry does, or at once where nothing handles it.
        QTest::newRow("server stopped, terminated") << false << int(SIGTERM);
        QTest::newRow("rclone stopped, terminated") << true << int(SIGTERM);
        QTest::newRow("rclone stopped, killed") << true << int(SIGKILL);
    }

    // The built program runs its status passes beside a mount of an earlier run whose server
    // (or rclone) has stopped while a file manager waits on the drive: nothing of it waits in
    // FUSE, and once it is ended nothing of it is left, so the next start works.
    void program_ends_while_a_drive_hangs() {
        QFETCH(bool, stop_rclone);
        QFETCH(int, signal);
        SKIP_WITHOUT_FUSE();
        const QString program = qEnvironmentVariable("VELMORA_EXE");
        if (!QFileInfo(program).isExecutable())
            QSKIP("VELMORA_EXE does not name the built program");
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        QVERIFY(QDir().mkpath(sshd.served_dir() + QStringLiteral("/listed")));
        const QString name = run_name(QStringLiteral("left hanging"));
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name, QStringLiteral("H:"), sshd);
        const RcloneCommand cmd =
            build_rclone_args(QStringLiteral("/usr/bin/rclone"),
                              {{QStringLiteral("known_hosts"), sshd.known_hosts_file()}},
                              record_from_config(config, name, QStringLiteral("H:")), 0);
        QString why;
        const auto earlier = start_outside_mount(cmd, QStringLiteral("H:"), &why);
        QVERIFY2(earlier, qPrintable(why));
        const QString root = QDir(drives.path()).filePath(QStringLiteral("H:"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(root + QStringLiteral("/listed")).isDir(),
                                 mount_limit_ms);

        QTemporaryDir base;
        const QString data = base.filePath(QStringLiteral("config/Dunmere"));
        AppFolders::write_file(data + QStringLiteral("/config.ini"), config);
        QVERIFY(QDir().mkpath(base.filePath(QStringLiteral("run"))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), base.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), base.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base.filePath(QStringLiteral("run")));
        // Tells the processes of these starts from those of other tests that run the program.
        const QByteArray own =
            "XDG_CONFIG_HOME=" + QFile::encodeName(base.filePath(QStringLiteral("config")));
        const auto start = [&](QProcess& velmora) {
            velmora.setProcessEnvironment(env);
            velmora.setStandardOutputFile(QProcess::nullDevice());
            velmora.setStandardErrorFile(QProcess::nullDevice());
            velmora.start(program, {});
            // The settings are written 300 ms after the window is shown.
            return velmora.waitForStarted() &&
                   QTest::qWaitFor(
                       [&] { return QFileInfo::exists(data + QStringLiteral("/settings.json")); },
                       scaled_ms(15000));
        };

        QProcess lister;
        // Before the lister goes: it can only end once the mount answers again.
        const auto resume_mount = [&] {
            sshd.thaw();
            ::kill(static_cast<pid_t>(earlier->pid()), SIGCONT);
        };
        const auto resume = qScopeGuard(resume_mount);
        if (stop_rclone)
            QVERIFY(::kill(static_cast<pid_t>(earlier->pid()), SIGSTOP) == 0);
        else
            QVERIFY(sshd.freeze() > 1);
        QVERIFY(start_listing(lister, root + QStringLiteral("/listed")));

        QProcess velmora;
        QVERIFY(start(velmora));
        const qint64 pid = velmora.processId();
        const auto waits = [pid] {
            const QList<qint64> below = descendants_of(pid);
            return waits_on_fuse(pid) || std::any_of(below.begin(), below.end(), waits_on_fuse);
        };
        // Its first status passes, 500 ms after the window was built and then every 2 s.
        QElapsedTimer span;
        span.start();
        while (span.elapsed() < scaled_ms(3000)) {
            QVERIFY2(!waits(), "the program waits on the hanging drive");
            QTest::qWait(50);
        }
        QCOMPARE(velmora.state(), QProcess::Running);

        QVERIFY(::kill(static_cast<pid_t>(pid), signal) == 0);
        QVERIFY(velmora.waitForFinished(scaled_ms(5000)));
        QTRY_COMPARE_WITH_TIMEOUT(processes_running(program, own), QList<qint64>(),
                                  scaled_ms(2000));
        QCOMPARE(lister.state(), QProcess::Running); // the mount still hangs

        QVERIFY(QFile::remove(data + QStringLiteral("/settings.json")));
        QProcess next;
        QVERIFY2(start(next), "the next start did not bring up its window");
        QCOMPARE(next.state(), QProcess::Running);
        next.terminate();
        QVERIFY(next.waitForFinished(scaled_ms(5000)));

        resume_mount();
        QTRY_COMPARE_WITH_TIMEOUT(lister.state(), QProcess::NotRunning, scaled_ms(10000));
    }

    // The rclone of an automatic-letter mount on Z: crashes: its dead mount stays listed, but
    // the next mount takes Z: again, and no dead mount is left behind.
    void crashed_mount_gives_its_letter_back() {
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/seen.txt"), "again\n");
        const QString name = run_name(QStringLiteral("crashing"));
        WindowFixture folders;
        folders.write_config(
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name, QStringLiteral("AUTO"), sshd));
        boxes = std::make_unique<ScriptedDialogs>();
        const auto main = std::make_unique<Main>();
        main->status_timer->setInterval(100);

        main->mount_one(name);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(name), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        QCOMPARE(main->active_letters.value(name), QStringLiteral("Z:"));
        const std::shared_ptr<platform::Process> crashed = main->proc_by_name.value(name);
        QVERIFY(crashed && crashed->kill());
        QVERIFY(crashed->wait_for_end(scaled_ms(5000)));
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, name, status_column),
                                  QStringLiteral("status_unmounted"), scaled_ms(5000));
        QCOMPARE(live_drive_mounts().size(), 1); // the dead mount

        main->mount_one(name);
        QCOMPARE(main->active_letters.value(name), QStringLiteral("Z:"));
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(name), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        const QStringList mounts = live_drive_mounts();
        QCOMPARE(mounts.size(), 1);
        QVERIFY2(mounts.first().contains(QStringLiteral("/Z: ")), qPrintable(mounts.first()));
        QCOMPARE(AppFolders::read_file(QDir(drives.path()).filePath(QStringLiteral("Z:/seen.txt"))),
                 QByteArray("again\n"));

        main->unmount_one(name);
        QTRY_COMPARE_WITH_TIMEOUT(live_drive_mounts(), QStringList(), scaled_ms(5000));
    }
};

QTEST_MAIN(TestStatusPass)
#include "test_status_pass.moc"
