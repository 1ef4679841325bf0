// Mount control through the main window: real rclone mounts over a private sshd and FUSE in a
// temporary drive folder, a fake rclone where a real one cannot fail or hang on demand.

#include "core/cache_refresh_worker.h"
#include "core/mount_worker.h"
#include "core/program_values.h"
#include "core/rc_client.h"
#include "core/rclone_args.h"
#include "core/translator.h"
#include "mounting/open_drive_button.h"
#include "platform/platform.h"
#include "support/editor_script.h"
#include "support/fake_rclone.h"
#include "support/local_mount.h"
#include "support/mount_fixture.h"
#include "support/run_names.h"
#include "support/scripted_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/table_rows.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace {

// Target names of this run alone (see run_names.h).
const QString name_left_over = run_name(QStringLiteral("Left Over"));
const QString name_a = run_name(QStringLiteral("a"));
const QString name_b = run_name(QStringLiteral("b"));
const QString name_box = run_name(QStringLiteral("box"));
const QString name_first = run_name(QStringLiteral("first"));
const QString name_left = run_name(QStringLiteral("left"));
const QString name_new = run_name(QStringLiteral("new"));
const QString name_none = run_name(QStringLiteral("none"));
const QString name_now = run_name(QStringLiteral("now"));
const QString name_old = run_name(QStringLiteral("old"));
const QString name_other = run_name(QStringLiteral("other"));
const QString name_pw = run_name(QStringLiteral("pw"));
const QString name_q = run_name(QStringLiteral("q"));
const QString name_refused = run_name(QStringLiteral("refused"));
const QString name_second = run_name(QStringLiteral("second"));
const QString name_slow = run_name(QStringLiteral("slow"));
const QString name_vt_fixed = run_name(QStringLiteral("vt fixed"));
const QString name_vt_auto = run_name(QStringLiteral("vt-auto"));
const QString name_web = run_name(QStringLiteral("web"));
// The remote of the Dropbox targets: discovery takes the mount of a renamed target by its
// remote, and another run's mounts must never have this one.
const QByteArray dropbox_remote = run_name(QStringLiteral("r")).toUtf8();

OpenDriveButton* open_button(const Main& main, const QString& name) {
    const int row = row_of(main, name);
    QWidget* cell = row < 0 ? nullptr : main.table->cellWidget(row, open_drive_column);
    return cell ? cell->findChild<OpenDriveButton*>() : nullptr;
}

// A window fixture whose drive list can claim every letter in use.
class Folders : public WindowFixture {
public:
    bool all_letters_taken = false;
    mutable QStringList opened;          // letters handed to open_drive_root
    std::optional<QString> open_failure; // set: open_drive_root fails with it

    platform::DriveSnapshot drive_snapshot() const override {
        const platform::DriveSnapshot real = WindowFixture::drive_snapshot();
        if (!all_letters_taken)
            return real;
        return platform::DriveSnapshot(
            0x03FFFFFFu, [real](const QString& letter) { return real.root_exists(letter); });
    }
    bool open_drive_root(const QString& letter, QString* error) const override {
        opened << letter;
        if (!open_failure)
            return WindowFixture::open_drive_root(letter, error);
        *error = *open_failure;
        return false;
    }
};

} // namespace

class TestMountControl : public QObject, public MountFixture {
    Q_OBJECT
private:
    std::unique_ptr<Folders> folders;
    std::unique_ptr<Main> main;

    void start_main(const QByteArray& config) {
        folders->write_config(config);
        main = std::make_unique<Main>();
    }

    // Targets "first" on F: and "second" on S:, mounted with `fake`.
    void start_two_dropbox_targets(const FakeRclone& fake) {
        start_main(general_config(fake.path()) + "[target:" + name_first.toUtf8() +
                   "]\r\nletter = F:\r\ntype = dropbox\r\nremote_name = " + dropbox_remote +
                   "\r\n"
                   "[target:" +
                   name_second.toUtf8() + "]\r\nletter = S:\r\ntype = dropbox\r\nremote_name = " +
                   dropbox_remote + "\r\n");
    }

    // Every step an unmount schedules (status pass, clean-up, the pass after it) a tenth of a
    // second apart, so a test can wait past them all.
    void shorten_unmount_steps() {
        main->mount_times.unmount_refresh_ms = 100;
        main->mount_times.cleanup_delay_ms = 100;
        main->mount_times.cleanup_refresh_ms = 100;
    }
    int past_unmount_steps_ms() const {
        const auto& t = main->mount_times;
        return scaled_ms(std::max(t.unmount_refresh_ms, t.cleanup_delay_ms + t.cleanup_refresh_ms) +
                         200);
    }

