// Obscuring through rclone (the real one, and a fake for failures), and the shape test.

#include "core/errors.h"
#include "core/password_obscure.h"
#include "platform/platform.h"
#include "support/fake_rclone.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <csignal>

namespace {
const QString real_rclone = QStringLiteral("/usr/bin/rclone");
// The blank inside matters: failures() looks in the error for the whole text and also for the part
// before the blank, so a message that repeats just the first word is caught too.
const QString secret = QStringLiteral("s3cr3t pw");

// The error text of a failing call, or a null text when it did not fail.
QString failure_of(const QString& rclone, const QString& password, int timeout_ms = OBSCURE_TIMEOUT_MS) {
    // Only AppError is turned into text; an exception of another type passes through to the test.
    // A call that wrongly succeeds gives a null text, which then fails the callers' startsWith()
    // or equality check, so they need no separate check that something was thrown.
    try {
        obscure_password(rclone, password, timeout_ms);
    } catch (const AppError& e) {
        return e.message();
    }
    return {};
}
} // namespace

// Qt Test runs each test once per row of the _data slot with the same name. Tests with FakeRclone
// set its behaviour, make the call and, where it matters, read back the recorded calls; only the
// round trip needs the installed program, and shape_test() starts nothing.
class TestObscure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shape_test_data();
    void shape_test();
    void round_trip_with_rclone_data();
    void round_trip_with_rclone();
    void password_only_on_standard_input_data();
    void password_only_on_standard_input();
    void result_line_data();
    void result_line();
    void nothing_run_data();
    void nothing_run();
    void failures_data();
    void failures();
    void hang_stopped_after_ten_seconds();
};

// The rows sit on both sides of the limit of 30 characters. Each refused row that is long enough
// breaks exactly one other rule, so a failure points at that rule.
void TestObscure::shape_test_data() {
    QTest::addColumn<QString>("pw");
    QTest::addColumn<bool>("obscured");
    // 26 capitals, two small letters and the two signs make exactly 30, so left(29) is one short
    // of the limit.
    const QString thirty = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZab-_");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("29 alphabet characters") << thirty.left(29) << false;
    QTest::newRow("30 alphabet characters") << thirty << true;
    // Ten digits, five signs and the seventeen letters a to q make 32 characters, so length cannot
    // cause a refusal here. The signs of both base64 alphabets and the padding sign have to pass.
    QTest::newRow("every symbol of the alphabet") << QStringLiteral("0123456789+/=-_abcdefghijklmnopq") << true;
    QTest::newRow("30 with blanks around") << QStringLiteral("  \t") + thirty + QStringLiteral(" \n") << true;
    // 15 + 1 + 15 gives 31 characters: long enough, so only the blank can be the reason for the
    // refusal. Blanks are forgiven at the ends, not inside.
    QTest::newRow("blank among 30") << thirty.left(15) + QLatin1Char(' ') + thirty.mid(15) << false;
    QTest::newRow("dot among 30") << thirty.left(15) + QLatin1Char('.') + thirty.mid(15) << false;
    // Thirty valid characters are not enough by themselves; the one letter outside the alphabet
    // has to spoil the whole text.
    QTest::newRow("non-ASCII letter among 30") << thirty + QStringLiteral("\u00e4") << false;
    // 35 characters in all, but 29 once the blanks are cut off: the length has to be counted after
    // trimming.
    QTest::newRow("29 plus blanks around") << QStringLiteral("   ") + thirty.left(29) + QStringLiteral("   ") << false;
}

void TestObscure::shape_test() {
    QFETCH(QString, pw);
    QFETCH(bool, obscured);
    QCOMPARE(is_obscured_password(pw), obscured);
}

