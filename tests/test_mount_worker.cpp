#include "core/cache_refresh_worker.h"
#include "core/drive_letters.h"
#include "core/mount_worker.h"
#include "core/rc_credentials.h"
#include "core/rclone_secrets.h"
#include "support/app_folders.h"
#include "support/config_text.h"
#include "support/fake_rclone.h"
#include "support/local_mount.h"
#include "support/run_names.h"
#include "support/sshd_fixture.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The volume name of this run's mounts alone (see run_names.h).
const QString target_srv = run_name(QStringLiteral("srv"));

// One delivery of MountWorker::finished. run_attempt fills it by position, so the order of the
// fields has to match the braces in its lambda.
struct Report {
    QString name;
    bool success = false;
    QString message;
    // Stays null for a failed attempt, even when rclone was started; worker.process() still gives
    // the handle in that case.
    std::shared_ptr<platform::Process> process;
    int rc_port = -1;
    // Compares the thread that runs the slot with the thread the receiver lives in, which shows
    // that the report was queued and not called straight from the worker.
    bool on_gui_thread = false;
    // Time of delivery, not of emission: a report queued while run_attempt blocks in wait() is
    // stamped only once the event loop runs again, after the thread has ended.
    qint64 at_ms = 0;
};

// One attempt, watched from this (the GUI) thread the way mount control watches it.
struct Attempt {
    // A list and not a single value, so that a missing or a doubled report can be told from the
    // one that is expected.
    QList<Report> reports;
    bool thread_ended = false;
    // Stays -1 when quit() was not called, which lets failed_attempts skip its reaction-time
    // checks. A quit before start counts as 0.
    qint64 quit_at_ms = -1;
    qint64 thread_end_ms = -1;
};

// `quit_at_ms`: -1 never, -2 before start, else that long after start; or, with `quit_when`,
// once that holds.
Attempt run_attempt(MountWorker& worker, qint64 quit_at_ms = -1, int limit_ms = 60000,
                    const std::function<bool()>& quit_when = {}) {
    Attempt out;
    QObject receiver;
    QElapsedTimer clock;
    QObject::connect(&worker, &MountWorker::finished, &receiver,
                     [&](const QString& name, bool success, const QString& message,
                         const std::shared_ptr<platform::Process>& process, int rc_port) {
                         out.reports.append({name, success, message, process, rc_port,
                                             QThread::currentThread() == receiver.thread(), clock.elapsed()});
                     });
    if (quit_at_ms == -2) {
        worker.quit();
        out.quit_at_ms = 0;
    }
    clock.start();
    worker.start();
    if (quit_at_ms >= 0) {
        while (clock.elapsed() < quit_at_ms)
            QTest::qWait(10);
        out.quit_at_ms = clock.elapsed();
        worker.quit();
    }
    if (quit_when) {
        // A time-out quits all the same; the test's checks then say what went wrong.
        (void)QTest::qWaitFor(quit_when, scaled_ms(10000));
        out.quit_at_ms = clock.elapsed();
        worker.quit();
    }
    out.thread_ended = worker.wait(static_cast<unsigned long>(limit_ms));
    out.thread_end_ms = clock.elapsed();
    // The report is queued to this thread; a second one would show up here as well.
    QTest::qWait(scaled_ms(100));
    return out;
}

MountRecord sftp_record(const QMap<QString, QString>& extra = {}) {
    MountRecord rec;
    rec.values = {{QStringLiteral("name"), target_srv},
                  {QStringLiteral("type"), QStringLiteral("sftp")},
                  {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                  {QStringLiteral("port"), QStringLiteral("1")},
                  {QStringLiteral("user"), QStringLiteral("root")},
                  {QStringLiteral("path"), QStringLiteral("/")},
                  {QStringLiteral("key_file"), QStringLiteral("/nonexistent/key")},
                  {QStringLiteral("letter"), QStringLiteral("X:")}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        rec.values.insert(it.key(), it.value());
    return rec;
}

// Names of plain files in sorted order, so that listings can be compared directly with a fixed
// list.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// True only if the file opened and accepted the full length. The QFile closes on return, which
// flushes the data for other processes to see.
bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The value after `option` on a running process's command line.
QString option_of(qint64 pid, const QString& option) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QList<QByteArray> argv = f.readAll().split('\0');
    for (qsizetype i = 0; i + 1 < argv.size(); ++i)
        if (QString::fromLocal8Bit(argv[i]) == option)
            return QString::fromLocal8Bit(argv[i + 1]);
    return QString();
}

// Mount points at or below `folder`, from the kernel's list.
QStringList mounts_under(const QString& folder) {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    QStringList found;
    if (!f.open(QIODevice::ReadOnly))
        return found;
    // The kernel lists resolved paths, so a symbolic link in the temporary folder's path has to be
    // resolved before the prefixes are compared.
    const QByteArray base = QFile::encodeName(QDir(folder).canonicalPath());
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field of a mountinfo line, index 4, is the mount point. The size check also
        // passes over the empty piece after the last newline.
        if (fields.size() > 4 && fields[4].startsWith(base))
            found << QString::fromLocal8Bit(fields[4]);
    }
    return found;
}

