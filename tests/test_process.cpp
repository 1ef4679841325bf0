/*
 * Starts real children through platform::layer().start_process() and compares what the kernel
 * tells about them with what the returned handle says. start() gives a shared handle, or null
 * together with an error text. The helpers that read /proc show the child's setup and also let a
 * test wait until the wanted program is really running before it is inspected or signalled. Tests
 * with a long-lived child hand it to a Reaper, so that it is ended even when a check leaves the
 * test early.
 */
#include "platform/platform.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Callers that do not care about the error text may leave the pointer out; the layer then still
// gets a valid place to write to.
std::shared_ptr<platform::Process> start(const QString& program, const QStringList& args, QString* error = nullptr,
                                         const QString& dir = {}, const QMap<QString, QString>& env = {}) {
    QString ignored;
    return platform::layer().start_process(program, args, dir, env, error ? error : &ignored);
}

// Gives an empty text when the process is gone or the entry cannot be read, so a polling caller
// simply sees "not yet".
QString link_of(qint64 pid, const QString& entry) {
    return QFileInfo(QStringLiteral("/proc/%1/%2").arg(pid).arg(entry)).symLinkTarget();
}

// The environment a process was started with, from /proc.
// Whether the process ignores SIGTERM, as its /proc status shows.
bool ignores_sigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The value is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so bit 14
    // counts: a mask ending in 4000 gives 1 after the shift, and one of zeros gives 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1u;
    return false;
}

// Gives an empty map when the process cannot be read, which callers can poll on.
QMap<QString, QString> environment_of(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/environ").arg(pid));
    QMap<QString, QString> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Entries end with a zero byte, so the last piece of the split is empty and is dropped by the
    // test for eq > 0. Cutting at the first equals sign keeps later ones in the value: a variable
    // set to "a b=c" comes back whole.
    for (const QByteArray& entry : f.readAll().split('\0')) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            out.insert(QString::fromLocal8Bit(entry.left(eq)), QString::fromLocal8Bit(entry.mid(eq + 1)));
    }
    return out;
}

// Stops a child a test left running.
struct Reaper {
    std::shared_ptr<platform::Process> p;
    // kill() gives false once the child has been reaped, so a test that ended its child itself
    // does not wait here. A null handle from a failed start is allowed.
    ~Reaper() {
        if (p && p->kill())
            p->wait_for_end(2000);
    }
};

} // namespace

class TestProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void starts_detached_with_its_own_setup();
    void refuses_to_start_data();
    void refuses_to_start();
    void reports_how_it_ended_data();
    void reports_how_it_ended();
    void never_signals_after_reaping();
    void wait_is_bounded();
    void two_threads_share_one_handle();

private:
    // Filled by initTestCase(), which Qt Test runs before the other slots, so the data functions
    // can already use its path.
    QTemporaryDir scratch_;
};

