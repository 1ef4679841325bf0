// Captured runs through the real platform layer, with /bin/sh as the child.

#include "platform/platform.h"
#include "support/wait_limits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

using platform::EnvAdditions;
using platform::RunResult;

namespace {
// Goes through /bin/sh -c, so a test can describe its child in one line of script. The limit of 10
// s only stops a hanging test; tests about time pass their own.
RunResult sh(const QString& script, const QByteArray& input = {}, int timeout_ms = 10000,
             const EnvAdditions& env = {}, const QString& cwd = {}) {
    return platform::layer().run_captured(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, input,
                                          timeout_ms, env, cwd);
}

// Signal 0 only asks whether the process exists. An error other than ESRCH, such as a missing
// permission, still means that it does, and so does a zombie. Zero and negative numbers are kept
// out because kill() takes them as process groups.
bool process_exists(qint64 pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }
} // namespace

class TestProcessRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outputs_and_status_data();
    void outputs_and_status();
    void environment_and_folder();
    void time_out_kills_the_whole_tree();
    void missing_program_is_not_started();
    void child_has_its_own_session();
    void concurrent_runs_from_threads();
};

// The input row gives its lengths because the data holds a zero byte, at which the constructor
// would otherwise stop: 8 bytes go in, and 12 come out with "end" and its line feed.
void TestProcessRun::outputs_and_status_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<bool>("crashed");

    QTest::newRow("both outputs kept apart") << "printf 'o1\\n'; printf e >&2; printf o2; exit 3" << QByteArray()
                                             << QByteArray("o1\no2") << QByteArray("e") << 3 << false;
    // cat ends only when its input is closed after the data.
    QTest::newRow("input fed, then closed") << "cat; echo end" << QByteArray("a b\n\xc3\xa4\0z", 8)
                                            << QByteArray("a b\n\xc3\xa4\0zend\n", 12) << QByteArray() << 0
                                            << false;
    QTest::newRow("no input: end of file at once") << "cat; exit 0" << QByteArray() << QByteArray() << QByteArray()
                                                   << 0 << false;
    // More than any pipe buffer in both directions: neither side may block the other.
    QTest::newRow("large output") << "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2" << QByteArray()
                                  << QByteArray(3000000, '\0') << QByteArray(3000000, '\0') << 0 << false;
    // The child exits while most of the input is still unwritten. The broken pipe must neither end
    // the test process nor hide the exit status 4.
    QTest::newRow("large input the child never reads") << "exit 4" << QByteArray(3000000, 'x') << QByteArray()
                                                       << QByteArray() << 4 << false;
    // The -1 is only a filler: outputs_and_status() does not compare the exit code of a crashed
    // run.
    QTest::newRow("killed by a signal") << "kill -9 $$" << QByteArray() << QByteArray() << QByteArray() << -1 << true;
}

void TestProcessRun::outputs_and_status() {
    QFETCH(QString, script);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exit_code);
    QFETCH(bool, crashed);

    const RunResult r = sh(script, input);
    QVERIFY(r.started);
    QVERIFY(!r.timed_out);
    QCOMPARE(r.std_out, out);
    QCOMPARE(r.std_err, err);
    QCOMPARE(r.crashed, crashed);
    if (!crashed)
        QCOMPARE(r.exit_code, exit_code);
    // ok() needs both a normal end and status 0, so the rows with status 3 or 4 count as started
    // and finished but not as ok.
    QCOMPARE(r.ok(), !crashed && exit_code == 0);
}

void TestProcessRun::environment_and_folder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("X:"));
    QVERIFY(QDir().mkpath(folder));
    // Set in the test process to show that the child inherits its environment; HOME, which is
    // passed explicitly, has to win over an inherited value.
    qputenv("VELMORA_TEST_INHERITED", "kept");
    const RunResult r = sh(QStringLiteral("printf '%s|%s|%s|' \"$VELMORA_TEST_ADDED\" \"$VELMORA_TEST_INHERITED\" "
                                          "\"$HOME\"; pwd -P"),
                           {}, 10000,
                           {{QStringLiteral("VELMORA_TEST_ADDED"), QStringLiteral("a b=c")},
                            {QStringLiteral("HOME"), QStringLiteral("/replaced")}},
                           folder);
    // Removed before the first check, so that a failure here cannot carry the variable into later
    // tests.
    qunsetenv("VELMORA_TEST_INHERITED");
    QVERIFY(r.ok());
    // pwd -P prints the path with links resolved, hence the canonical path on the other side.
    QCOMPARE(QString::fromUtf8(r.std_out),
             QStringLiteral("a b=c|kept|/replaced|%1\n").arg(QDir(folder).canonicalPath()));
}