using Settings = QMap<QString, QString>;

// Runs its function when the scope is left, also through the early return of a failed QVERIFY. A
// copy would run the function a second time.
struct OnExit {
    std::function<void()> run;
    ~OnExit() { run(); }
};

// The two settings that decide how an attempt goes: a fake that ends with `exit_code`, or one that
// hangs until it is stopped.
FakeRclone::Behaviour fake_behaviour(int exit_code, bool hang) {
    FakeRclone::Behaviour b;
    b.exit_code = exit_code;
    b.hang = hang;
    b.read_stdin = false;
    return b;
}

const MountWaits short_waits{0.2, 0.05, 0.6};

} // namespace

class TestMountWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void free_port_can_be_bound();
    void failed_attempts_data();
    void failed_attempts();
    void stop_while_obscuring_starts_no_rclone();
    void rclone_reason_is_reported_masked();
    void long_running_log_is_cut_back();
    void starts_rclone_in_the_drive_folder();
    void dropping_a_running_attempt_ends_it();
    void mounts_for_real_and_refreshes_data();
    void mounts_for_real_and_refreshes();

private:
    void forget(const std::shared_ptr<platform::Process>& p);

    // Deletes its whole tree when the test object goes, which is after cleanupTestCase. The drives
    // lie inside it, so they have to be unmounted by then or the deletion would reach into them.
    QTemporaryDir scratch_;
    QString drive_root_;
    // Shared handles that outlive the workers, so that cleanupTestCase can still ask about each
    // process and kill it.
    QList<std::shared_ptr<platform::Process>> started_;
};

// The variables have to be set before the first worker starts, since child processes inherit the
// environment as it is at their start.
void TestMountWorker::initTestCase() {
    QVERIFY(scratch_.isValid());
    drive_root_ = scratch_.filePath(QStringLiteral("drives"));
    // The folder must exist before mounts_under or canonicalPath() is used on it.
    QVERIFY(QDir().mkpath(drive_root_));
    qputenv("VELMORA_DRIVE_ROOT", QFile::encodeName(drive_root_));
    // rclone's own configuration and caches stay inside the test's folder.
    qputenv("RCLONE_CONFIG", QFile::encodeName(scratch_.filePath(QStringLiteral("rclone.conf"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch_.filePath(QStringLiteral("cache"))));
    // rclone's standard error and the remote-control secret go to the application-data folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch_.filePath(QStringLiteral("config"))));
}

// Keeps the handle for the final check and does not drop it. A null pointer, as from an attempt
// that started nothing, is ignored. Tests call it before their checks, because a failing check
// leaves the function at once.
void TestMountWorker::forget(const std::shared_ptr<platform::Process>& p) {
    if (p)
        started_.append(p);
}

// Clears everything first and judges afterwards: a failing QVERIFY2 returns, so a check placed
// earlier would leave processes or mounts behind.
void TestMountWorker::cleanupTestCase() {
    bool left_running = false;
    for (const auto& p : std::as_const(started_)) {
        if (!p->has_ended()) {
            left_running = true;
            p->kill();
            p->wait_for_end(5000);
        }
    }
    // Read after the kills, because a killed rclone cannot unmount on its way out and its mount
    // point stays in the kernel's list. The list is kept so that the check below reports what was
    // found, not what is left after unmounting.
    const QStringList left_mounted = mounts_under(drive_root_);
    // -z detaches the mount even if something still uses it, so a dead or busy drive does not stop
    // the cleanup.
    for (const QString& point : left_mounted)
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), point});
    QVERIFY2(!left_running, "an rclone process outlived its test");
    QVERIFY2(left_mounted.isEmpty(), qPrintable(left_mounted.join(QLatin1Char(' '))));
}