void TestProcess::initTestCase() {
    QVERIFY(scratch_.isValid());
    QFile plain(scratch_.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\nexit 0\n");
    plain.close();
    // The script is valid and lacks only the right to execute, so the "not executable" row can
    // fail for no other reason.
    QVERIFY(plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

void TestProcess::starts_detached_with_its_own_setup() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A descriptor without close-on-exec, as a careless library might leave one.
    const QString stray_target = dir.filePath(QStringLiteral("stray"));
    QFile stray_file(stray_target);
    QVERIFY(stray_file.open(QIODevice::WriteOnly));
    stray_file.close();
    // Opened with the plain system call, because QFile marks its own descriptors close-on-exec and
    // would not produce the stray one wanted here.
    const int stray = ::open(QFile::encodeName(stray_target).constData(), O_RDONLY);
    // 0 to 2 are redirected in the child anyway, so a stray descriptor with one of these numbers
    // would prove nothing.
    QVERIFY(stray > 2);
    qputenv("VELMORA_PROCESS_TEST_OLD", "old");
    QString error;
    auto p = start(QStringLiteral("sleep"), {QStringLiteral("30")}, &error, dir.path(),
                   {{QStringLiteral("VELMORA_PROCESS_TEST_OLD"), QStringLiteral("replaced")},
                    {QStringLiteral("VELMORA_PROCESS_TEST_NEW"), QStringLiteral("a b=c")}});
    ::close(stray);
    // Descriptor and variable are put back before the first check that could leave the test, so
    // later tests never see them.
    qunsetenv("VELMORA_PROCESS_TEST_OLD");
    Reaper reaper{p};
    QVERIFY2(p, qPrintable(error));
    const qint64 pid = p->pid();
    QVERIFY(pid > 0);
    QVERIFY(!p->has_ended());
    // /proc shows the spawning side's state, then a half-built one, until the program has
    // started (its environment is set up after the new image; its own start-up may briefly
    // open a file).
    QTRY_VERIFY_WITH_TIMEOUT(
        link_of(pid, QStringLiteral("exe")).endsWith(QStringLiteral("/sleep")) &&
            environment_of(pid).contains(QStringLiteral("PATH")),
        scaled_ms(5000));

    // A process whose session id is its own pid leads a session of its own, so it is detached from
    // the terminal and session of the test.
    QCOMPARE(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    for (const QString& fd : {QStringLiteral("fd/0"), QStringLiteral("fd/1"), QStringLiteral("fd/2")})
        QCOMPARE(link_of(pid, fd), QStringLiteral("/dev/null"));
    // The stray descriptor does not live on in the child.
    const QStringList fds =
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString& fd : fds)
        QVERIFY2(link_of(pid, QStringLiteral("fd/") + fd) != stray_target, qPrintable(fd));
    // /proc shows the resolved path, so the expected one has to be resolved as well in case the
    // temporary folder is reached through a link.
    QCOMPARE(link_of(pid, QStringLiteral("cwd")), QFileInfo(dir.path()).canonicalFilePath());

    const QMap<QString, QString> env = environment_of(pid);
    QCOMPARE(env.value(QStringLiteral("VELMORA_PROCESS_TEST_OLD")), QStringLiteral("replaced"));
    QCOMPARE(env.value(QStringLiteral("VELMORA_PROCESS_TEST_NEW")), QStringLiteral("a b=c"));
    // The given variables are laid over the inherited environment and do not replace it: one is
    // overridden, one is new, and PATH stays as it was.
    QCOMPARE(env.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
    QVERIFY(p->terminate());
    QVERIFY(p->wait_for_end(5000));
}

void TestProcess::refuses_to_start_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("working_dir");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing path") << QStringLiteral("/nonexistent/rclone") << QString()
                                  << QStringLiteral("No such file or directory");
    // A name without a slash is searched on PATH, and finding nothing has to give the same text as
    // a missing path.
    QTest::newRow("name not on PATH") << QStringLiteral("velmora-no-such-program") << QString()
                                      << QStringLiteral("No such file or directory");
    QTest::newRow("not executable") << scratch_.filePath(QStringLiteral("plain")) << QString()
                                    << QStringLiteral("Permission denied");
    // The program itself exists, so the error must come from entering the folder.
    QTest::newRow("missing working folder") << QStringLiteral("/bin/true") << QStringLiteral("/nonexistent/dir")
                                            << QStringLiteral("No such file or directory");
}

void TestProcess::refuses_to_start() {
    QFETCH(QString, program);
    QFETCH(QString, working_dir);
    QFETCH(QString, error);
    QString actual;
    auto p = start(program, {}, &actual, working_dir);
    // A failed start is known as soon as the call returns; there is no handle that would report
    // the failure later.
    QVERIFY(!p);
    QCOMPARE(actual, error);
}

void TestProcess::reports_how_it_ended_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("ending"); // "", "terminate" or "kill"
    QTest::addColumn<int>("code");

    QTest::newRow("exit 0") << QStringLiteral("exit 0") << QString() << 0;
    QTest::newRow("exit 1") << QStringLiteral("exit 1") << QString() << 1;
    QTest::newRow("exit 255") << QStringLiteral("exit 255") << QString() << 255;
    // A death by signal is reported as 128 plus its number, as shells do: 143 here. With exec the
    // sleep takes the shell's place and pid, so the signal reaches the sleep itself and no child
    // of the shell stays behind.
    QTest::newRow("terminated") << QStringLiteral("exec sleep 30") << QStringLiteral("terminate") << 128 + 15;
    QTest::newRow("killed") << QStringLiteral("exec sleep 30") << QStringLiteral("kill") << 128 + 9;
    // SIGTERM ignored: only the kill ends it.
    QTest::newRow("ignores terminate, killed") << QStringLiteral("trap '' TERM; while :; do sleep 0.05; done")
                                               << QStringLiteral("terminate,kill") << 128 + 9;
}

void TestProcess::reports_how_it_ended() {
    QFETCH(QString, script);
    QFETCH(QString, ending);
    QFETCH(int, code);
    auto p = start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    Reaper reaper{p};
    QVERIFY(p);
    // Sent too early, SIGTERM would end a shell that has not set its trap yet, and the row would
    // see 143 instead of the expected 137.
    if (ending.contains(QStringLiteral("terminate"))) {
        // The shell has set its trap, or has become the sleep.
        QTRY_VERIFY_WITH_TIMEOUT(
            ignores_sigterm(p->pid()) ||
                link_of(p->pid(), QStringLiteral("exe")).endsWith(QStringLiteral("/sleep")),
            scaled_ms(5000));
        QVERIFY(p->terminate());
    }
    if (ending.contains(QStringLiteral("kill"))) {
        // Shows that the child is still alive before the kill; in the last row this proves that
        // the earlier SIGTERM was really ignored.
        QVERIFY(!p->wait_for_end(300));
        QVERIFY(p->kill());
    }
    QVERIFY(p->wait_for_end(5000));
    QCOMPARE(p->exit_code(), std::optional<int>(code));
    QCOMPARE(p->exit_code(), std::optional<int>(code)); // stays once reaped
}

void TestProcess::never_signals_after_reaping() {
    auto p = start(QStringLiteral("/bin/true"), {});
    QVERIFY(p);
    QVERIFY(p->wait_for_end(5000));
    // The id is free for reuse now; the handle must leave it alone.
    QVERIFY(!p->terminate());
    QVERIFY(!p->kill());
    QCOMPARE(p->exit_code(), std::optional<int>(0));
}

void TestProcess::wait_is_bounded() {
    auto p = start(QStringLiteral("sleep"), {QStringLiteral("30")});
    Reaper reaper{p};
    QVERIFY(p);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!p->wait_for_end(300));
    // The lower bound, with 10 ms of tolerance, excludes a wait that gives up at once; the upper
    // one excludes a wait for the whole sleep.
    QVERIFY(clock.elapsed() >= 290 && clock.elapsed() < 2000);
    QVERIFY(!p->has_ended());
    // No value means that the child still runs, which keeps this state apart from an exit with
    // code 0.
    QCOMPARE(p->exit_code(), std::nullopt);
}

void TestProcess::two_threads_share_one_handle() {
    // One thread polls while the other ends the child: both see the same single ending.
    for (int round = 0; round < 20; ++round) {
        auto p = start(QStringLiteral("sleep"), {QStringLiteral("30")});
        Reaper reaper{p};
        QVERIFY(p);
        std::optional<int> seen;
        std::thread poller([&] {
            // The loop tests whether there is a value, not what it is. Only this thread writes to
            // seen, and the test reads it after join(), so it needs no lock.
            while (!(seen = p->exit_code()))
                std::this_thread::yield();
        });
        QVERIFY(p->terminate());
        QVERIFY(p->wait_for_end(5000));
        poller.join();
        QCOMPARE(seen, std::optional<int>(128 + 15));
        // The ending is stored in the shared handle: whichever thread reaped the child, both get
        // 143 and later calls repeat it.
        QCOMPARE(p->exit_code(), seen);
        QVERIFY(!p->terminate());
    }
}

QTEST_GUILESS_MAIN(TestProcess)
#include "test_process.moc"
