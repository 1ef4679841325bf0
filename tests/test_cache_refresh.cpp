// Cache refresh through the main window: the row's check box, the timer, the toolbar's cache
// sync and the one-time reconnect. Real rclone mounts over a private sshd where the refresh
// has to show something; a loopback HTTP stub where a remote-control server must fail or stall.

#include "core/cache_refresh_worker.h"
#include "core/mount_worker.h"
#include "core/program_values.h"
#include "core/rclone_args.h"
#include "platform/platform.h"
#include "support/editor_script.h"
#include "support/fake_rclone.h"
#include "support/local_mount.h"
#include "support/mount_fixture.h"
#include "support/refresh_window.h"
#include "support/run_names.h"
#include "support/scripted_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Target names of this run alone (see run_names.h).
const QString cr_old = run_name(QStringLiteral("cr old"));
const QString cr_rc = run_name(QStringLiteral("cr rc"));
const QString cr_web = run_name(QStringLiteral("cr web"));
const QString cr_a = run_name(QStringLiteral("cr-a"));
const QString cr_auto = run_name(QStringLiteral("cr-auto"));
const QString cr_b = run_name(QStringLiteral("cr-b"));
const QString cr_box = run_name(QStringLiteral("cr-box"));
const QString cr_down = run_name(QStringLiteral("cr-down"));
const QString cr_fm = run_name(QStringLiteral("cr-fm"));
const QString cr_gone = run_name(QStringLiteral("cr-gone"));
const QString cr_here = run_name(QStringLiteral("cr-here"));
const QString cr_mute = run_name(QStringLiteral("cr-mute"));
const QString cr_no_section = run_name(QStringLiteral("cr-no-section"));
const QString cr_off = run_name(QStringLiteral("cr-off"));
const QString cr_other = run_name(QStringLiteral("cr-other"));
const QString cr_q = run_name(QStringLiteral("cr-q"));
const QString cr_re = run_name(QStringLiteral("cr-re"));
const QString cr_renamed_from = run_name(QStringLiteral("cr-renamed-from"));
const QString cr_renamed_to = run_name(QStringLiteral("cr-renamed-to"));
const QString cr_slow = run_name(QStringLiteral("cr-slow"));
const QString cr_start = run_name(QStringLiteral("cr-start"));
const QString cr_stay = run_name(QStringLiteral("cr-stay"));
// The remote of the targets: discovery takes a mount of a renamed target by its remote, and
// another run's mounts must never have this one.
const QString cr_remote = run_name(QStringLiteral("r"));

// A remote-control server stand-in on 127.0.0.1. Each request is answered with the next
// status of `answers` ("HTTP/1.1 <status>"), the last one repeating; while `holding` is set,
// requests wait unanswered until release().
class RcStub : public QObject {
public:
    RcStub() {
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto* buffer = new QByteArray;
                connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    if (!buffer->contains("\r\n\r\n{}"))
                        return;
                    ++requests;
                    if (holding)
                        held << socket;
                    else
                        answer(socket);
                });
            }
        });
    }
    int port() const { return server.serverPort(); }
    void release() {
        holding = false;
        for (QTcpSocket* socket : std::exchange(held, {}))
            answer(socket);
    }

    QTcpServer server;
    QList<int> answers{200};
    bool holding = false;
    int requests = 0;

private:
    void answer(QTcpSocket* socket) {
        const int status = answers.size() > 1 ? answers.takeFirst() : answers.value(0, 200);
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Stub\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }
    QList<QTcpSocket*> held;
};