void TestMountWorker::free_port_can_be_bound() {
    const int port = get_free_port();
    // The range check comes first because the cast to quint16 below would silently wrap a larger
    // number.
    QVERIFY(port > 0 && port < 65536);
    // Free on the loopback address, where the remote-control server will listen.
    QTcpServer server;
    QVERIFY2(server.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port)),
             qPrintable(server.errorString()));
}

void TestMountWorker::failed_attempts_data() {
    QTest::addColumn<QString>("rclone");      // "fake" or a path
    QTest::addColumn<int>("fake_exit");
    QTest::addColumn<bool>("fake_hangs");
    QTest::addColumn<Settings>("record");
    QTest::addColumn<bool>("real_waits");
    QTest::addColumn<int>("quit_at_ms");      // -1 never, -2 before start
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("rclone_started");
    QTest::addColumn<int>("min_ms");          // report not before
    QTest::addColumn<int>("max_ms");          // report not after

    const QString fake = QStringLiteral("fake");
    const QString missing_text = QStringLiteral("Drive X: did not appear.");
    const Settings none;
    QTest::newRow("missing executable") << QStringLiteral("/nonexistent/rclone") << 0 << false << none << true << -1
                                        << QStringLiteral("No such file or directory") << false << 0 << 1000;
    QTest::newRow("exit 1 at once, real waits") << fake << 1 << false << none << true << -1
                                                << QStringLiteral("Unknown rclone error") << true << 1450 << 3000;
    // Not an early failure, but a rclone that has ended brings no drive: the drive wait ends.
    QTest::newRow("exit 0 at once is no early failure")
        << fake << 0 << false << none << false << -1 << missing_text << true << 200 << 700;
    QTest::newRow("never mounts") << fake << 0 << true << none << false << -1 << missing_text << true << 750 << 3000;
    QTest::newRow("quit in the drive wait, real waits")
        << fake << 0 << true << none << true << 2500 << missing_text << true << 2500 << 3000;
    QTest::newRow("quit in the early wait, real waits")
        << fake << 0 << true << none << true << 400 << missing_text << true << 400 << 900;
    QTest::newRow("quit before start")
        << fake << 0 << true << none << true << -2 << missing_text << false << 0 << 500;
    QTest::newRow("dropbox without remote name")
        << fake << 0 << false
        << Settings{{QStringLiteral("type"), QStringLiteral("dropbox")},
                                  {QStringLiteral("remote_name"), QString()}}
        << true << -1 << QStringLiteral("Dropbox remote missing.") << false << 0 << 1000;
    // rclone would list or mount the local disk, or take the name for an option: nothing is
    // started.
    const QString not_a_remote =
        QStringLiteral("The setting remote_name of the target is not a remote name: it must "
                       "not begin with \"-\" and must not hold \":\", \",\", \"/\" or \"\\\".");
    for (const RemoteNameCase& c : remote_name_cases())
        if (c.handed_on.isEmpty())
            QTest::addRow("dropbox remote name: %s", c.row)
                << fake << 0 << false
                << Settings{{QStringLiteral("type"), QStringLiteral("dropbox")},
                            {QStringLiteral("remote_name"), c.written}}
                << true << -1 << not_a_remote << false << 0 << 1000;
    QTest::newRow("sftp without host")
        << fake << 0 << false << Settings{{QStringLiteral("host"), QString()}} << true << -1
        << QStringLiteral("'host'") << false << 0 << 1000;
}