void TestObscure::round_trip_with_rclone_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("one character") << QStringLiteral("x");
    QTest::newRow("forty characters") << QStringLiteral("0123456789abcdefghijABCDEFGHIJ!\"#$%&'()*");
    QTest::newRow("blanks inside") << QStringLiteral("correct horse  battery\tstaple");
    QTest::newRow("blanks around") << QStringLiteral("  padded  ");
    QTest::newRow("one blank") << QStringLiteral(" ");
    // The dash is also the argument that tells rclone to read standard input, so as a password it
    // must arrive as data and not change the call.
    QTest::newRow("dash alone") << QStringLiteral("-");
    QTest::newRow("looks like an option") << QStringLiteral("--help");
    QTest::newRow("begins with 20") << QStringLiteral("2024");
    QTest::newRow("looks like a log line") << QStringLiteral("2026/12/21 10:00:00 NOTICE: x");
    QTest::newRow("non-ASCII") << QStringLiteral("P\u00e4ssw\u00f6rt \u20ac \U0001F600");
    QTest::newRow("quotes and backslashes") << QStringLiteral("a\\\"b'c\\");
}

void TestObscure::round_trip_with_rclone() {
    // A machine without rclone skips the rows instead of failing them; the tests with the fake
    // still cover the call itself.
    if (!QFileInfo(real_rclone).isExecutable())
        QSKIP("rclone is not installed at /usr/bin/rclone");
    QFETCH(QString, password);

    const QString obscured = obscure_password(real_rclone, password);
    QVERIFY(!obscured.isEmpty());
    // Without this check a call that merely handed the password back would get as far as the
    // reveal step.
    QVERIFY(obscured != password);
    // rclone itself undoes the obscuring, so the result is judged by the program that has to read
    // it later and not by code of this project.
    const platform::RunResult reveal =
        platform::layer().run_captured(real_rclone, {QStringLiteral("reveal"), obscured}, {}, 10000);
    QVERIFY(reveal.ok());
    // Compared untrimmed, with just the line feed that reveal prints added: "  padded  " must come
    // back with both pairs of blanks, and a lost or doubled blank fails the row.
    QCOMPARE(QString::fromUtf8(reveal.std_out), password + QLatin1Char('\n'));
}

void TestObscure::password_only_on_standard_input_data() {
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << secret;
    QTest::newRow("one blank") << QStringLiteral(" ");
    QTest::newRow("dash alone") << QStringLiteral("-");
    QTest::newRow("non-ASCII") << QStringLiteral("gr\u00fc\u00dfe \u20ac");
}

// The fake records its arguments and its input, which shows by which way the password travelled. A
// password among the arguments would be visible in the system's process list.
void TestObscure::password_only_on_standard_input() {
    QFETCH(QString, password);
    FakeRclone fake(FakeRclone::Behaviour().print("ObscuredByFake\n"));
    QVERIFY(fake.is_valid());

    QCOMPARE(obscure_password(fake.path(), password), QStringLiteral("ObscuredByFake"));
    const auto calls = fake.calls();
    // Has to come before calls[0] is used: QCOMPARE leaves the test on a mismatch, so an empty
    // list is never indexed.
    QCOMPARE(calls.size(), 1);
    // The complete argument list is compared, so the password cannot appear as an extra argument
    // either.
    QCOMPARE(calls[0].args, QStringList({QStringLiteral("obscure"), QStringLiteral("-")}));
    // The password goes out as UTF-8 with one line feed after it and is otherwise unchanged; for
    // the row with one blank the input is exactly two bytes.
    QCOMPARE(calls[0].stdin_data, password.toUtf8() + '\n');
}