// A port on which nothing listens.
int closed_port() {
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// Records also what windows of the file manager are refreshed, and how often running rclone
// lines are listed.
class Folders : public ChangedRootsFolders {
public:
    mutable QStringList refreshed_drives;
    mutable int listings = 0;

    void refresh_file_manager_windows(const QString& drive) const override {
        refreshed_drives << drive;
    }
    std::optional<QStringList> rclone_command_lines(int timeout_ms) const override {
        ++listings;
        return ChangedRootsFolders::rclone_command_lines(timeout_ms);
    }
};

QByteArray target(const QString& name, const QString& letter, bool auto_refresh = false) {
    return "[target:" + name.toUtf8() + "]\r\nletter = " + letter.toUtf8() +
           "\r\ntype = dropbox\r\nremote_name = " + cr_remote.toUtf8() + "\r\n" +
           (auto_refresh ? "auto_refresh = true\r\n" : "") + "\r\n";
}

QString failed(const QString& name, const QString& error) {
    return QStringLiteral("Auto-Refresh für ") + name + QStringLiteral(" fehlgeschlagen: ") + error;
}
QString recovered(const QString& name) {
    return QStringLiteral("Auto-Refresh für ") + name + QStringLiteral(" funktioniert wieder.");
}
QString reconnecting(const QString& name) {
    return name + QStringLiteral(" wird einmalig neu verbunden, um Auto-Refresh zu aktivieren.");
}

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The status code of one POST to a remote-control server on 127.0.0.1, sent as any local
// process could, without credentials; -1 without an answer.
int post_without_credentials(int port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write(
        "POST /" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    const QList<QByteArray> parts = answer.split(' ');
    return parts.size() > 1 ? parts[1].toInt() : -1;
}

} // namespace

class TestCacheRefresh : public QObject, public RefreshWindowFixture<Folders> {
    Q_OBJECT
private:
    void start_main(const QByteArray& config, int tick_ms = 3600000) {
        folders->write_config(config);
        open_window(tick_ms);
    }

    // Waits until the target's refresh has been reported and its worker let go.
    bool refresh_done(const QString& name, int timeout_ms = 20000) {
        return QTest::qWaitFor([&] { return !main->auto_refresh_workers.contains(name); },
                               scaled_ms(timeout_ms));
    }

    // A mount an earlier run left: a hanging stand-in whose command line names the target, its
    // letter (if any) and its remote-control port, for discovery to find. Ended in the clean-up.
    bool leave_earlier_mount(const FakeRclone& stand_in, const QString& name, const QString& letter,
                             int port) {
        QStringList args{QStringLiteral("mount"), cr_remote + u':'};
        if (!letter.isEmpty())
            args << letter;
        args << QStringLiteral("--volname") << name << QStringLiteral("--rc-addr")
             << QStringLiteral("127.0.0.1:") + QString::number(port);
        QString error;
        auto proc = platform::layer().start_process(stand_in.path(), args, QString(), {}, &error);
        if (!proc) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        outside << proc;
        const QString line = QStringLiteral("--volname ") + name +
                             QStringLiteral(" --rc-addr 127.0.0.1:") + QString::number(port);
        return QTest::qWaitFor(
            [&] {
                for (const QString& shown :
                     platform::layer().rclone_command_lines(5000).value_or(QStringList()))
                    if (shown.contains(line))
                        return true;
                return false;
            },
            scaled_ms(5000));
    }

    // Renames the target in the editor; false when no editor opened.
    bool rename(const QString& from, const QString& to) {
        main->table->selectRow(row_of(*main, from));
        EditorScript script([to](TargetDialog* d) {
            fill_editor(d, {QStringLiteral("name=") + to});
            d->accept();
        });
        main->edit_target();
        return script.opened();
    }

    QString config_text() const {
        return QString::fromUtf8(AppFolders::read_file(folders->config_file()));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(use_drive_folder()); }

    void init() { begin_window_test(); }
    void cleanup() { end_window_test(); }

    // A real mount keeps its listing for an hour; the check box, the timer and the toolbar's
    // cache sync each make a new server file show, and a failure before is reported, then
    // its end.
    void refresh_shows_new_server_files() {
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        const QString served = sshd.served_dir();
        AppFolders::write_file(served + QStringLiteral("/old.txt"), "old\n");
        start_main(general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
                       sftp_target_config(cr_web, QStringLiteral("r"), sshd),
                   400);
        main->auto_refresh_timer->stop();
        main->mount_one(cr_web);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(cr_web), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        const int port = main->rc_ports.value(cr_web);
        QVERIFY(port > 0);
        const QString drive = QDir(drives.path()).filePath(QStringLiteral("R:"));
        QCOMPARE(listing(drive), QStringList{"old.txt"});
        AppFolders::write_file(served + QStringLiteral("/first.txt"), "1\n");
        // Time for the new file to show, were the listing not cached.
        QTest::qWait(scaled_ms(500));
        QCOMPARE(listing(drive), QStringList{"old.txt"}); // still the cached listing

        // A server that fails first: reported once, and nothing told to the file manager.
        RcStub stub;
        stub.answers = {500};
        main->rc_ports.insert(cr_web, stub.port());
        main->refresh_one_target(cr_web);
        QVERIFY(refresh_done(cr_web));
        QCOMPARE(messages, QStringList{failed(cr_web, "vfs/forget: HTTP 500")});
        QVERIFY(folders->changed_roots.isEmpty());
        main->rc_ports.insert(cr_web, port);

        // Checking the box stores the setting and refreshes at once.
        QCheckBox* box = refresh_box(*main, cr_web);
        QVERIFY(box && !box->isChecked());
        box->setChecked(true);
        QVERIFY(config_text().contains(QStringLiteral("auto_refresh = true")));
        QVERIFY(main->auto_refresh_workers.contains(cr_web));
        QVERIFY(refresh_done(cr_web));
        QCOMPARE(listing(drive), QStringList({"first.txt", "old.txt"}));
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last(), recovered(cr_web));
        QVERIFY(!main->auto_refresh_errors.contains(cr_web));
        QCOMPARE(folders->changed_roots, QStringList{"R:\\"});
        QCOMPARE(folders->refreshed_drives, QStringList{"R:"});

        // The timer's ticks.
        AppFolders::write_file(served + QStringLiteral("/second.txt"), "2\n");
        main->auto_refresh_timer->start();
        QTRY_COMPARE_WITH_TIMEOUT(
            listing(drive), QStringList({"first.txt", "old.txt", "second.txt"}), scaled_ms(10000));
        QCOMPARE(messages.size(), 2); // success after success says nothing

        // Switched off: the ticks leave the drive alone.
        box->setChecked(false);
        QVERIFY(config_text().contains(QStringLiteral("auto_refresh = false")));
        QVERIFY(refresh_done(cr_web));
        AppFolders::write_file(served + QStringLiteral("/third.txt"), "3\n");
        // Two ticks and the time a refresh takes to show.
        QTest::qWait(scaled_ms(2 * main->timings.auto_refresh_interval_ms + 500));
        QCOMPARE(listing(drive), QStringList({"first.txt", "old.txt", "second.txt"}));
        main->auto_refresh_timer->stop();

        // The toolbar's cache sync.
        const qsizetype told = folders->changed_roots.size();
        main->action_refresh->trigger();
        QCOMPARE(messages.last(), QStringLiteral("Aktualisierung für 1 Laufwerk(e) gestartet."));
        QVERIFY(refresh_done(cr_web));
        QCOMPARE(listing(drive), QStringList({"first.txt", "old.txt", "second.txt", "third.txt"}));
        QCOMPARE(folders->changed_roots.size(), told + 1);
        QVERIFY(boxes->calls.isEmpty());
    }

    // The remote control of a real mount answers no one without the credentials, and the
    // window's refresh, which has them, works; also for the same mount after a restart.
    void remote_control_needs_the_credentials() {
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/one.txt"), "1\n");
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(cr_rc, QStringLiteral("Q"), sshd);
        start_main(config);
        main->mount_one(cr_rc);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(cr_rc), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        const int port = main->rc_ports.value(cr_rc);
        QVERIFY(port > 0);
        const QString drive = QDir(drives.path()).filePath(QStringLiteral("Q:"));
        QCOMPARE(listing(drive), QStringList{"one.txt"});
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/two.txt"), "2\n");

        for (const QByteArray& path :
             {QByteArray("core/quit"), QByteArray("options/get"), QByteArray("vfs/forget")})
            QCOMPARE(post_without_credentials(port, path), 401);
        QVERIFY(platform::layer().drive_root_exists(QStringLiteral("Q:")));
        QCOMPARE(listing(drive), QStringList{"one.txt"}); // the forget without them did nothing

        // Made on first need, owner only, and on no command line.
        const QString secret_file = QDir(folders->data_dir()).filePath(QStringLiteral("rc_secret"));
        QCOMPARE(QFileInfo(secret_file).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        const QString secret = QString::fromLatin1(AppFolders::read_file(secret_file)).trimmed();
        QVERIFY(!secret.isEmpty());
        const std::optional<QStringList> lines = platform::layer().rclone_command_lines(5000);
        QVERIFY(lines && !lines->isEmpty());
        for (const QString& line : *lines)
            QVERIFY(!line.contains(secret));

        main->refresh_one_target(cr_rc);
        QVERIFY(refresh_done(cr_rc));
        QVERIFY(messages.isEmpty());
        QCOMPARE(listing(drive), QStringList({"one.txt", "two.txt"}));

        // A later run finds the mount and its port, and its refresh is let in too.
        main.reset();
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/three.txt"), "3\n");
        start_main(config);
        main->refresh_one_target(cr_rc);
        QVERIFY(refresh_done(cr_rc));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QCOMPARE(main->rc_ports.value(cr_rc), port);
        QCOMPARE(listing(drive), QStringList({"one.txt", "three.txt", "two.txt"}));
    }

    // The failure memory across reports: a repeated text is not shown again, a new one is,
    // and the first success after a failure says so.
    void reports_in_the_status_bar_data() {
        QTest::addColumn<QList<int>>("answers"); // 0: nothing listening
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("told");
        const QString n = cr_box;
        QTest::newRow("success says nothing") << QList<int>{200, 200} << QStringList() << 2;
        QTest::newRow("same failure twice")
            << QList<int>{500, 500} << QStringList{failed(n, "vfs/forget: HTTP 500")} << 0;
        QTest::newRow("another failure")
            << QList<int>{500, 404, 404}
            << QStringList{failed(n, "vfs/forget: HTTP 500"), failed(n, "vfs/forget: HTTP 404")}
            << 0;
        QTest::newRow("failure, recovery, failure")
            << QList<int>{500, 200, 200, 500}
            << QStringList{failed(n, "vfs/forget: HTTP 500"), recovered(n),
                           failed(n, "vfs/forget: HTTP 500")}
            << 2;
        QTest::newRow("nothing listening")
            << QList<int>{0, 0, 200} << QStringList{failed(n, "Connection refused"), recovered(n)}
            << 1;
    }
    void reports_in_the_status_bar() {
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, expected);
        QFETCH(int, told);
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_box, QStringLiteral("k/")));
        RcStub stub;
        const int refused = closed_port();
        for (const int answer : answers) {
            stub.answers = {answer};
            main->rc_ports.insert(cr_box, answer == 0 ? refused : stub.port());
            main->refresh_one_target(cr_box);
            QVERIFY(main->auto_refresh_workers.contains(cr_box));
            QVERIFY(refresh_done(cr_box));
        }
        QCOMPARE(messages, expected);
        QCOMPARE(folders->changed_roots.size(), told);
        QCOMPARE(folders->refreshed_drives.size(), told);
        QVERIFY(boxes->calls.isEmpty());
    }

    // The check box and what its change leads to when the target is not mounted here.
    void switching_the_setting_data() {
        QTest::addColumn<bool>("save_fails");
        QTest::newRow("unmounted target") << false;
        QTest::newRow("config.ini cannot be written") << true;
    }
    void switching_the_setting() {
        QFETCH(bool, save_fails);
        const QString name = cr_off;
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(name, QStringLiteral("AUTO")));
        if (save_fails)
            main->ini_path = folders->data_dir() + QStringLiteral("/missing/config.ini");
        const QString before = config_text();
        const int listings = folders->listings;

        refresh_box(*main, name)->setChecked(true);
        QCOMPARE(main->cfg.get(target_prefix + name, QStringLiteral("auto_refresh")),
                 QStringLiteral("true"));
        if (save_fails) {
            QCOMPARE(config_text(), before);
            QCOMPARE(folders->listings, listings); // the refresh is skipped
        } else {
            QVERIFY(config_text().contains(QStringLiteral("auto_refresh = true")));
            QCOMPARE(folders->listings, listings + 1); // a discovery that finds nothing
        }
        QVERIFY(main->auto_refresh_workers.isEmpty());
        QVERIFY(main->auto_refresh_reconnect_pending.isEmpty());
        // The timer honours the setting all the same.
        main->refresh_auto_targets();
        QCOMPARE(folders->listings, listings + (save_fails ? 1 : 2));
        QVERIFY(messages.isEmpty());
        // A failed save is told, once, with the file.
        QCOMPARE(boxes->calls.size(), save_fails ? 1 : 0);
        if (save_fails)
            QVERIFY2(boxes->calls.first().kind == DialogKind::critical &&
                         boxes->calls.first().text.contains(main->ini_path),
                     qPrintable(boxes->calls.first().text));
        // A mount started late would have recorded itself within this span.
        QTest::qWait(scaled_ms(200));
        QVERIFY(fake.calls().isEmpty());
    }

    void setting_of_a_missing_target_writes_nothing() {
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_here, QStringLiteral("AUTO")));
        const QString before = config_text();
        const int listings = folders->listings;
        main->set_auto_refresh(cr_gone, true);
        QCOMPARE(config_text(), before);
        QCOMPARE(folders->listings, listings);
        QVERIFY(!main->cfg.has_section(target_prefix + cr_gone));
    }

    // One request per target in flight: ticks, the check box and the cache sync start no
    // second one; neither switching off nor unmounting stops it, and its success still
    // tells the file manager.
    void one_request_in_flight() {
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_slow, QStringLiteral("S:"), true) +
                   target(cr_other, QStringLiteral("O:"), true));
        RcStub slow;
        slow.holding = true;
        RcStub other;
        FakeRclone earlier(FakeRclone::Behaviour().hanging().ignoring_stdin());
        QVERIFY(leave_earlier_mount(earlier, cr_slow, QStringLiteral("S:"), slow.port()));
        QVERIFY(leave_earlier_mount(earlier, cr_other, QStringLiteral("O:"), other.port()));
        main->refresh_auto_targets();
        QPointer<CacheRefreshWorker> first = main->auto_refresh_workers.value(cr_slow);
        QVERIFY(first);
        QVERIFY(first->parent() == main.get());
        QTRY_COMPARE_WITH_TIMEOUT(slow.requests, 1, scaled_ms(5000));
        QTRY_COMPARE_WITH_TIMEOUT(other.requests, 1, scaled_ms(5000));
        QVERIFY(refresh_done(cr_other));

        main->refresh_auto_targets();
        main->refresh_one_target(cr_slow);
        refresh_box(*main, cr_slow)->setChecked(false);
        QVERIFY(config_text().contains(QStringLiteral("auto_refresh = false")));
        main->unmount_one(cr_slow);
        QVERIFY(!main->rc_ports.contains(cr_slow));
        QCOMPARE(main->auto_refresh_workers.value(cr_slow), first.data());
        QTRY_COMPARE_WITH_TIMEOUT(other.requests, 2, scaled_ms(5000));
        // The other target's second request came through: one to the slow one would have too.
        QTest::qWait(scaled_ms(200));
        QCOMPARE(slow.requests, 1);
        QVERIFY(first->isRunning());

        QVERIFY(refresh_done(cr_other));
        const qsizetype told = folders->changed_roots.size();
        slow.release();
        QVERIFY(refresh_done(cr_slow));
        // Released once its thread has ended.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), scaled_ms(5000));
        QCOMPARE(folders->changed_roots.size(), told + 1);
        QCOMPARE(folders->changed_roots.last(), QStringLiteral("S:\\"));
        QVERIFY(messages.isEmpty());
    }

    // A refresh in flight when its target is renamed reports under the new name, and the next
    // refresh of the renamed target is not held up by it.
    void refresh_in_flight_follows_a_rename() {
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_renamed_from, QStringLiteral("R:")));
        RcStub stub;
        stub.holding = true;
        stub.answers = {500, 200};
        main->rc_ports.insert(cr_renamed_from, stub.port());
        main->refresh_one_target(cr_renamed_from);
        QTRY_COMPARE_WITH_TIMEOUT(stub.requests, 1, scaled_ms(5000));

        QVERIFY(rename(cr_renamed_from, cr_renamed_to));
        stub.release();
        QVERIFY(refresh_done(cr_renamed_to));
        QCOMPARE(messages, QStringList{failed(cr_renamed_to, "vfs/forget: HTTP 500")});

        main->refresh_one_target(cr_renamed_to);
        QVERIFY(main->auto_refresh_workers.contains(cr_renamed_to));
        QVERIFY(refresh_done(cr_renamed_to));
        QCOMPARE(stub.requests, 2);
        QCOMPARE(messages.last(), recovered(cr_renamed_to));
        QCOMPARE(folders->changed_roots, QStringList{"R:\\"});
        QVERIFY(boxes->calls.isEmpty());
    }

    // A request that gets no answer ends with the worker's time limit and is reported.
    void stalled_server_is_reported() {
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_mute, QStringLiteral("M:")));
        main->mount_times.cache_refresh_timeout_ms = 300;
        RcStub mute;
        mute.holding = true;
        FakeRclone earlier(FakeRclone::Behaviour().hanging().ignoring_stdin());
        QVERIFY(leave_earlier_mount(earlier, cr_mute, QStringLiteral("M:"), mute.port()));
        main->refresh_one_target(cr_mute);
        QVERIFY(refresh_done(cr_mute, 5000));
        QCOMPARE(messages, QStringList{failed(cr_mute, "Network operation timed out")});
        QCOMPARE(main->auto_refresh_errors.value(cr_mute),
                 QStringLiteral("Network operation timed out"));
        QVERIFY(folders->changed_roots.isEmpty());
        QVERIFY(main->auto_refresh_reconnect_pending.isEmpty());
    }

    // While a mount attempt of the target runs, no refresh and no discovery start.
    void mount_attempt_blocks_refresh() {
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_main(general_config(fake.path()) + target(cr_start, QStringLiteral("AUTO"), true));
        RcStub stub;
        main->mount_one(cr_start);
        QVERIFY(main->worker_threads.contains(cr_start));
        FakeRclone earlier(FakeRclone::Behaviour().hanging().ignoring_stdin());
        QVERIFY(leave_earlier_mount(earlier, cr_start, QString(), stub.port()));
        const int listings = folders->listings;
        main->refresh_auto_targets();
        main->refresh_one_target(cr_start);
        QVERIFY(main->auto_refresh_workers.isEmpty());
        QCOMPARE(folders->listings, listings);
        // A request started anyway would reach the stub within this span.
        QTest::qWait(scaled_ms(200));
        QCOMPARE(stub.requests, 0);
        main->unmount_one(cr_start);
    }

    // What the file manager is told for the target's letter in use.
    void file_manager_notice_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("active"); // empty: none in active_letters
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("fixed letter") << "X:"
                                      << "" << QStringList{"X:\\"} << QStringList{"X:"};
        QTest::newRow("lower case, trailing slash")
            << "x/"
            << "" << QStringList{"X:\\"} << QStringList{"X:"};
        QTest::newRow("letter in use wins") << "AUTO"
                                            << "Y:" << QStringList{"Y:\\"} << QStringList{"Y:"};
        QTest::newRow("auto without a letter in use") << "AUTO"
                                                      << "" << QStringList() << QStringList();
        QTest::newRow("no letter") << ""
                                   << "" << QStringList() << QStringList();
        QTest::newRow("not a drive letter: no script")
            << "1:"
            << "" << QStringList{"1:\\"} << QStringList();
        QTest::newRow("trailing backslashes of a letter in use")
            << "AUTO"
            << "w:\\\\" << QStringList{"w:\\"} << QStringList{"W:"};
    }
    void file_manager_notice() {
        QFETCH(QString, configured);
        QFETCH(QString, active);
        QFETCH(QStringList, roots);
        QFETCH(QStringList, shown);
        start_main(general_config(QStringLiteral("/usr/bin/rclone")) + target(cr_fm, configured));
        if (!active.isEmpty())
            main->active_letters.insert(cr_fm, active);
        main->_notify_explorer_refresh(cr_fm);
        main->_notify_explorer_refresh(cr_no_section);
        QCOMPARE(folders->changed_roots, roots);
        QCOMPARE(folders->refreshed_drives, shown);
    }

    void refresh_script_data() {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<bool>("plain");
        QTest::newRow("drive") << "X:" << true;
        QTest::newRow("lower case") << "x:" << false;
        QTest::newRow("digit") << "1:" << false;
        QTest::newRow("line break after it") << "X:\n" << false;
        QTest::newRow("quote") << "X:'" << false;
        QTest::newRow("empty") << "" << false;
    }
    void refresh_script() {
        QFETCH(QString, drive);
        QFETCH(bool, plain);
        QCOMPARE(platform::Layer::is_plain_drive(drive), plain);
        if (!plain)
            return;
        QCOMPARE(platform::Layer::file_manager_refresh_script(drive),
                 QStringLiteral(
                     "$prefix = 'file:///X:'; $shell = New-Object -ComObject Shell.Application; "
                     "$shell.Windows() | Where-Object { $_.LocationURL -and "
                     "$_.LocationURL.StartsWith($prefix, "
                     "[System.StringComparison]::OrdinalIgnoreCase) } | "
                     "ForEach-Object { $_.Refresh() }"));
    }

    // The one-time reconnect of a drive without a remote-control port: unmounted, and
    // mounted again after the delay only while the target still wants it.
    void reconnect_once_data() {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("meanwhile"); // "keep", "off", "delete"
        QTest::addColumn<bool>("mounts_again");
        QTest::newRow("setting kept") << "AUTO"
                                      << "keep" << true;
        QTest::newRow("switched off meanwhile") << "AUTO"
                                                << "off" << false;
        QTest::newRow("deleted meanwhile") << "AUTO"
                                           << "delete" << false;
        QTest::newRow("renamed meanwhile") << "AUTO"
                                           << "rename" << true;
        // The old drive is no mount of the target (no name to find it by): its letter stays
        // taken, so mount_one says nothing.
        QTest::newRow("fixed letter still taken") << "L:"
                                                  << "keep" << false;
    }
    void reconnect_once() {
        QFETCH(QString, letter);
        QFETCH(QString, meanwhile);
        QFETCH(bool, mounts_again);
        SKIP_WITHOUT_FUSE();
        QTemporaryDir source;
        LocalMount old_mount(drives.path(), QStringLiteral("L:"), source.path());
        QVERIFY(platform::layer().prepare_mount_point(QStringLiteral("L:")));
        QVERIFY2(old_mount.start(), qPrintable(old_mount.why()));
        FakeRclone fake(FakeRclone::Behaviour().hanging());
        start_main(general_config(fake.path()) + target(cr_re, letter, true));
        main->mount_times.cleanup_delay_ms = 100;
        main->mount_times.reconnect_mount_ms = 600;
        if (letter == u"AUTO")
            main->active_letters.insert(cr_re, QStringLiteral("L:"));

        main->refresh_auto_targets();
        QCOMPARE(messages, QStringList{reconnecting(cr_re)});
        QVERIFY(main->auto_refresh_reconnect_pending.contains(cr_re));
        QVERIFY(!main->active_letters.contains(cr_re));
        QVERIFY(main->auto_refresh_workers.isEmpty());
        // A second request while it waits changes nothing.
        main->refresh_one_target(cr_re);
        QCOMPARE(messages.size(), 1);

        if (meanwhile == u"off")
            refresh_box(*main, cr_re)->setChecked(false);
        else if (meanwhile == u"delete")
            main->cfg.remove_section(target_prefix + cr_re);
        else if (meanwhile == u"rename")
            QVERIFY(rename(cr_re, cr_renamed_to));
        // The reconnect goes on under the target's new name.
        const QString name_now = meanwhile == u"rename" ? cr_renamed_to : cr_re;
        QTRY_VERIFY_WITH_TIMEOUT(main->auto_refresh_reconnect_pending.isEmpty(), scaled_ms(3000));
        if (mounts_again) {
            QVERIFY(main->worker_threads.contains(name_now));
            QVERIFY(fake.wait_for_calls(1, 10000));
            QVERIFY(fake.calls().first().args.contains(QStringLiteral("--rc-addr")));
        } else {
            QVERIFY(main->worker_threads.isEmpty());
            // A mount started late would have recorded itself within this span.
            QTest::qWait(scaled_ms(300));
            QVERIFY(fake.calls().isEmpty());
        }
        QVERIFY(boxes->calls.isEmpty());

        if (letter != u"AUTO") {
            // The drive is still there and still has no port, yet later ticks leave it alone:
            // the reconnect ran once for this target and does not become a loop.
            QVERIFY(platform::layer().drive_root_exists(QStringLiteral("L:")));
            for (int tick = 0; tick < 3; ++tick)
                main->refresh_auto_targets();
            QCOMPARE(messages.size(), 1);
            QVERIFY(!main->auto_refresh_reconnect_pending.contains(cr_re));
            QVERIFY(main->worker_threads.isEmpty());
            QVERIFY(fake.calls().isEmpty());
        } else {
            // The old drive was let go by the unmount's clean-up.
            QVERIFY(!platform::layer().drive_root_exists(QStringLiteral("L:")));
        }
    }

    // Targets whose drive is not known to be there are left alone.
    void no_reconnect_data() {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<bool>("auto_refresh");
        QTest::newRow("auto without a letter in use") << "AUTO" << true;
        QTest::newRow("no letter") << "" << true;
        QTest::newRow("drive not there") << "N:" << true;
        QTest::newRow("setting off") << "L:" << false;
    }
    void no_reconnect() {
        QFETCH(QString, letter);
        QFETCH(bool, auto_refresh);
        SKIP_WITHOUT_FUSE();
        QTemporaryDir source;
        LocalMount mounted(drives.path(), QStringLiteral("L:"), source.path());
        QVERIFY(platform::layer().prepare_mount_point(QStringLiteral("L:")));
        QVERIFY2(mounted.start(), qPrintable(mounted.why()));
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_stay, letter, auto_refresh));
        const int listings = folders->listings;
        main->refresh_one_target(cr_stay);
        QCOMPARE(folders->listings, listings + 1);
        QVERIFY(messages.isEmpty());
        QVERIFY(main->auto_refresh_reconnect_pending.isEmpty());
        // An unmount or mount started anyway would show within this span.
        QTest::qWait(scaled_ms(300));
        QVERIFY(platform::layer().drive_root_exists(QStringLiteral("L:")));
        QVERIFY(fake.calls().isEmpty());
    }

    // An earlier run's "AUTO" mount without a remote-control server, found by its command
    // line: reconnected once, for real, and then refreshed through the new mount's port.
    void reconnect_gives_a_real_mount_a_port_data() {
        QTest::addColumn<QString>("letter");
        QTest::newRow("automatic letter") << "AUTO";
        QTest::newRow("fixed letter") << "Y:";
    }
    void reconnect_gives_a_real_mount_a_port() {
        QFETCH(QString, letter);
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        AppFolders::write_file(sshd.served_dir() + QStringLiteral("/here.txt"), "x\n");
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(cr_old, letter, sshd);
        folders->write_config(config);

        const MountRecord record = record_from_config(config, cr_old, QStringLiteral("Y:"));
        const RcloneCommand cmd = build_rclone_args(
            QStringLiteral("/usr/bin/rclone"),
            {{QStringLiteral("known_hosts"), sshd.known_hosts_file()}}, record, 0);
        QVERIFY(!cmd.args.contains(QStringLiteral("--rc")));
        platform::Layer& sys = platform::layer();
        QString error;
        auto old_proc = start_outside_mount(cmd, QStringLiteral("Y:"), &error);
        QVERIFY2(old_proc, qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(sys.drive_root_exists(QStringLiteral("Y:")), scaled_ms(20000));

        start_main(config);
        if (letter == u"AUTO")
            QCOMPARE(main->active_letters.value(cr_old), QStringLiteral("Y:"));
        refresh_box(*main, cr_old)->setChecked(true);
        QCOMPARE(messages, QStringList{reconnecting(cr_old)});
        QVERIFY(main->auto_refresh_reconnect_pending.contains(cr_old));

        // The real delays: clean-up after 1100 ms, the new mount after 2200 ms.
        QTRY_VERIFY_WITH_TIMEOUT(main->worker_threads.contains(cr_old), scaled_ms(4000));
        QVERIFY(!sys.drive_root_exists(QStringLiteral("Y:")));
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(cr_old), mount_limit_ms);
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
        QVERIFY(!main->auto_refresh_reconnect_pending.contains(cr_old));
        const QString new_letter = main->active_letters.value(cr_old);
        QVERIFY(!new_letter.isEmpty());
        if (letter != u"AUTO")
            QCOMPARE(new_letter, letter);
        QVERIFY(main->rc_ports.value(cr_old) > 0);
        QCOMPARE(listing(sys.drive_root_path(new_letter)), QStringList{"here.txt"});
        QVERIFY(old_proc->wait_for_end(10000)); // rclone ends once its drive is let go

        // Several ticks: each refreshes the new mount, none reconnects again.
        for (int tick = 0; tick < 3; ++tick) {
            main->refresh_auto_targets();
            QVERIFY(main->auto_refresh_workers.contains(cr_old));
            QVERIFY(refresh_done(cr_old));
        }
        QCOMPARE(messages.size(), 1);
        QVERIFY(!main->auto_refresh_errors.contains(cr_old));
        QCOMPARE(folders->changed_roots, QStringList(3, new_letter + u'\\'));
    }

    // The toolbar's cache sync counts mounted targets with a port, discovered ones included,
    // and leaves a drive without a remote-control server alone.
    void cache_sync_counts_reachable_drives() {
        SKIP_WITHOUT_FUSE();
        QTemporaryDir source_a;
        QTemporaryDir source_b;
        LocalMount with_port(drives.path(), QStringLiteral("A:"), source_a.path());
        LocalMount without_port(drives.path(), QStringLiteral("B:"), source_b.path());
        QVERIFY(platform::layer().prepare_mount_point(QStringLiteral("A:")));
        QVERIFY(platform::layer().prepare_mount_point(QStringLiteral("B:")));
        QVERIFY2(with_port.start(), qPrintable(with_port.why()));
        QVERIFY2(without_port.start(), qPrintable(without_port.why()));
        FakeRclone fake;
        start_main(general_config(fake.path()) + target(cr_a, QStringLiteral("A:")) +
                   target(cr_b, QStringLiteral("b"), true) +
                   target(cr_auto, QStringLiteral("AUTO")) + target(cr_down, QStringLiteral("D:")));
        RcStub stub;
        stub.holding = true;
        FakeRclone earlier(FakeRclone::Behaviour().hanging().ignoring_stdin());
        QVERIFY(leave_earlier_mount(earlier, cr_a, QStringLiteral("A:"), stub.port()));
        QVERIFY(leave_earlier_mount(earlier, cr_auto, QString(), stub.port()));
        QVERIFY(leave_earlier_mount(earlier, cr_down, QStringLiteral("D:"), stub.port()));

        main->action_refresh->trigger();
        QCOMPARE(messages, QStringList{"Aktualisierung für 1 Laufwerk(e) gestartet."});
        QVERIFY(main->auto_refresh_workers.contains(cr_a));
        QCOMPARE(main->auto_refresh_workers.size(), 1);
        QVERIFY(main->auto_refresh_reconnect_pending.isEmpty()); // no reconnect for cr-b
        QTRY_COMPARE_WITH_TIMEOUT(stub.requests, 1, scaled_ms(5000));

        // Still in flight: counted again, nothing new sent.
        main->force_refresh_cache();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last(), QStringLiteral("Aktualisierung für 1 Laufwerk(e) gestartet."));
        // A second request would reach the stub within this span.
        QTest::qWait(scaled_ms(200));
        QCOMPARE(stub.requests, 1);
        stub.release();
        QVERIFY(refresh_done(cr_a));
        QVERIFY(boxes->calls.isEmpty());
    }

    void cache_sync_without_drives_warns_data() {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<bool>("port");
        QTest::newRow("nothing mounted") << "Q:" << true;
        QTest::newRow("auto without a letter in use") << "AUTO" << true;
        QTest::newRow("no targets") << "" << false;
    }
    void cache_sync_without_drives_warns() {
        QFETCH(QString, letter);
        QFETCH(bool, port);
        FakeRclone fake;
        start_main(general_config(fake.path()) +
                   (letter.isEmpty() ? QByteArray() : target(cr_q, letter)));
        RcStub stub;
        FakeRclone earlier(FakeRclone::Behaviour().hanging().ignoring_stdin());
        if (port)
            QVERIFY(leave_earlier_mount(earlier, cr_q, letter == u"AUTO" ? QString() : letter,
                                        stub.port()));
        main->action_refresh->trigger();
        QCOMPARE(boxes->calls.size(), 1);
        QCOMPARE(boxes->calls.first().kind, DialogKind::warning);
        QVERIFY(boxes->calls.first().parent == main.get());
        QCOMPARE(boxes->calls.first().title, QStringLiteral("Cache Sync"));
        QCOMPARE(boxes->calls.first().text,
                 QStringLiteral("Keine steuerbaren aktiven Laufwerke gefunden."));
        QVERIFY(messages.isEmpty());
        QVERIFY(main->auto_refresh_workers.isEmpty());
        QCOMPARE(main->action_refresh->text(), QStringLiteral("Cache leeren"));
    }
};

QTEST_MAIN(TestCacheRefresh)
#include "test_cache_refresh.moc"