void TestMountWorker::failed_attempts() {
    QFETCH(QString, rclone);
    QFETCH(int, fake_exit);
    QFETCH(bool, fake_hangs);
    QFETCH(Settings, record);
    QFETCH(bool, real_waits);
    QFETCH(int, quit_at_ms);
    QFETCH(QString, message);
    QFETCH(bool, rclone_started);
    QFETCH(int, min_ms);
    QFETCH(int, max_ms);

    FakeRclone fake(fake_behaviour(fake_exit, fake_hangs));
    QVERIFY(fake.is_valid());
    const QString program = rclone == QStringLiteral("fake") ? fake.path() : rclone;
    MountRecord rec = sftp_record(record);
    if (rec.values.value(QStringLiteral("host")).isEmpty())
        rec.values.remove(QStringLiteral("host"));
    MountWorker worker(program, {}, rec, nullptr, real_waits ? MountWaits{} : short_waits);
    const Attempt run = run_attempt(worker, quit_at_ms);
    forget(worker.process());

    QVERIFY(run.thread_ended);
    QCOMPARE(run.reports.size(), 1);
    const Report& r = run.reports[0];
    QCOMPARE(r.name, target_srv);
    QCOMPARE(r.success, false);
    QCOMPARE(r.message, message);
    QVERIFY(!r.process);
    QCOMPARE(r.rc_port, 0);
    QVERIFY(r.on_gui_thread);
    QVERIFY2(r.at_ms >= min_ms && r.at_ms <= max_ms, qPrintable(QString::number(r.at_ms)));

    const std::shared_ptr<platform::Process> proc = worker.process();
    QCOMPARE(bool(proc), rclone_started);
    const int calls = fake.calls().size();
    QCOMPARE(calls, rclone_started && rclone == QStringLiteral("fake") ? 1 : 0);
    if (proc) {
        // Whatever the attempt started has ended by the time it reports.
        QVERIFY(proc->has_ended());
        if (calls == 1)
            QCOMPARE(fake.calls()[0].pid, proc->pid());
    }
    if (run.quit_at_ms >= 0) {
        QVERIFY2(r.at_ms - run.quit_at_ms <= 500, qPrintable(QString::number(r.at_ms - run.quit_at_ms)));
        QVERIFY2(run.thread_end_ms - run.quit_at_ms < 1000, qPrintable(QString::number(run.thread_end_ms)));
    }
}

// Quitting while a typed password is being obscured: the attempt ends there and starts no
// mount that could outlive the program.
void TestMountWorker::stop_while_obscuring_starts_no_rclone() {
    FakeRclone fake(FakeRclone::Behaviour().print("obscured-by-the-fake\n").wait_ms(1000));
    QVERIFY(fake.is_valid());
    MountRecord rec = sftp_record({{QStringLiteral("key_file"), QString()},
                                   {QStringLiteral("pass"), QStringLiteral("typed")}});
    rec.pass_typed = true;
    MountWorker worker(fake.path(), {}, rec, nullptr, short_waits);
    const Attempt run = run_attempt(worker, -1, 60000, [&] { return !fake.calls().isEmpty(); });
    QVERIFY(run.thread_ended);
    QCOMPARE(fake.calls().size(), 1);
    QCOMPARE(fake.calls()[0].args, QStringList({QStringLiteral("obscure"), QStringLiteral("-")}));
    // The stop came while rclone obscured: it was asked before that run had ended.
    QVERIFY2(run.quit_at_ms < 1000, qPrintable(QString::number(run.quit_at_ms)));
    QCOMPARE(run.reports.size(), 1);
    QCOMPARE(run.reports[0].success, false);
    QCOMPARE(run.reports[0].message, QStringLiteral("Drive X: did not appear."));
    QVERIFY(!worker.process());
    forget(worker.process());
}