// The expected result is the last line of standard output that is neither blank nor a log line,
// with the blanks around it removed. The rows vary line ends, the place of log lines and texts
// that only resemble a log line.
void TestObscure::result_line_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one line") << QByteArray("abcDEF-_12\n") << QStringLiteral("abcDEF-_12");
    QTest::newRow("no final line break") << QByteArray("abcDEF") << QStringLiteral("abcDEF");
    QTest::newRow("log line first") << QByteArray("2026/12/21 10:00:00 NOTICE: Config file not found\nabc\n")
                                    << QStringLiteral("abc");
    QTest::newRow("log line after") << QByteArray("abc\r\n2026/12/21 10:00:00 DEBUG : done\r\n")
                                    << QStringLiteral("abc");
    // An obscured text begins with "20" about once in 4096 passwords; it is no log line.
    QTest::newRow("result begins with 20") << QByteArray("20AbCdEfGh-_\n") << QStringLiteral("20AbCdEfGh-_");
    // Underscore and dash stand where a log line's date has slashes. A test for the leading year
    // alone would throw this result away.
    QTest::newRow("result looks like a year") << QByteArray("2026_12-21xx\n") << QStringLiteral("2026_12-21xx");
    // Split at the line feeds, the last line holding more than blanks is "   second  "; the blank
    // lines after it are passed over and trimming leaves "second".
    QTest::newRow("last of two, trimmed") << QByteArray(" first \n\n   second  \n \n") << QStringLiteral("second");
    // A carriage return alone also ends a line. Without that rule "one" and "two" would stay one
    // line and come out together.
    QTest::newRow("carriage returns only") << QByteArray("one\rtwo\r") << QStringLiteral("two");
    // The log line test has to look at the line before it is trimmed. Trimmed first, this line
    // would begin with a date and be dropped, leaving no result.
    QTest::newRow("blank before a date is no log line") << QByteArray(" 2026/12/21 x\n")
                                                        << QStringLiteral("2026/12/21 x");
}

void TestObscure::result_line() {
    QFETCH(QByteArray, out);
    QFETCH(QString, expected);
    // Standard error gets a log line and a plain line in every row. If the two outputs were
    // merged, "stderr line" could be taken for the result, so the row also proves that only
    // standard output is read.
    FakeRclone fake(FakeRclone::Behaviour().print(out).print_err("2026/12/21 10:00:00 ERROR : on stderr\nstderr line\n"));
    QVERIFY(fake.is_valid());
    QCOMPARE(obscure_password(fake.path(), secret), expected);
}

void TestObscure::nothing_run_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("fails");
    QTest::newRow("empty password: empty result") << QString() << false;
    // rclone reads a single line: the rest would be lost without a word.
    QTest::newRow("line feed inside") << QStringLiteral("first\nsecond") << true;
    // A carriage return is refused even as the last character, and not silently cut off, since the
    // stored password would then differ from the one given.
    QTest::newRow("carriage return at the end") << QStringLiteral("pw\r") << true;
}

void TestObscure::nothing_run() {
    QFETCH(QString, password);
    QFETCH(bool, fails);
    // This fake would succeed with a usable line, so an error can only come from a check made
    // before the program is started.
    FakeRclone fake(FakeRclone::Behaviour().print("ObscuredByFake\n"));
    QVERIFY(fake.is_valid());
    if (fails) {
        const QString message = failure_of(fake.path(), password);
        QVERIFY(message.startsWith(QStringLiteral("rclone obscure failed: ")));
        // One condition serves both failing rows: "first" belongs to the line feed row and "pw\r"
        // to the carriage return row. The message may tell the reason but not quote the password.
        QVERIFY(!message.contains(QStringLiteral("first")) && !message.contains(QStringLiteral("pw\r")));
    } else {
        QCOMPARE(obscure_password(fake.path(), password), QString());
    }
    // Holds for the empty password as well: its empty result is given without running rclone.
    QCOMPARE(fake.calls().size(), 0);
}

// Each row names a setup that failures() turns into a behaviour of the fake, the time limit for
// the call and a piece of text by which the message must tell the cause.
void TestObscure::failures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<QString>("cause");
    QTest::newRow("missing executable") << "missing" << OBSCURE_TIMEOUT_MS << "could not be started";
    // A usable line does not save a failed run.
    QTest::newRow("exit status 1 with output") << "exit1" << OBSCURE_TIMEOUT_MS << "exit status 1";
    // The short limit keeps the row quick and shows that the message names the limit actually
    // passed, here in milliseconds.
    QTest::newRow("hang past the time-out") << "hang" << 300 << "300 ms";
    QTest::newRow("killed by a signal") << "crash" << OBSCURE_TIMEOUT_MS << "abnormally";
    QTest::newRow("only log lines") << "logonly" << OBSCURE_TIMEOUT_MS << "no obscured password";
    QTest::newRow("only blank lines") << "blank" << OBSCURE_TIMEOUT_MS << "no obscured password";
}