    void mount_and_wait(const QString& name) {
        main->mount_one(name);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(name), mount_limit_ms);
    }

    // Target `name` of `config` mounted on `letter` as an earlier run would have left it, with
    // its remote-control server on `rc_port`; null with `error` set when its drive does not
    // come up.
    std::shared_ptr<platform::Process>
    mount_as_an_earlier_run(const QByteArray& config, const QString& name, const QString& letter,
                            const SshdFixture& sshd, int rc_port, QString* error) {
        const RcloneCommand cmd =
            build_rclone_args(QStringLiteral("/usr/bin/rclone"),
                              {{QStringLiteral("known_hosts"), sshd.known_hosts_file()}},
                              record_from_config(config, name, letter), rc_port);
        auto proc = start_outside_mount(cmd, letter, error);
        if (proc && !QTest::qWaitFor([&] { return platform::layer().drive_root_exists(letter); },
                                     scaled_ms(20000))) {
            *error = QStringLiteral("the drive did not come up");
            return nullptr;
        }
        return proc;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(use_drive_folder()); }

    void init() {
        folders = std::make_unique<Folders>();
        boxes = std::make_unique<ScriptedDialogs>();
    }

    void cleanup() {
        if (main) {
            for (const auto& proc : std::as_const(main->proc_by_name))
                if (proc) {
                    proc->terminate();
                    proc->wait_for_end(3000);
                    proc->kill();
                }
            for (MountWorker* worker : std::as_const(main->worker_threads)) {
                worker->quit();
                worker->wait();
            }
        }
        main.reset();
        end_mounts();
        folders.reset();
    }

    // Fixed letter and "AUTO" through the toolbar: connecting, mounted with the open-drive
    // button, one rclone per target however often mount-all is pressed, then all unmounted.
    void mount_and_unmount_through_the_window() {
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        QVERIFY(QDir().mkpath(sshd.served_dir() + QStringLiteral("/fixed")));
        QVERIFY(QDir().mkpath(sshd.served_dir() + QStringLiteral("/auto")));
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/auto/seen.txt"),
                               "through sftp\n");
        start_main(general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
                   sftp_target_config(name_vt_fixed, QStringLiteral("R:"), sshd,
                                      sshd.served_dir() + QStringLiteral("/fixed")) +
                   sftp_target_config(name_vt_auto, QStringLiteral("AUTO"), sshd,
                                      sshd.served_dir() + QStringLiteral("/auto")));
        QCOMPARE(cell_text(*main, name_vt_auto, letter_column), QStringLiteral("Auto"));
        QCOMPARE(cell_text(*main, name_vt_fixed, status_column),
                 QStringLiteral("status_unmounted"));

        main->action_mount_all->trigger();
        // The fixed letter of the configuration is reserved: "AUTO" takes the next one.
        QCOMPARE(main->active_letters.value(name_vt_fixed), QStringLiteral("R:"));
        QCOMPARE(main->active_letters.value(name_vt_auto), QStringLiteral("Z:"));
        QCOMPARE(cell_text(*main, name_vt_fixed, status_column),
                 QStringLiteral("status_connecting"));
        QCOMPARE(cell_text(*main, name_vt_auto, status_column),
                 QStringLiteral("status_connecting"));
        QCOMPARE(cell_text(*main, name_vt_auto, letter_column), QStringLiteral("Auto (Z:)"));
        const QList<MountWorker*> first_attempts = main->worker_threads.values();
        main->action_mount_all->trigger();
        QCOMPARE(main->worker_threads.values(), first_attempts);

        QTRY_VERIFY_WITH_TIMEOUT(main->worker_threads.isEmpty(), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        QCOMPARE(main->proc_by_name.size(), 2);
        QVERIFY(main->rc_ports.value(name_vt_fixed) > 0);
        QVERIFY(main->rc_ports.value(name_vt_auto) > 0);
        main->refresh_status();
        QCOMPARE(cell_text(*main, name_vt_fixed, status_column), QStringLiteral("status_mounted"));
        QCOMPARE(cell_text(*main, name_vt_auto, status_column), QStringLiteral("status_mounted"));
        QCOMPARE(cell_text(*main, name_vt_fixed, letter_column), QStringLiteral("R:"));
        QCOMPARE(cell_text(*main, name_vt_auto, letter_column), QStringLiteral("Auto (Z:)"));
        OpenDriveButton* button = open_button(*main, name_vt_auto);
        QVERIFY(button);
        QCOMPARE(button->letter, QStringLiteral("Z:"));
        QCOMPARE(button->toolTip(), QStringLiteral("tooltip_open_drive"));
        QVERIFY(open_button(*main, name_vt_fixed));
        QCOMPARE(AppFolders::read_file(QDir(drives.path()).filePath(QStringLiteral("Z:/seen.txt"))),
                 QByteArray("through sftp\n"));
        // A pass that finds the same mounts keeps the buttons.
        main->refresh_status();
        QCOMPARE(open_button(*main, name_vt_auto), button);

        // A log past its limit is emptied while the mount runs, and rclone goes on writing at
        // its start.
        const QString log = rclone_stderr_file(QStringLiteral("R:"));
        {
            QFile grow(log);
            QVERIFY(grow.open(QIODevice::Append));
            grow.write(QByteArray(1 << 20, 'x'));
        }
        main->mount_times.mount_log_limit = 1 << 19;
        main->refresh_status();
        QVERIFY(QFileInfo(log).size() > (1 << 20)); // not looked at again before the interval
        main->mount_times.mount_log_check_ms = 0;
        main->refresh_status();
        QVERIFY2(QFileInfo(log).size() < (1 << 19),
                 qPrintable(QString::number(QFileInfo(log).size())));
        // A mount that is up logs errors only: a failed remote-control command is one.
        QCOMPARE(rc_post(main->rc_ports.value(name_vt_fixed), "rc/error", "{}", 5000), 500);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > 0, 10000);
        QVERIFY(!AppFolders::read_file(log).startsWith('\0'));

        // Mounted by this run: pressing again starts nothing, also for "AUTO".
        main->action_mount_all->trigger();
        QVERIFY(main->worker_threads.isEmpty());
        QCOMPARE(main->active_letters.value(name_vt_auto), QStringLiteral("Z:"));
        for (const QString& name : {name_vt_auto, name_vt_fixed}) {
            const QStringList lines = mount_lines_of(name);
            QVERIFY2(lines.size() == 1, qPrintable(lines.join(QStringLiteral("\n"))));
        }

        QList<qint64> pids;
        for (const auto& proc : std::as_const(main->proc_by_name))
            pids << proc->pid();
        main->unmount_all_tray_action->trigger();
        for (const qint64 pid : pids)
            QVERIFY(!process_alive(pid));
        QVERIFY(main->proc_by_name.isEmpty());
        QVERIFY(main->rc_ports.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, name_vt_auto, status_column),
                                  QStringLiteral("status_unmounted"), scaled_ms(3000));
        QCOMPARE(cell_text(*main, name_vt_fixed, status_column),
                 QStringLiteral("status_unmounted"));
        QCOMPARE(cell_text(*main, name_vt_auto, letter_column), QStringLiteral("Auto"));
        QVERIFY(!open_button(*main, name_vt_auto));
        QVERIFY(!open_button(*main, name_vt_fixed));
        // The clean-up runs on the freed letters.
        QTRY_COMPARE_WITH_TIMEOUT(live_drive_mounts(), QStringList(), scaled_ms(5000));
        QTRY_COMPARE_WITH_TIMEOUT(mount_lines_of(name_vt_auto), QStringList(), scaled_ms(5000));
        QTRY_COMPARE_WITH_TIMEOUT(mount_lines_of(name_vt_fixed), QStringList(), scaled_ms(5000));
    }

    // A typed password mounts a target that has neither key nor password, and goes nowhere else.
    void typed_password_mounts_and_is_kept_nowhere() {
        SKIP_WITHOUT_FUSE();
        const QString password = QStringLiteral("Sesame-4711-typed");
        SftpPasswordServer server(QStringLiteral("anna"), password);
        START_OR_SKIP(server);
        AppFolders::write_file(server.served_dir() + QStringLiteral("/hello.txt"), "hi\n");
        const QByteArray target =
            "[target:" + name_pw.toUtf8() +
            "]\r\nletter = P:\r\nhost = 127.0.0.1\r\nport = " + QByteArray::number(server.port()) +
            "\r\nuser = anna\r\npath = /\r\n";
        start_main(general_config(QStringLiteral("/usr/bin/rclone")) + target);
        boxes->prompt_answers = {password};

        main->mount_one(name_pw);
        QCOMPARE(boxes->of_kind(DialogKind::text_prompt).size(), 1);
        const DialogCall prompt = boxes->of_kind(DialogKind::text_prompt).first();
        QCOMPARE(prompt.echo, QLineEdit::Password);
        QCOMPARE(prompt.title, QStringLiteral("password_dialog_title"));
        QVERIFY(main->worker_threads.contains(name_pw));
        // While the attempt runs: no command line carries the password or a pass option.
        QTRY_VERIFY_WITH_TIMEOUT(!mount_lines_of(name_pw).isEmpty() ||
                                     !main->worker_threads.contains(name_pw),
                                 scaled_ms(10000));
        QStringList lines_seen = mount_lines_of(name_pw);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(name_pw), mount_limit_ms);
        QVERIFY2(boxes->of_kind(DialogKind::critical).isEmpty(),
                 qPrintable(boxes->of_kind(DialogKind::critical).value(0).text));
        QCOMPARE(
            AppFolders::read_file(QDir(drives.path()).filePath(QStringLiteral("P:/hello.txt"))),
            QByteArray("hi\n"));

        // This run's own: other rclone processes of the user are none of the window's doing.
        lines_seen << mount_lines_of(name_pw);
        QVERIFY(!lines_seen.isEmpty());
        for (const QString& line : std::as_const(lines_seen)) {
            QVERIFY2(!line.contains(password), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("--sftp-pass")), qPrintable(line));
        }
        QVERIFY(!AppFolders::read_file(folders->config_file()).contains(password.toUtf8()));
        QVERIFY(!main->cfg.has_option(target_prefix + name_pw, QStringLiteral("pass")));

        // The next mount asks again.
        main->unmount_one(name_pw);
        boxes->prompt_answers = {std::nullopt};
        main->mount_one(name_pw);
        QCOMPARE(boxes->of_kind(DialogKind::text_prompt).size(), 2);
    }

    void refused_prompt_reserves_nothing_data() {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("cancelled") << std::optional<QString>() << QByteArray("sftp");
        QTest::newRow("empty entry") << std::optional<QString>(QString()) << QByteArray("sftp");
        QTest::newRow("type in capitals") << std::optional<QString>() << QByteArray("SFTP");
    }
    void refused_prompt_reserves_nothing() {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QByteArray, type);
        FakeRclone fake;
        start_main(general_config(fake.path()) + "[target:" + name_a.toUtf8() +
                   "]\r\nletter = AUTO\r\ntype = " + type + "\r\nhost = h\r\nuser = u\r\n");
        boxes->prompt_answers = {answer};
        main->mount_one(name_a);
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::text_prompt);
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        // Nothing has a timer that could start rclone later; a fake run records itself well
        // within this span.
        QTest::qWait(scaled_ms(300));
        QVERIFY(fake.calls().isEmpty());
    }

    // An "AUTO" mount started outside this window is found by its command line.
    void running_mount_is_adopted() {
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name_left_over, QStringLiteral("AUTO"), sshd) +
            sftp_target_config(name_left, QStringLiteral("AUTO"), sshd);
        folders->write_config(config);

        // The command line an earlier run gave it.
        const int port = get_free_port();
        QString error;
        QVERIFY2(mount_as_an_earlier_run(config, name_left_over, QStringLiteral("Y:"), sshd, port,
                                         &error),
                 qPrintable(error));

        main = std::make_unique<Main>();
        QCOMPARE(cell_text(*main, name_left_over, letter_column), QStringLiteral("Auto (Y:)"));
        QCOMPARE(cell_text(*main, name_left_over, status_column), QStringLiteral("status_mounted"));
        QVERIFY(open_button(*main, name_left_over));
        QCOMPARE(main->active_letters.value(name_left_over), QStringLiteral("Y:"));
        // A name that differs in case only is another target.
        QCOMPARE(cell_text(*main, name_left, letter_column), QStringLiteral("Auto"));
        QCOMPARE(cell_text(*main, name_left, status_column), QStringLiteral("status_unmounted"));
        QVERIFY(!main->active_letters.contains(name_left));

        QCOMPARE(main->_discover_running_rc_port(name_left_over), port);
        QCOMPARE(main->rc_ports.value(name_left_over), port);
        QCOMPARE(main->_discover_running_rc_port(name_left), 0);
        QCOMPARE(main->_discover_running_rc_port(QStringLiteral("no such target")), 0);
        QVERIFY(!main->rc_ports.contains(name_left));

        // The found port serves a cache refresh.
        CacheRefreshWorker refresh(name_left_over, port);
        QSignalSpy completed(&refresh, &CacheRefreshWorker::completed);
        refresh.start();
        QVERIFY(completed.wait(20000));
        QCOMPARE(completed.first().at(1).toBool(), true);

        // Looked for once per window: a later pass does not search again.
        main->active_letters.remove(name_left_over);
        main->refresh_status();
        QCOMPARE(cell_text(*main, name_left_over, letter_column), QStringLiteral("Auto"));
    }

    // The editor of a target whose own mount holds its fixed letter offers that letter,
    // selected, and OK without a change keeps it; a letter held by anything else is not
    // offered, whoever holds it.
    void editor_offers_the_letter_of_the_targets_own_mount_data() {
        QTest::addColumn<QString>("holder"); // of R:, the fixed letter of "web"
        QTest::newRow("web, mounted by this run") << "this run";
        QTest::newRow("web, mounted by an earlier run") << "earlier run";
        QTest::newRow("a mount of no target") << "other";
    }
    void editor_offers_the_letter_of_the_targets_own_mount() {
        QFETCH(QString, holder);
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name_web, QStringLiteral("R:"), sshd);
        folders->write_config(config);
        const bool own = holder != u"other";
        // In use, but by no target: never offered.
        const QString foreign = own ? QStringLiteral("S:") : QStringLiteral("R:");
        QTemporaryDir source;
        LocalMount other(drives.path(), foreign, source.path());
        QVERIFY(platform::layer().prepare_mount_point(foreign));
        QVERIFY2(other.start(), qPrintable(other.why()));
        if (holder == u"earlier run") {
            QString error;
            QVERIFY2(mount_as_an_earlier_run(config, name_web, QStringLiteral("R:"), sshd,
                                             get_free_port(), &error),
                     qPrintable(error));
        }
        main = std::make_unique<Main>();
        if (holder == u"this run") {
            mount_and_wait(name_web);
            QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        }
        QVERIFY(platform::layer().drive_root_exists(QStringLiteral("R:")));
        main->table->selectRow(row_of(*main, name_web));

        QStringList offered;
        QString selected;
        EditorScript script([&](TargetDialog* d) {
            for (int i = 0; i < d->ed_letter->count(); ++i)
                offered << d->ed_letter->itemData(i).toString();
            selected = d->ed_letter->currentData().toString();
            d->accept();
        });
        main->edit_target();
        QVERIFY(script.opened());

        QStringList expected{QStringLiteral("AUTO")};
        for (char c = 'Z'; c >= 'D'; --c)
            if (QLatin1Char(c) + QStringLiteral(":") != foreign)
                expected << QLatin1Char(c) + QStringLiteral(":");
        QCOMPARE(offered, expected);
        QCOMPARE(selected, own ? QStringLiteral("R:") : QStringLiteral("AUTO"));
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        const QByteArray stored = own ? "letter = R:" : "letter = AUTO";
        QVERIFY2(AppFolders::read_file(folders->config_file())
                     .contains("[target:" + name_web.toUtf8() + "]\r\n" + stored),
                 qPrintable(QString::fromUtf8(AppFolders::read_file(folders->config_file()))));
    }

    void no_rclone_box_comes_first_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("configured target") << "web";
        QTest::newRow("name without a section") << "nothing";
    }
    void no_rclone_box_comes_first() {
        QFETCH(QString, name);
        start_main(general_config(QStringLiteral("/usr/bin/rclone")) +
                   "[target:web]\r\nletter = AUTO\r\nhost = h\r\n");
        main->rclone.clear();
        main->mount_one(name);
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::critical);
        QCOMPARE(boxes->calls.first().title, QStringLiteral("generic_error_title"));
        QCOMPARE(boxes->calls.first().text, QStringLiteral("rclone_not_found_error"));
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
    }

    void no_free_letter() {
        FakeRclone fake;
        start_main(general_config(fake.path()) + "[target:" + name_a.toUtf8() +
                   "]\r\nletter = AUTO\r\ntype = dropbox\r\nremote_name = " + dropbox_remote +
                   "\r\n");
        folders->all_letters_taken = true;
        main->mount_one(name_a);
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::critical);
        QCOMPARE(boxes->calls.first().title, QStringLiteral("generic_error_title"));
        QCOMPARE(boxes->calls.first().text,
                 QStringLiteral("Kein freier Laufwerksbuchstabe verfügbar."));
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
    }

    // Another mount holds the fixed letter: nothing happens and nothing is said.
    void fixed_letter_in_use_is_quiet() {
        SKIP_WITHOUT_FUSE();
        QTemporaryDir source;
        const QString other_letter = QStringLiteral("Q:");
        LocalMount other(drives.path(), other_letter, source.path());
        QVERIFY(platform::layer().prepare_mount_point(other_letter));
        QVERIFY2(other.start(), qPrintable(other.why()));
        FakeRclone fake;
        start_main(general_config(fake.path()) + "[target:" + name_q.toUtf8() +
                   "]\r\nletter = q\r\ntype = dropbox\r\nremote_name = " + dropbox_remote + "\r\n");
        main->mount_one(name_q);
        QVERIFY(boxes->calls.isEmpty());
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        // The row shows the drive all the same, since its letter is there.
        QCOMPARE(cell_text(*main, name_q, status_column), QStringLiteral("status_mounted"));
        QVERIFY(open_button(*main, name_q));
        // As above: a late start would have recorded itself by now.
        QTest::qWait(scaled_ms(300));
        QVERIFY(fake.calls().isEmpty());
    }

    // rclone ends with an error: the worker's text in a box, the letter free again.
    void failed_mount_frees_its_letter() {
        FakeRclone fake(FakeRclone::Behaviour().exit_with(1).print_err("boom\n"));
        start_main(general_config(fake.path()) + "[target:" + name_box.toUtf8() +
                   "]\r\nletter = AUTO\r\ntype = dropbox\r\nremote_name = " + dropbox_remote +
                   "\r\n");
        QString row_while_box_open;
        boxes->on_call = [&](const DialogCall&) {
            row_while_box_open = cell_text(*main, name_box, letter_column);
        };
        main->mount_one(name_box);
        QCOMPARE(cell_text(*main, name_box, letter_column), QStringLiteral("Auto (Z:)"));
        QCOMPARE(cell_text(*main, name_box, status_column), QStringLiteral("status_connecting"));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes->calls.isEmpty(), scaled_ms(10000));
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::critical);
        QCOMPARE(boxes->calls.first().title, QStringLiteral("mount_error_title"));
        QCOMPARE(boxes->calls.first().text, QStringLiteral("boom"));
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(!main->active_letters.contains(name_box));
        QVERIFY(main->proc_by_name.isEmpty());
        QCOMPARE(cell_text(*main, name_box, letter_column), QStringLiteral("Auto"));
        QCOMPARE(cell_text(*main, name_box, status_column), QStringLiteral("status_unmounted"));
        // It can be tried again at once, on the same letter.
        fake.set_behaviour(FakeRclone::Behaviour().hanging());
        main->mount_one(name_box);
        QCOMPARE(main->active_letters.value(name_box), QStringLiteral("Z:"));
        main->unmount_one(name_box);
    }

    // A real rclone that gives up (a closed port, a wrong password) is reported as soon as it
    // has ended, with its own reason and without any form of the password.
    void refused_mount_is_reported_at_once_data() {
        QTest::addColumn<bool>("closed_port");
        QTest::addColumn<QString>("reason");
        QTest::newRow("closed port") << true << "connection refused";
        QTest::newRow("wrong password") << false << "unable to authenticate";
    }
    void refused_mount_is_reported_at_once() {
        QFETCH(bool, closed_port);
        QFETCH(QString, reason);
        SKIP_WITHOUT_FUSE();
        SftpPasswordServer server(QStringLiteral("anna"), QStringLiteral("the-right-one"));
        QString why;
        int port = get_free_port(); // nothing listens there
        if (!closed_port) {
            if (!server.start(&why))
                QSKIP(qPrintable(why));
            port = server.port();
        }
        // Written by hand in plain text: obscured before use, so two forms to keep out of sight.
        const QString password = QStringLiteral("Wrong-Secret-4711");
        start_main(
            general_config(QStringLiteral("/usr/bin/rclone")) +
            target_section(name_refused,
                           {QStringLiteral("letter = W:"), QStringLiteral("host = 127.0.0.1"),
                            QStringLiteral("port = ") + QString::number(port),
                            QStringLiteral("user = anna"), QStringLiteral("path = /"),
                            QStringLiteral("pass = ") + password}));
        QElapsedTimer clock;
        qint64 box_at = -1;
        boxes->on_call = [&](const DialogCall&) { box_at = clock.elapsed(); };
        clock.start();
        main->mount_one(name_refused);
        QPointer<MountWorker> attempt = main->worker_threads.value(name_refused);
        QVERIFY(attempt);

        // rclone's end is the reference; its environment shows the obscured form it was given.
        std::shared_ptr<platform::Process> proc;
        QString obscured;
        qint64 ended_at = -1;
        while (ended_at < 0 && clock.elapsed() < mount_limit_ms) {
            if (!proc && attempt)
                proc = attempt->process();
            if (proc && obscured.isEmpty()) {
                for (const QByteArray& entry :
                     AppFolders::read_file(QStringLiteral("/proc/%1/environ").arg(proc->pid()))
                         .split('\0'))
                    if (entry.startsWith("RCLONE_SFTP_PASS="))
                        obscured = QString::fromUtf8(entry.mid(17));
            }
            if (proc && proc->has_ended())
                ended_at = clock.elapsed();
            QTest::qWait(5);
        }
        QVERIFY(ended_at > 0);
        QVERIFY(!obscured.isEmpty() && obscured != password);
        QTRY_VERIFY_WITH_TIMEOUT(box_at >= 0, scaled_ms(5000));
        qInfo("rclone ended after %lld ms; the failure was handled %lld ms later", ended_at,
              box_at - ended_at);
        QVERIFY2(box_at - ended_at < 1000, qPrintable(QString::number(box_at - ended_at)));

        QCOMPARE(boxes->calls.size(), 1);
        const QString text = boxes->calls.first().text;
        QVERIFY2(text.contains(reason, Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains(password) && !text.contains(obscured), qPrintable(text));
        QCOMPARE(cell_text(*main, name_refused, status_column), QStringLiteral("status_unmounted"));
        QVERIFY(!main->active_letters.contains(name_refused));
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->proc_by_name.isEmpty());
        QCOMPARE(live_drive_mounts(), QStringList());
    }

    // A fixed-letter mount that an earlier run started is found by its command line and let
    // go by the toolbar; its rclone ends with its drive. A newer mount's letter is spared.
    void earlier_runs_fixed_mount_is_unmounted_data() {
        QTest::addColumn<QString>("how"); // "selected", "all", "newer mount holds the letter"
        QTest::newRow("unmount selected") << "selected";
        QTest::newRow("unmount all") << "all";
        QTest::newRow("letter held by a newer mount") << "held";
    }
    void earlier_runs_fixed_mount_is_unmounted() {
        QFETCH(QString, how);
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name_other, QStringLiteral("AUTO"), sshd) +
            sftp_target_config(name_old, QStringLiteral("O:"), sshd);
        folders->write_config(config);
        QString error;
        const auto old_proc = mount_as_an_earlier_run(config, name_old, QStringLiteral("O:"), sshd,
                                                      get_free_port(), &error);
        QVERIFY2(old_proc, qPrintable(error));
        platform::Layer& sys = platform::layer();

        main = std::make_unique<Main>();
        main->mount_times.cleanup_delay_ms = 100;
        QCOMPARE(cell_text(*main, name_old, status_column), QStringLiteral("status_mounted"));
        main->table->selectRow(row_of(*main, name_old));
        if (how == u"selected") {
            main->action_unmnt_sel->trigger();
        } else {
            main->action_unmnt_all->trigger();
            if (how == u"held")
                main->active_letters.insert(name_other, QStringLiteral("O:"));
        }
        if (how == u"held") {
            // Well past the (shortened) clean-up, which must spare the letter.
            QTest::qWait(scaled_ms(main->mount_times.cleanup_delay_ms + 500));
            QVERIFY(sys.drive_root_exists(QStringLiteral("O:")));
            QVERIFY(!old_proc->has_ended());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(old_proc->has_ended(), scaled_ms(10000));
        QVERIFY(!sys.drive_root_exists(QStringLiteral("O:")));
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, name_old, status_column),
                                  QStringLiteral("status_unmounted"), scaled_ms(3000));
        QVERIFY(!open_button(*main, name_old));
        QCOMPARE(mount_lines_of(name_old), QStringList());
        QVERIFY(boxes->calls.isEmpty());
    }

    // Quitting while an attempt connects does not wait out its drive wait, and its rclone
    // does not live on.
    void quit_while_connecting_returns_at_once() {
        SKIP_WITHOUT_FUSE();
        // A closed port keeps rclone retrying for about 11 s.
        start_main(
            general_config(QStringLiteral("/usr/bin/rclone")) +
            target_section(name_slow,
                           {QStringLiteral("letter = S:"), QStringLiteral("host = 127.0.0.1"),
                            QStringLiteral("port = ") + QString::number(get_free_port()),
                            QStringLiteral("user = anna"), QStringLiteral("pass = secret")}));
        shorten_unmount_steps();
        main->mount_times.worker.early_failure_s = 0.3;
        main->mount_one(name_slow);
        QPointer<MountWorker> attempt = main->worker_threads.value(name_slow);
        QVERIFY(attempt);
        QTRY_VERIFY_WITH_TIMEOUT(attempt->process(), scaled_ms(10000));
        const std::shared_ptr<platform::Process> proc = attempt->process();
        // Past the (shortened) early-failure look, into the drive wait, where the attempt
        // would otherwise stay for its full length.
        QTest::qWait(
            scaled_ms(static_cast<int>(main->mount_times.worker.early_failure_s * 1000) + 300));
        QVERIFY(!proc->has_ended());

        QElapsedTimer clock;
        clock.start();
        main->quit_application();
        const qint64 took = clock.elapsed();
        qInfo("quit returned after %lld ms", took);
        QVERIFY2(took < 500, qPrintable(QString::number(took)));
        QVERIFY(proc->has_ended());
        QVERIFY(!process_alive(proc->pid()));
        QVERIFY(attempt->isFinished());
        // A report the ended attempt queued would be handled within this span.
        QTest::qWait(past_unmount_steps_ms());
        QVERIFY(boxes->calls.isEmpty());
    }

    // The toolbar's selection actions act on the selected rows only, and do nothing without
    // one; unmount-all ends every mount whatever is selected.
    void toolbar_actions_follow_the_selection() {
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_two_dropbox_targets(fake);
        shorten_unmount_steps();
        main->table->clearSelection();
        main->action_mount_sel->trigger();
        QVERIFY(main->worker_threads.isEmpty());
        main->action_unmnt_sel->trigger();
        // A late start would have recorded itself within this span.
        QTest::qWait(scaled_ms(300));
        QVERIFY(fake.calls().isEmpty());

        main->table->selectRow(row_of(*main, name_second));
        main->action_mount_sel->trigger();
        QCOMPARE(main->worker_threads.keys(), QStringList{name_second});
        main->table->selectRow(row_of(*main, name_first));
        main->action_mount_sel->trigger();
        QCOMPARE(main->worker_threads.size(), 2);
        QVERIFY(fake.wait_for_calls(2, 10000));

        // Unmount-selected ends only the selected row's attempt.
        main->action_unmnt_sel->trigger();
        QCOMPARE(main->worker_threads.keys(), QStringList{name_second});
        QVERIFY(!main->active_letters.contains(name_first));
        main->action_unmnt_sel->trigger(); // again: nothing left to end for that row
        QCOMPARE(main->worker_threads.keys(), QStringList{name_second});

        // Unmount-all, with and without a selection.
        main->action_unmnt_all->trigger();
        QVERIFY(main->worker_threads.isEmpty());
        main->table->clearSelection();
        main->action_mount_all->trigger();
        QCOMPARE(main->worker_threads.size(), 2);
        QVERIFY(fake.wait_for_calls(4, 10000));
        main->action_unmnt_all->trigger();
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        for (const FakeRclone::Call& call : fake.calls())
            QVERIFY(!process_alive(call.pid));
        // No box from a late report or from the steps after the unmount.
        QTest::qWait(past_unmount_steps_ms());
        QVERIFY(boxes->calls.isEmpty());
    }

    // The row menu's mount and unmount entries act on the clicked row's target.
    void context_menu_mounts_and_unmounts_the_clicked_row() {
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_two_dropbox_targets(fake);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        choose_row_menu_entry(
            *main, 1, translator().get(QStringLiteral("context_mount"), QStringLiteral("Mounten")));
        QCOMPARE(main->worker_threads.keys(), QStringList{name_second});
        QCOMPARE(main->active_letters.value(name_second), QStringLiteral("S:"));
        QVERIFY(fake.wait_for_calls(1, 10000));
        const qint64 pid = fake.calls().first().pid;
        choose_row_menu_entry(
            *main, 1,
            translator().get(QStringLiteral("context_unmount"), QStringLiteral("Unmounten")));
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        QVERIFY(!process_alive(pid));
        QVERIFY(boxes->calls.isEmpty());
    }

    // Unmounting while rclone is still starting: the attempt is dropped without a word, its
    // process ends and its thread goes.
    void unmount_during_mount_attempt() {
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_main(general_config(fake.path()) + "[target:" + name_slow.toUtf8() +
                   "]\r\nletter = S:\r\ntype = dropbox\r\nremote_name = " + dropbox_remote +
                   "\r\n");
        shorten_unmount_steps();
        main->mount_one(name_slow);
        QVERIFY(fake.wait_for_calls(1, 10000));
        const qint64 pid = fake.calls().first().pid;
        QVERIFY(process_alive(pid));
        QPointer<MountWorker> attempt = main->worker_threads.value(name_slow);
        QVERIFY(attempt);

        main->unmount_one(name_slow);
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        QVERIFY(!process_alive(pid));
        QTRY_VERIFY_WITH_TIMEOUT(attempt.isNull(), scaled_ms(5000));
        // The dropped attempt stays quiet through every step the unmount scheduled.
        QTest::qWait(past_unmount_steps_ms());
        QVERIFY(boxes->calls.isEmpty());
        QVERIFY(main->proc_by_name.isEmpty());
        QCOMPARE(cell_text(*main, name_slow, status_column), QStringLiteral("status_unmounted"));
    }

    // An attempt that reported just before its target was unmounted: the report is still
    // queued when the unmount runs and must change nothing, also once a new attempt of the
    // same target is registered.
    void report_queued_before_unmount_is_dropped_data() {
        QTest::addColumn<bool>("mounted_anew");
        QTest::newRow("target idle afterwards") << false;
        QTest::newRow("target mounted anew") << true;
    }

    void report_queued_before_unmount_is_dropped() {
        QFETCH(bool, mounted_anew);
        FakeRclone fake(FakeRclone::Behaviour().exit_with(1));
        start_main(general_config(fake.path()) + "[target:" + name_box.toUtf8() +
                   "]\r\nletter = AUTO\r\ntype = dropbox\r\nremote_name = " + dropbox_remote +
                   "\r\n");
        shorten_unmount_steps();
        main->mount_one(name_box);
        QPointer<MountWorker> first = main->worker_threads.value(name_box);
        QVERIFY(first);
        // No event is handled meanwhile, so its failure report waits in the queue.
        QVERIFY(first->wait(10000));
        main->unmount_one(name_box);
        QVERIFY(!main->active_letters.contains(name_box));

        fake.set_behaviour(FakeRclone::Behaviour().hanging());
        if (mounted_anew) {
            main->mount_one(name_box);
            QVERIFY(main->worker_threads.contains(name_box));
            QVERIFY(main->worker_threads.value(name_box) != first.data());
        }
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), scaled_ms(5000));
        // The queued report has been handled by now, and the unmount's steps have run.
        QTest::qWait(past_unmount_steps_ms());

        QVERIFY(boxes->calls.isEmpty());
        QVERIFY(main->proc_by_name.isEmpty());
        QCOMPARE(main->worker_threads.contains(name_box), mounted_anew);
        QCOMPARE(main->active_letters.value(name_box),
                 mounted_anew ? QStringLiteral("Z:") : QString());
        QCOMPARE(cell_text(*main, name_box, status_column),
                 mounted_anew ? QStringLiteral("status_connecting")
                              : QStringLiteral("status_unmounted"));
        if (mounted_anew)
            main->unmount_one(name_box);
    }

    // A mount whose target was renamed keeps running through unmount-all, and is ended only
    // by the sweep that disconnect-and-quit makes.
    void renamed_target_mount_is_ended_on_disconnect() {
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_main(general_config(fake.path()) + "[target:" + name_now.toUtf8() +
                   "]\r\nletter = N:\r\ntype = dropbox\r\nremote_name = " + dropbox_remote +
                   "\r\n");
        shorten_unmount_steps();
        QString error;
        auto proc = platform::layer().start_process(fake.path(), {QStringLiteral("mount")},
                                                    QString(), {}, &error);
        QVERIFY2(proc, qPrintable(error));
        outside << proc;
        main->proc_by_name.insert(QStringLiteral("before"), proc);
        main->active_letters.insert(QStringLiteral("before"), QStringLiteral("N:"));
        main->mount_one(name_now);
        QVERIFY(fake.wait_for_calls(2, 10000));
        main->cfg.remove_section(target_prefix + name_now);
        main->unmount_all();
        QVERIFY(!proc->has_ended());
        QVERIFY(main->worker_threads.contains(name_now));

        // The tray's disconnect-and-quit entry ends both, and the event loop.
        QTimer::singleShot(0, main.get(), [this] { main->disconnect_quit_action->trigger(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(main->is_quitting);
        QVERIFY(proc->wait_for_end(3000));
        for (const FakeRclone::Call& call : fake.calls())
            QVERIFY(!process_alive(call.pid));
        QVERIFY(main->proc_by_name.isEmpty());
        QVERIFY(main->worker_threads.isEmpty());
        QVERIFY(main->active_letters.isEmpty());
        QTest::qWait(past_unmount_steps_ms());
        QVERIFY(boxes->calls.isEmpty());
    }

    void disconnect_and_quit_leaves_no_dead_mount_data() {
        QTest::addColumn<bool>("program_inside");
        QTest::newRow("a program inside one drive, the other's rclone stopped") << true;
        QTest::newRow("both rclones stopped") << false;
    }

    // Disconnect-and-quit with two mounts of this run whose rclone cannot unmount cleanly (a
    // program works inside the drive) or does not react at all (stopped): both are ended
    // against one deadline, and once the event loop has ended no mount is left in the drive
    // folder, dead or live, and no rclone of this run, not even one waiting to be reaped.
    void disconnect_and_quit_leaves_no_dead_mount() {
        QFETCH(bool, program_inside);
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        start_main(general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
                   sftp_target_config(name_first, QStringLiteral("P:"), sshd) +
                   sftp_target_config(name_second, QStringLiteral("Q:"), sshd));
        main->mount_times.process_end_wait_ms = 1000;
        mount_and_wait(name_first);
        mount_and_wait(name_second);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        QCOMPARE(live_drive_mounts().size(), 2);
        const qint64 first = main->proc_by_name.value(name_first)->pid();
        const qint64 second = main->proc_by_name.value(name_second)->pid();

        QProcess inside;
        const auto resume = qScopeGuard([&] {
            ::kill(static_cast<pid_t>(first), SIGCONT);
            ::kill(static_cast<pid_t>(second), SIGCONT);
        });
        if (program_inside) {
            inside.setWorkingDirectory(QDir(drives.path()).filePath(QStringLiteral("P:")));
            inside.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            inside.start(QStringLiteral("sleep"), {QStringLiteral("600")});
            QVERIFY(inside.waitForStarted());
        } else {
            QVERIFY(::kill(static_cast<pid_t>(first), SIGSTOP) == 0);
        }
        QVERIFY(::kill(static_cast<pid_t>(second), SIGSTOP) == 0);

        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, main.get(), [this] { main->disconnect_quit_action->trigger(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        const qint64 took = clock.elapsed();
        qInfo("disconnect-and-quit took %lld ms", took);
        QCOMPARE(live_drive_mounts(), QStringList());
        for (const qint64 pid : {first, second})
            QVERIFY2(!process_alive(pid) && !is_zombie(pid), qPrintable(QString::number(pid)));
        // One deadline for both, not one after the other.
        QVERIFY2(took < main->mount_times.process_end_wait_ms + scaled_ms(800),
                 qPrintable(QString::number(took)));
        if (program_inside)
            QCOMPARE(inside.state(), QProcess::Running);
    }

    // Renamed to the name of a deleted target whose mount this run still holds: the renamed
    // target's unmount ends its own mount only, and disconnect-and-quit still ends the other.
    void rename_onto_a_deleted_targets_name() {
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_two_dropbox_targets(fake);
        shorten_unmount_steps();
        main->mount_one(name_first);
        main->mount_one(name_second);
        QVERIFY(fake.wait_for_calls(2, 10000));
        const auto pid_on = [&](const QString& letter) {
            for (const FakeRclone::Call& call : fake.calls())
                if (call.args.contains(letter))
                    return call.pid;
            return qint64(0);
        };
        const qint64 first_pid = pid_on(QStringLiteral("F:"));
        const qint64 second_pid = pid_on(QStringLiteral("S:"));
        QVERIFY(first_pid > 0 && second_pid > 0);

        main->table->selectRow(row_of(*main, name_second));
        boxes->question_answers = {QMessageBox::Yes};
        main->delete_target();
        QCOMPARE(row_of(*main, name_second), -1);
        main->table->selectRow(row_of(*main, name_first));
        EditorScript script([](TargetDialog* d) {
            fill_editor(d, {QStringLiteral("name=") + name_second});
            d->accept();
        });
        main->edit_target();
        QVERIFY(script.opened());
        QCOMPARE(cell_text(*main, name_second, status_column), QStringLiteral("status_connecting"));

        main->unmount_one(name_second);
        QVERIFY(!process_alive(first_pid));
        QVERIFY(process_alive(second_pid));
        QTRY_COMPARE_WITH_TIMEOUT(cell_text(*main, name_second, status_column),
                                  QStringLiteral("status_unmounted"), scaled_ms(3000));

        QTimer::singleShot(0, main.get(), [this] { main->disconnect_quit_action->trigger(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!process_alive(second_pid), scaled_ms(5000));
        QVERIFY(main->worker_threads.isEmpty());
        QCOMPARE(boxes->calls.size(), 1); // the delete confirmation
    }

    void open_drive_data() {
        QTest::addColumn<QString>("letter");
        QTest::newRow("letter") << "X:";
        QTest::newRow("with a backslash") << "X:\\";
    }
    void open_drive() {
        QFETCH(QString, letter);
        start_main(general_config(QStringLiteral("/usr/bin/rclone")));
        folders->open_failure = QStringLiteral("no file manager");
        main->open_drive(letter, QStringLiteral("web"));
        QCOMPARE(folders->opened, QStringList{"X:"});
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::warning);
        QCOMPARE(boxes->calls.first().title, QStringLiteral("Error"));
        // The drive's folder on this machine, not a Windows root.
        const QString folder = QDir(drives.path()).filePath(QStringLiteral("X:"));
        QCOMPARE(platform::layer().drive_root_path(QStringLiteral("X:")), folder);
        QCOMPARE(boxes->calls.first().text, QStringLiteral("Could not open drive \"") + folder +
                                                QStringLiteral("\":\nno file manager"));
    }

    // The real desktop side refuses a drive that is not mounted rather than showing its folder.
    void open_absent_drive_warns() {
        start_main(general_config(QStringLiteral("/usr/bin/rclone")));
        main->open_drive(QStringLiteral("K:"), QStringLiteral("web"));
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::warning);
        QVERIFY2(boxes->calls.first().text.startsWith(
                     QStringLiteral("Could not open drive \"") +
                     QDir(drives.path()).filePath(QStringLiteral("K:")) + QStringLiteral("\":\n")),
                 qPrintable(boxes->calls.first().text));
    }

    // The clean-up after an unmount leaves a letter alone that a newer mount has taken.
    void cleanup_spares_a_letter_taken_again() {
        SKIP_WITHOUT_FUSE();
        QTemporaryDir source;
        const QString other_letter = QStringLiteral("T:");
        LocalMount other(drives.path(), other_letter, source.path());
        QVERIFY(platform::layer().prepare_mount_point(other_letter));
        QVERIFY2(other.start(), qPrintable(other.why()));
        start_main(general_config(QStringLiteral("/usr/bin/rclone")) +
                   "[target:" + name_new.toUtf8() + "]\r\nletter = AUTO\r\n");
        main->active_letters.insert(name_new, QStringLiteral("T:"));
        main->_unmount_cleanup(QStringLiteral("T:"));
        QVERIFY(platform::layer().drive_root_exists(QStringLiteral("T:")));
        main->active_letters.clear();
        main->_unmount_cleanup(QStringLiteral("T:"));
        QVERIFY(!platform::layer().drive_root_exists(QStringLiteral("T:")));
    }

    // Rows whose items are missing are left alone; a row taken over by another target gets a
    // button of its own.
    void status_pass_follows_the_rows() {
        SKIP_WITHOUT_FUSE();
        QTemporaryDir source_a;
        QTemporaryDir source_b;
        LocalMount mount_a(drives.path(), QStringLiteral("A:"), source_a.path());
        LocalMount mount_b(drives.path(), QStringLiteral("B:"), source_b.path());
        QVERIFY(platform::layer().prepare_mount_point(QStringLiteral("A:")));
        QVERIFY(platform::layer().prepare_mount_point(QStringLiteral("B:")));
        QVERIFY2(mount_a.start(), qPrintable(mount_a.why()));
        QVERIFY2(mount_b.start(), qPrintable(mount_b.why()));
        start_main(general_config(QStringLiteral("/usr/bin/rclone")) + "[target:" +
                   name_a.toUtf8() + "]\r\nletter = A:\r\n\r\n[target:" + name_b.toUtf8() +
                   "]\r\nletter = B:\r\n\r\n[target:" + name_none.toUtf8() + "]\r\n");
        QCOMPARE(open_button(*main, name_a)->letter, QStringLiteral("A:"));
        QCOMPARE(open_button(*main, name_b)->letter, QStringLiteral("B:"));
        QCOMPARE(cell_text(*main, name_none, status_column), QStringLiteral("status_unmounted"));
        QVERIFY(!main->_discovery_checked.contains(name_none));

        // The two targets swap rows; the open-drive column stays with its row index.
        main->cfg.set_section_order({QStringLiteral("general"), target_prefix + name_b,
                                     target_prefix + name_a, target_prefix + name_none});
        main->reload_table();
        QCOMPARE(open_button(*main, name_a)->letter, QStringLiteral("A:"));
        QCOMPARE(open_button(*main, name_b)->letter, QStringLiteral("B:"));
        QCOMPARE(open_button(*main, name_b)->target_name, name_b);

        const int row_a = row_of(*main, name_a);
        delete main->table->takeItem(row_a, 6);
        mount_a.clean_up();
        main->refresh_status();
        QVERIFY(main->table->cellWidget(row_a, open_drive_column)); // left untouched
        QVERIFY(open_button(*main, name_b));
    }
};

QTEST_MAIN(TestMountControl)
#include "test_mount_control.moc"