// rclone ends during the drive wait: the report follows at the next poll with rclone's own
// reason from its standard error, every password form masked; the file is private and a new
// start begins it afresh.
void TestMountWorker::rclone_reason_is_reported_masked() {
    const QString stored = QStringLiteral("2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ");
    const QString plain = plain_stored_password(stored);
    // The test needs two different forms of one password, or it could not show that both are
    // masked.
    QVERIFY(!plain.isEmpty() && plain != stored);
    FakeRclone::Behaviour failing = fake_behaviour(1, false);
    // 700 ms is past the early wait of 200 ms and before the end of the drive wait at about 800
    // ms, so the exit falls into the drive wait.
    failing.delay_ms = 700;
    // Three lines, of which only the middle one is the reason: the DEBUG line holds the stored
    // form, the INFO line comes last and must not win. The expected message is the middle line
    // without its timestamp and with the plain password replaced by ***.
    failing.err = "2026/12/26 10:00:00 DEBUG : Setting sftp_pass=\"" + stored.toUtf8() +
                  "\" from environment variable RCLONE_SFTP_PASS\n"
                  "2026/12/26 10:00:01 Failed to create file system: login as root with " +
                  plain.toUtf8() + " refused\n2026/12/26 10:00:01 INFO  : Exiting\n";
    FakeRclone fake(failing);
    QVERIFY(fake.is_valid());
    // The default key file is blanked so that the record logs in by password.
    const MountRecord rec = sftp_record({{QStringLiteral("key_file"), QString()}, {QStringLiteral("pass"), stored}});
    MountWorker worker(fake.path(), {}, rec, nullptr, short_waits);
    const Attempt run = run_attempt(worker);
    forget(worker.process());
    QCOMPARE(run.reports.size(), 1);
    QCOMPARE(run.reports[0].message, QStringLiteral("Failed to create file system: login as root with *** refused"));
    QVERIFY2(run.reports[0].at_ms < 700 + 500 + 300, qPrintable(QString::number(run.reports[0].at_ms)));

    const QString log = rclone_stderr_file(QStringLiteral("X:"));
    const QFileInfo info(log);
    QVERIFY(info.isFile() && !info.isSymLink());
    // Removes the owner's read and write bits, which Qt reports both as Owner and as User; any bit
    // left over would give access to someone else or make the file executable.
    QCOMPARE(info.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                    QFileDevice::WriteUser),
             QFileDevice::Permissions());

    // The next start empties the file: an rclone that says nothing gives no old reason.
    fake.set_behaviour(fake_behaviour(1, false));
    // Uses the same letter and so the same log file, which still holds the reason from the first
    // attempt at this point.
    MountWorker again(fake.path(), {}, rec, nullptr, short_waits);
    const Attempt second = run_attempt(again);
    forget(again.process());
    QCOMPARE(second.reports.size(), 1);
    QCOMPARE(second.reports[0].message, QStringLiteral("Unknown rclone error"));
    QCOMPARE(AppFolders::read_file(log), QByteArray());
}

// A mount that logs for days must not fill the disk: cut back while the child writes, the file
// goes on from its start, not from where the child's offset was (no hole as large as before).
void TestMountWorker::long_running_log_is_cut_back() {
    // Its own letter, so the log is not shared with the tests that use X:.
    const QString log = rclone_stderr_file(QStringLiteral("Y:"));
    const QString go = scratch_.filePath(QStringLiteral("go"));
    QString error;
    // The shell takes "sh" as $0 and the path `go` as $1. It writes 2000 lines, waits until that
    // file exists, writes "after" and then sleeps, so the process still holds the log open during
    // the trims.
    const std::shared_ptr<platform::Process> proc = platform::layer().start_process(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("i=0; while [ $i -lt 2000 ]; do echo \"chatter $i\" >&2; i=$((i+1)); done; "
                                              "while [ ! -e \"$1\" ]; do sleep 0.05; done; echo after >&2; sleep 30"),
         QStringLiteral("sh"), go},
        {}, {}, &error, log);
    QVERIFY2(proc, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(AppFolders::read_file(log).contains("chatter 1999\n"), 10000);

    // The log is 24890 bytes long: 10 lines of 10 bytes, 90 of 11, 900 of 12 and 1000 of 13. That
    // is below 1048576, so the first trim must leave it alone; the second, with a limit of 1000,
    // must empty it.
    trim_rclone_stderr_files({QStringLiteral("Y:")}, 1 << 20);
    QVERIFY(QFileInfo(log).size() > 10000);
    trim_rclone_stderr_files({QStringLiteral("Y:")}, 1000);
    QCOMPARE(QFileInfo(log).size(), 0);
    AppFolders::write_file(go, "");
    QTRY_COMPARE_WITH_TIMEOUT(AppFolders::read_file(log), QByteArray("after\n"), 10000);
    QVERIFY(proc->kill());
    QVERIFY(proc->wait_for_end(5000));
}