void TestObscure::failures() {
    QFETCH(QString, setup);
    QFETCH(int, timeout_ms);
    QFETCH(QString, cause);

    // The fake prints the password and an obscured-looking text: neither may reach the error.
    const QByteArray leak = secret.toUtf8() + "\nLeakedObscuredForm\n";
    // Built with its default behaviour and changed below, because the path is needed first: the
    // "missing" row derives a path in a folder that does not exist from it.
    FakeRclone fake;
    QVERIFY(fake.is_valid());
    QString rclone = fake.path();
    if (setup == QLatin1String("missing"))
        rclone = QFileInfo(fake.path()).absolutePath() + QStringLiteral("/not-there/rclone");
    else if (setup == QLatin1String("exit1"))
        fake.set_behaviour(FakeRclone::Behaviour().exit_with(1).print(leak).print_err(leak));
    else if (setup == QLatin1String("hang"))
        fake.set_behaviour(FakeRclone::Behaviour().print(leak).hanging());
    else if (setup == QLatin1String("crash"))
        fake.set_behaviour(FakeRclone::Behaviour().print(leak).killed_by(SIGKILL));
    else if (setup == QLatin1String("logonly"))
        fake.set_behaviour(FakeRclone::Behaviour().print("2026/12/21 10:00:00 NOTICE: a\n2026/12/21 10:00:01 NOTICE: b\n"));
    else if (setup == QLatin1String("blank"))
        fake.set_behaviour(FakeRclone::Behaviour().print("\n  \r\n\t\n"));

    QElapsedTimer clock;
    clock.start();
    const QString message = failure_of(rclone, secret, timeout_ms);
    // Three seconds on top of the limit cover starting and stopping the child: the "hang" row with
    // 300 ms must be back before 3300 ms.
    QVERIFY2(clock.elapsed() < timeout_ms + 3000, qPrintable(QString::number(clock.elapsed())));

    QVERIFY2(message.startsWith(QStringLiteral("rclone obscure failed: ")), qPrintable(message));
    QVERIFY2(message.contains(cause), qPrintable(message));
    QVERIFY(!message.contains(secret));
    // Catches a message with only part of the password, such as one cut at the blank, which the
    // check for the whole text would let through.
    QVERIFY(!message.contains(QStringLiteral("s3cr3t")));
    QVERIFY(!message.contains(QStringLiteral("LeakedObscuredForm")));

    if (setup == QLatin1String("hang")) {
        const auto calls = fake.calls();
        QCOMPARE(calls.size(), 1);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH means that it
        // is gone and also reaped, since a zombie would still be found. errno is read only after
        // kill() has failed, as it means nothing otherwise.
        QVERIFY(::kill(static_cast<pid_t>(calls[0].pid), 0) != 0 && errno == ESRCH);
    }
}

// Uses the default limit, so this test really takes about ten seconds; the "hang" row above covers
// the same path with a short limit.
void TestObscure::hang_stopped_after_ten_seconds() {
    FakeRclone fake(FakeRclone::Behaviour().hanging());
    QVERIFY(fake.is_valid());
    QElapsedTimer clock;
    clock.start();
    const QString message = failure_of(fake.path(), secret);
    const qint64 elapsed = clock.elapsed();
    // 100 ms below the limit allow for timer inaccuracy, and three seconds above it for stopping
    // the child. An early return is as wrong as a late one.
    QVERIFY2(elapsed >= 9900 && elapsed < 13000, qPrintable(QString::number(elapsed)));
    // The whole text is compared here, so a change of wording has to be made in both places. The
    // limit appears in seconds, unlike the 300 ms of the short row.
    QCOMPARE(message, QStringLiteral("rclone obscure failed: rclone did not finish within 10 s and was stopped"));
}

QTEST_GUILESS_MAIN(TestObscure)
#include "test_obscure.moc"