void TestProcessRun::time_out_kills_the_whole_tree() {
    // The child starts a grandchild and waits; both must be gone when the call returns.
    QElapsedTimer clock;
    clock.start();
    // The shell prints the pid of its background sleep and then waits. The sleep also holds the
    // output pipe open, so killing the shell alone would leave both a process and an open pipe
    // behind.
    const RunResult r = sh(QStringLiteral("sleep 60 & echo $!; wait"), {}, 400);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(r.started);
    QVERIFY(r.timed_out);
    QVERIFY(!r.ok());
    QVERIFY2(elapsed >= 350 && elapsed < 5000, qPrintable(QString::number(elapsed)));
    // What was printed before the time-out has to be kept in the result, otherwise the pid would
    // be lost and read as 0.
    const qint64 grandchild = r.std_out.trimmed().toLongLong();
    QVERIFY(grandchild > 0);
    // Polled, because the dead grandchild has lost its parent and is reaped by another process,
    // perhaps a moment later; until then it still counts as existing.
    QTRY_VERIFY_WITH_TIMEOUT(!process_exists(grandchild), scaled_ms(2000));
}

void TestProcessRun::missing_program_is_not_started() {
    QTemporaryDir dir;
    const RunResult r = platform::layer().run_captured(dir.filePath(QStringLiteral("no-such-program")),
                                                       {QStringLiteral("secret-argument")}, "input", 5000);
    QVERIFY(!r.started);
    QVERIFY(!r.ok());
    QVERIFY(!r.start_error.isEmpty());
    // The error text may end up in a message or log, so it must not repeat the arguments.
    QVERIFY(!r.start_error.contains(QStringLiteral("secret-argument")));
}

void TestProcessRun::child_has_its_own_session() {
    // Fields 4 to 7 of /proc/<pid>/stat after the name: ppid, pgrp, session, tty_nr.
    const RunResult r = sh(QStringLiteral("echo $$; sed 's/.*) //' /proc/$$/stat | cut -d' ' -f2-5"));
    QVERIFY(r.ok());
    const QList<QByteArray> lines = r.std_out.split('\n');
    QVERIFY(lines.size() >= 2);
    const QByteArray pid = lines[0].trimmed();
    const QList<QByteArray> fields = lines[1].split(' ');
    // sed removes everything up to the last closing bracket and blank, so a program name with
    // blanks cannot shift the fields. cut then skips the state letter and leaves four: parent,
    // group, session and terminal.
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[1], pid); // process group leader
    QCOMPARE(fields[2], pid); // session leader
    QCOMPARE(fields[3], QByteArray("0")); // no controlling terminal
}

void TestProcessRun::concurrent_runs_from_threads() {
    constexpr int count = 8;
    // Sized before the threads start: each one writes only to its own element and the vector never
    // moves.
    std::vector<RunResult> results(count);
    std::vector<std::unique_ptr<QThread>> threads;
    // Every run has its own input and its own script, so mixed-up pipes would show. For i = 3 the
    // input is "21" and the output has to be "21 3". The short sleep makes the runs overlap.
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(QThread::create([&results, i] {
            results[static_cast<std::size_t>(i)] =
                sh(QStringLiteral("sleep 0.2; cat; printf ' %1'").arg(i), QByteArray::number(i * 7));
        }));
        threads.back()->start();
    }
    // All threads must have ended before the results are read, as nothing else orders the writes
    // and the reads.
    for (auto& t : threads)
        QVERIFY(t->wait(20000));
    for (int i = 0; i < count; ++i) {
        const RunResult& r = results[static_cast<std::size_t>(i)];
        QVERIFY(r.ok());
        QCOMPARE(r.std_out, QByteArray::number(i * 7) + ' ' + QByteArray::number(i));
    }
}

QTEST_GUILESS_MAIN(TestProcessRun)
#include "test_process_run.moc"