// The fake hangs and the attempt fails after the short waits; what counts is the call it recorded,
// with its folder, arguments and environment.
void TestMountWorker::starts_rclone_in_the_drive_folder() {
    // On this system the mount point "X:" is relative to the drive folder.
    FakeRclone fake(fake_behaviour(0, true));
    QVERIFY(fake.is_valid());
    MountWorker worker(fake.path(), {}, sftp_record({{QStringLiteral("key_file"), QString()},
                                                     {QStringLiteral("pass"), QStringLiteral("2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ")}}),
                       nullptr, short_waits);
    const Attempt run = run_attempt(worker);
    forget(worker.process());
    QCOMPARE(run.reports.size(), 1);
    QCOMPARE(fake.calls().size(), 1);
    const FakeRclone::Call call = fake.calls()[0];
    QCOMPARE(call.working_dir, QDir(drive_root_).canonicalPath());
    QCOMPARE(call.args.value(0), QStringLiteral("mount"));
    QCOMPARE(call.args.value(2), QStringLiteral("X:"));
    QVERIFY(QFileInfo(QDir(drive_root_).filePath(QStringLiteral("X:"))).isDir());
    // The stored password reaches rclone through its environment only.
    QCOMPARE(call.env.value(QStringLiteral("RCLONE_SFTP_PASS")), QStringLiteral("2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ"));
    QVERIFY(!call.args.join(QLatin1Char(' ')).contains(QStringLiteral("2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ")));
    // So do the remote control's credentials, the same ones the cache refresh sends.
    QCOMPARE(call.env.value(QStringLiteral("RCLONE_RC_USER")), QStringLiteral("velmora"));
    const QString rc_pass = call.env.value(QStringLiteral("RCLONE_RC_PASS"));
    QVERIFY(rc_pass.size() >= 32);
    // The same function supplies the password elsewhere, so a mismatch would mean that rclone was
    // started with a different secret.
    QCOMPARE(rc_pass, rc_password());
    QVERIFY(!call.args.join(QLatin1Char(' ')).contains(rc_pass));
}

// Destroying the worker in the middle of a wait has to end both its thread and its rclone, quickly
// and without a call to quit().
void TestMountWorker::dropping_a_running_attempt_ends_it() {
    FakeRclone fake(fake_behaviour(0, true));
    QVERIFY(fake.is_valid());
    // Held by pointer so that the destruction happens at a chosen point and can be timed.
    auto worker = std::make_unique<MountWorker>(fake.path(), Settings{}, sftp_record());
    worker->start();
    // Makes sure that rclone is really running; otherwise the reset could come before there was a
    // process to end.
    QVERIFY(fake.wait_for_calls(1));
    // A shared handle of its own, since the worker is gone when the end of the process is checked.
    const std::shared_ptr<platform::Process> proc = worker->process();
    QVERIFY(proc);
    forget(proc);
    QElapsedTimer clock;
    clock.start();
    worker.reset();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(proc->has_ended());
}

void TestMountWorker::mounts_for_real_and_refreshes_data() {
    QTest::addColumn<QString>("login"); // "key", "typed" or "stored"
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("obscured"); // a stored one as rclone obscures it
    QTest::newRow("sshd, key file") << "key" << QString() << false;
    QTest::newRow("sftp server, typed password") << "typed"
                                                 << "pw with spaces %1" << false;
    // A pass written into config.ini by hand is plain; the program itself stores it obscured.
    for (const StoredPassCase& c : stored_pass_cases())
        QTest::addRow("sftp server, stored password %s", c.row)
            << "stored" << c.password << c.obscured;
}

void TestMountWorker::mounts_for_real_and_refreshes() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, obscured);
    const bool password_login = login != u"key";
    const QString missing = LocalMount::missing_component();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));

    SshdFixture sshd;
    SftpPasswordServer password_server(QStringLiteral("velmora"), password);
    QString why;
    MountRecord rec;
    QString served;
    if (password_login) {
        if (!password_server.start(&why))
            QSKIP(qPrintable(why));
        served = password_server.served_dir();
        rec = sftp_record({{QStringLiteral("port"), QString::number(password_server.port())},
                           {QStringLiteral("user"), password_server.user()},
                           {QStringLiteral("key_file"), QString()},
                           {QStringLiteral("pass"), stored_pass({"", password, obscured})}});
        rec.pass_typed = login == u"typed";
    } else {
        if (!sshd.start(&why))
            QSKIP(qPrintable(why));
        served = sshd.served_dir();
        rec = sftp_record({{QStringLiteral("port"), QString::number(sshd.port())},
                           {QStringLiteral("user"), sshd.user()},
                           {QStringLiteral("path"), served},
                           {QStringLiteral("key_file"), sshd.key_file()}});
    }
    QVERIFY(write_file(QDir(served).filePath(QStringLiteral("hello.txt")), "hello from the server\n"));

    MountWorker worker(QStringLiteral("/usr/bin/rclone"), {}, rec);
    const Attempt run = run_attempt(worker);
    forget(worker.process());
    QVERIFY(run.thread_ended);
    QCOMPARE(run.reports.size(), 1);
    const Report r = run.reports[0];
    // Ends the mount also when a check below fails.
    const OnExit unmount{[&r, this] {
        if (r.process && r.process->terminate() && !r.process->wait_for_end(10000)) {
            r.process->kill();
            r.process->wait_for_end(5000);
        }
        for (const QString& point : mounts_under(drive_root_))
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), point});
    }};
    QVERIFY2(r.success, qPrintable(r.message + QLatin1Char(' ') + sshd.log() + password_server.log()));
    QCOMPARE(r.message, QString());
    QVERIFY(r.process);
    QCOMPARE(r.process, worker.process());
    QVERIFY(!r.process->has_ended());
    QVERIFY(r.rc_port > 0);
    QCOMPARE(option_of(r.process->pid(), QStringLiteral("--rc-addr")),
             QStringLiteral("127.0.0.1:") + QString::number(r.rc_port));
    const QByteArray cmdline = AppFolders::read_file(QStringLiteral("/proc/%1/cmdline").arg(r.process->pid()));
    QVERIFY(!cmdline.contains("pass"));
    if (password_login) {
        QVERIFY(!cmdline.contains(password_server.password().toUtf8()));
        QVERIFY(!cmdline.contains(rec.values.value(QStringLiteral("pass")).toUtf8()));
    }
    // Standard error is a file, not a pipe that would break once the program has gone.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/fd/2").arg(r.process->pid())).symLinkTarget(),
             rclone_stderr_file(QStringLiteral("X:")));
    // Not before the early-failure wait is over.
    QVERIFY(r.at_ms >= 1500);

    const QString drive = QDir(drive_root_).filePath(QStringLiteral("X:"));
    QVERIFY(is_mounted(QStringLiteral("X:")));
    QFile hello(QDir(drive).filePath(QStringLiteral("hello.txt")));
    QVERIFY(hello.open(QIODevice::ReadOnly));
    QCOMPARE(hello.readAll(), QByteArray("hello from the server\n"));
    hello.close();

    // The mount keeps directory listings for an hour: a file that appears on the server
    // stays hidden until the cache is dropped.
    QCOMPARE(entries(drive), QStringList{QStringLiteral("hello.txt")});
    QVERIFY(write_file(QDir(served).filePath(QStringLiteral("later.txt")), "later\n"));
    // Past the kernel's one-second attribute cache, so the listing comes from rclone's.
    QTest::qWait(scaled_ms(1500));
    QCOMPARE(entries(drive), QStringList{QStringLiteral("hello.txt")});

    CacheRefreshWorker refresh(target_srv, r.rc_port);
    QList<QVariantList> completed;
    connect(&refresh, &CacheRefreshWorker::completed, this,
            [&](const QString& name, bool success, const QString& error) { completed.append({name, success, error}); });
    refresh.start();
    QVERIFY(refresh.wait(20000));
    QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, scaled_ms(5000));
    QCOMPARE(completed[0], (QVariantList{target_srv, true, QString()}));
    QTRY_COMPARE_WITH_TIMEOUT(
        entries(drive), (QStringList{QStringLiteral("hello.txt"), QStringLiteral("later.txt")}),
        scaled_ms(3000));

    // SIGTERM: rclone unmounts on its way out.
    QVERIFY(r.process->terminate());
    QVERIFY(r.process->wait_for_end(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!is_mounted(QStringLiteral("X:")), scaled_ms(5000));
    QVERIFY(mounts_under(drive_root_).isEmpty());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it.
QTEST_MAIN(TestMountWorker)
#include "test_mount_worker.moc"
