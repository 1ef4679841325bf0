// What a mount's log keeps once the window has mounted, once a mount of an earlier run has
// been adopted, after a start and after the program was ended by a signal: no password form
// and no remote-control secret, and no line per file access. Real rclone mounts over a
// password server and a private sshd, through the window's own operations and through the
// program started as a process of its own.

#include "core/mount_worker.h"
#include "core/password_obscure.h"
#include "core/password_reveal.h"
#include "core/rc_credentials.h"
#include "core/rclone_args.h"
#include "mounting/running_mounts.h"
#include "platform/platform.h"
#include "support/app_folders.h"
#include "support/editor_script.h"
#include "support/mount_fixture.h"
#include "support/process_tree.h"
#include "support/program_run.h"
#include "support/run_names.h"
#include "support/scripted_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "window/main_window.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>

namespace {

// What the log holds that reveals to `password`: every run of base64url characters is tried
// as an obscured form.
QStringList obscured_forms_in(const QByteArray& log, const QString& password) {
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9_-]{22,}"));
    QStringList found;
    for (auto it = run.globalMatch(QString::fromLatin1(log)); it.hasNext();) {
        const QString candidate = it.next().captured();
        if (reveal_obscured_password(candidate) == password)
            found << candidate;
    }
    return found;
}

// The lines of `log` that rclone writes at DEBUG or INFO level.
QStringList chatter_lines(const QByteArray& log) {
    QStringList found;
    for (const QByteArray& line : log.split('\n'))
        if (line.contains(" DEBUG : ") || line.contains(" INFO  : "))
            found << QString::fromUtf8(line);
    return found;
}

// `rclone rc <command>` against the remote-control server on `port`, with the
// remote-control credentials; its standard output, or nothing when it fails.
std::optional<QByteArray> rclone_rc(int port, const QString& command) {
    QProcess rc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RCLONE_USER"), RC_USER);
    env.insert(QStringLiteral("RCLONE_PASS"), rc_password());
    rc.setProcessEnvironment(env);
    rc.start(QStringLiteral("/usr/bin/rclone"),
             {QStringLiteral("rc"), QStringLiteral("--url"),
              QStringLiteral("http://127.0.0.1:%1/").arg(port), command});
    if (!rc.waitForFinished(10000) || rc.exitStatus() != QProcess::NormalExit || rc.exitCode() != 0)
        return std::nullopt;
    return rc.readAllStandardOutput();
}

// The log level (rclone's number: 5 notice, 7 debug) that the rclone behind `port` reports;
// -1 without an answer.
int rclone_log_level(int port) {
    const QJsonObject options =
        QJsonDocument::fromJson(
            rclone_rc(port, QStringLiteral("options/get")).value_or(QByteArray()))
            .object();
    return options.value(QStringLiteral("main"))
        .toObject()
        .value(QStringLiteral("LogLevel"))
        .toInt(-1);
}

// A log as rclone 1.60 -vv writes it, from lines with @key@ where a secret stands, and the
// same log as masking must leave it: each secret replaced by as many '*'.
struct LogText {
    QByteArray original;
    QByteArray masked;
};
LogText log_text(const QStringList& lines, const QMap<QString, QString>& secrets) {
    QString original = lines.join(u'\n') + u'\n';
    QString masked = original;
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        const QString key = u'@' + it.key() + u'@';
        original.replace(key, it.value());
        masked.replace(key, QString(it.value().toUtf8().size(), u'*'));
    }
    return {original.toUtf8(), masked.toUtf8()};
}

// The running rclone processes that mount target `name`.
QStringList rclone_lines_of(const QString& name) {
    return lines_of_target(running_rclone_lines(5000), name);
}

// Whether `after` is `before` with some of its bytes masked where they stood, and maybe more
// written behind it.
bool masked_in_place(const QByteArray& before, const QByteArray& after) {
    if (after.size() < before.size())
        return false;
    int masked = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (after.at(i) == before.at(i))
            continue;
        if (after.at(i) != '*')
            return false;
        ++masked;
    }
    return masked > 0;
}

const QString rclone_exe = QStringLiteral("/usr/bin/rclone");

} // namespace

class TestMountLogs : public QObject, public MountFixture {
    Q_OBJECT
private:
    std::unique_ptr<WindowFixture> folders;
    std::unique_ptr<Main> main;

private Q_SLOTS:
    void initTestCase() { QVERIFY(use_drive_folder()); }

    void init() {
        folders = std::make_unique<WindowFixture>();
        boxes = std::make_unique<ScriptedDialogs>();
    }

    void cleanup() {
        if (main)
            main->_end_all_mounts_of_this_run();
        main.reset();
        end_mounts();
        folders.reset();
    }

    // A password typed for one mount: once the drive is up, and once a wrong one has been
    // refused, the log holds no form of it and no remote-control secret; a refused mount's
    // log still says why. A mount that is up logs no file access, but its errors still reach
    // the file.
    void log_keeps_no_secret_data() {
        QTest::addColumn<bool>("right_password");
        QTest::addColumn<QString>("letter");
        QTest::newRow("mounted") << true << "L:";
        QTest::newRow("refused") << false << "M:";
    }
    void log_keeps_no_secret() {
        QFETCH(bool, right_password);
        QFETCH(QString, letter);
        SKIP_WITHOUT_FUSE();
        const QString password = QStringLiteral("Typed-Only-4711");
        SftpPasswordServer server(QStringLiteral("anna"), password);
        START_OR_SKIP(server);
        constexpr int file_count = 300;
        for (int i = 0; i < file_count; ++i)
            AppFolders::write_file(server.served_dir() + QStringLiteral("/f%1.txt").arg(i),
                                   QByteArray::number(i) + '\n');
        const QString name =
            run_name(right_password ? QStringLiteral("up") : QStringLiteral("refused"));
        folders->write_config(
            general_config(QStringLiteral("/usr/bin/rclone")) +
            target_section(name, {QStringLiteral("letter = ") + letter,
                                  QStringLiteral("host = 127.0.0.1"),
                                  QStringLiteral("port = ") + QString::number(server.port()),
                                  QStringLiteral("user = anna"), QStringLiteral("path = /")}));
        main = std::make_unique<Main>();
        const QString typed = right_password ? password : QStringLiteral("Wrong-Typed-0815");
        boxes->prompt_answers = {typed};

        main->mount_one(name);
        QCOMPARE(boxes->of_kind(DialogKind::text_prompt).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!main->worker_threads.contains(name), mount_limit_ms);
        const QList<DialogCall> failures = boxes->of_kind(DialogKind::critical);
        const QString log_path = rclone_stderr_file(letter);
        const QByteArray log = AppFolders::read_file(log_path);
        QVERIFY(!log.isEmpty());
        const QString secret = rc_password();
        QVERIFY2(!log.contains(typed.toUtf8()), log.constData());
        QVERIFY2(obscured_forms_in(log, typed).isEmpty(),
                 qPrintable(obscured_forms_in(log, typed).join(u' ')));
        QVERIFY2(!log.contains(secret.toLatin1()), log.constData());
        // Masked where it stood: the start is still there to read.
        QVERIFY2(log.contains("sftp-pass=\"*"), log.constData());
        QVERIFY(!log.contains('\0'));

        if (!right_password) {
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures.first().text.contains(QStringLiteral("unable to authenticate")),
                     qPrintable(failures.first().text));
            QVERIFY2(log.contains("unable to authenticate"), log.constData());
            QVERIFY(main->proc_by_name.isEmpty());
            return;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).text));
        const std::shared_ptr<platform::Process> proc = main->proc_by_name.value(name);
        QVERIFY(proc && !proc->has_ended());
        // The detection above finds what rclone was given.
        QString given;
        for (const QByteArray& entry :
             AppFolders::read_file(QStringLiteral("/proc/%1/environ").arg(proc->pid())).split('\0'))
            if (entry.startsWith("RCLONE_SFTP_PASS="))
                given = QString::fromUtf8(entry.mid(17));
        QCOMPARE(reveal_obscured_password(given), password);
        QVERIFY(!log.contains(given.toUtf8()));

        const QDir drive(QDir(drives.path()).filePath(letter));
        const qint64 before = QFileInfo(log_path).size();
        for (int i = 0; i < file_count; ++i)
            QCOMPARE(AppFolders::read_file(drive.filePath(QStringLiteral("f%1.txt").arg(i))),
                     QByteArray::number(i) + '\n');
        const QByteArray after_reads = AppFolders::read_file(log_path);
        qInfo("reading %d files through the mount added %lld bytes to its log", file_count,
              after_reads.size() - before);
        const QStringList chatter = chatter_lines(after_reads.mid(before));
        QVERIFY2(chatter.isEmpty(), qPrintable(chatter.join(u'\n')));

        // Errors still reach the file, after what was masked: rclone logs a failed
        // remote-control command as one.
        QVERIFY(!rclone_rc(main->rc_ports.value(name), QStringLiteral("rc/error")));
        QTRY_VERIFY_WITH_TIMEOUT(AppFolders::read_file(log_path)
                                     .mid(after_reads.size())
                                     .contains("ERROR : rc: \"rc/error\""),
                                 scaled_ms(10000));
        const QByteArray last = AppFolders::read_file(log_path);
        QVERIFY(last.startsWith(after_reads));
        QVERIFY(!last.contains('\0'));
    }

    // A mount an earlier run left at rclone's detailed level logs notices and errors only once
    // a new window has found its remote-control port.
    void adopted_mount_logs_notices_only() {
        SKIP_WITHOUT_FUSE();
        SshdFixture sshd;
        START_OR_SKIP(sshd);
        const QString name = run_name(QStringLiteral("adopted"));
        const QByteArray config =
            general_config(QStringLiteral("/usr/bin/rclone"), sshd.known_hosts_file()) +
            sftp_target_config(name, QStringLiteral("A:"), sshd);
        folders->write_config(config);
        const MountRecord record = record_from_config(config, name, QStringLiteral("A:"));
        const int port = get_free_port();
        RcloneCommand cmd = build_rclone_args(
            QStringLiteral("/usr/bin/rclone"),
            {{QStringLiteral("known_hosts"), sshd.known_hosts_file()}}, record, port);
        cmd.env.insert(rc_credentials_env());
        QString error;
        QVERIFY2(start_outside_mount(cmd, QStringLiteral("A:"), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(platform::layer().drive_root_exists(QStringLiteral("A:")),
                                 scaled_ms(20000));
        QCOMPARE(rclone_log_level(port), 7);

        main = std::make_unique<Main>();
        // The toolbar's cache sync looks for the port of the mounted drive.
        main->action_refresh->trigger();
        QCOMPARE(main->rc_ports.value(name), port);
        QTRY_COMPARE_WITH_TIMEOUT(rclone_log_level(port), 5, scaled_ms(10000));
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
    }

    // A start masks what earlier runs left in every mount log, whatever ended them: the
    // remote-control secret, each stored password in every form and every value logged for a
    // password option, known to the program or not. All else stays as it was. The program
    // then ends on each signal that asks it to, as its Quit entry ends it.
    void start_masks_earlier_logs_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void start_masks_earlier_logs() {
        QFETCH(int, signal);
        const QString exe = qEnvironmentVariable("VELMORA_EXE");
        if (!QFileInfo(exe).isExecutable())
            QSKIP("VELMORA_EXE does not name the built program");
        if (!QFileInfo(rclone_exe).isExecutable())
            QSKIP("rclone is not installed");
        const QString stored_plain = QStringLiteral("Stored-Secret-31");
        const QString typed_plain = QStringLiteral("Typed-Secret-42");
        const QString stored = obscure_password(rclone_exe, stored_plain);
        folders->write_config(
            general_config(rclone_exe) +
            target_section(QStringLiteral("kept"),
                           {QStringLiteral("letter = X:"), QStringLiteral("host = 127.0.0.1"),
                            QStringLiteral("user = anna"), QStringLiteral("pass = ") + stored}));
        const QMap<QString, QString> secrets{
            {QStringLiteral("rc"), rc_password()},
            {QStringLiteral("stored"), stored},
            {QStringLiteral("plain"), stored_plain},
            // Typed for one mount: the program never knew this form.
            {QStringLiteral("typed"), obscure_password(rclone_exe, typed_plain)}};
        // The lines of rclone 1.60 -vv, as a real run wrote them.
        const LogText stored_log = log_text(
            {QStringLiteral(
                 "2026/12/31 23:30:09 DEBUG : Setting --rc-user \"velmora\" from environment "
                 "variable RCLONE_RC_USER=\"velmora\""),
             QStringLiteral(
                 "2026/12/31 23:30:09 DEBUG : Setting --rc-pass \"@rc@\" from environment "
                 "variable RCLONE_RC_PASS=\"@rc@\""),
             QStringLiteral(
                 "2026/12/31 23:30:09 DEBUG : Setting default for sftp-pass=\"@stored@\" from "
                 "environment variable RCLONE_SFTP_PASS"),
             QStringLiteral(
                 "2026/12/31 23:30:09 DEBUG : rclone: Version \"v1.60.1-DEV\" starting with "
                 "parameters [\"rclone\" \"mount\" \":sftp:/\" \"X:\" \"--sftp-host\" "
                 "\"127.0.0.1\" \"--sftp-user\" \"anna\" \"--sftp-port\" \"22\" \"--volname\" "
                 "\"kept\" \"-vv\" \"--rc\" \"--rc-addr\" \"127.0.0.1:41215\"]"),
             QStringLiteral("2026/12/31 23:30:09 INFO  : Using --user velmora --pass XXXX as "
                            "authenticated user"),
             QStringLiteral("2026/12/31 23:30:09 NOTICE: Serving remote control on "
                            "http://127.0.0.1:41215/"),
             QStringLiteral("2026/12/31 23:30:09 DEBUG : Creating backend with remote \":sftp:/\""),
             QStringLiteral(
                 "2026/12/31 23:30:09 DEBUG : Setting sftp_pass=\"@stored@\" from environment "
                 "variable RCLONE_SFTP_PASS"),
             QStringLiteral(
                 "2026/12/31 23:30:09 DEBUG : :sftp: detected overridden config - adding "
                 "\"{W9zb8}\" suffix to name"),
             QStringLiteral("2026/12/31 23:30:10 ERROR : login with @plain@ refused")},
            secrets);
        const LogText typed_log = log_text(
            {QStringLiteral(
                 "2026/12/31 23:40:01 DEBUG : Setting default for sftp-pass=\"@typed@\" from "
                 "environment variable RCLONE_SFTP_PASS"),
             QStringLiteral(
                 "2026/12/31 23:40:01 DEBUG : rclone: Version \"v1.60.1-DEV\" starting with "
                 "parameters [\"rclone\" \"mount\" \":sftp:/\" \"Y:\" \"--sftp-pass=@typed@\" "
                 "\"--rc-pass\" \"@rc@\" \"--volname\" \"gone\" \"-vv\"]"),
             QStringLiteral(
                 "2026/12/31 23:40:01 DEBUG : Setting sftp_pass=\"@typed@\" from environment "
                 "variable RCLONE_SFTP_PASS"),
             QStringLiteral(
                 "2026/12/31 23:40:02 DEBUG : sftp://anna@127.0.0.1:22//: Mounting on \"Y:\"")},
            secrets);
        const QString stored_path = rclone_stderr_file(QStringLiteral("X:"));
        const QString typed_path = rclone_stderr_file(QStringLiteral("Y:"));
        AppFolders::write_file(stored_path, stored_log.original);
        AppFolders::write_file(typed_path, typed_log.original);

        ProgramRun run(exe, QFileInfo(folders->app_data_base()).path());
        run.process.start();
        QVERIFY(run.process.waitForStarted(scaled_ms(5000)));
        QTRY_COMPARE_WITH_TIMEOUT(AppFolders::read_file(stored_path), stored_log.masked,
                                  scaled_ms(15000));
        QTRY_COMPARE_WITH_TIMEOUT(AppFolders::read_file(typed_path), typed_log.masked,
                                  scaled_ms(5000));
        for (const QString& path : {stored_path, typed_path}) {
            const QByteArray log = AppFolders::read_file(path);
            QVERIFY(!log.contains(secrets.value(QStringLiteral("rc")).toLatin1()));
            for (const QString& plain : {stored_plain, typed_plain}) {
                QVERIFY(!log.contains(plain.toUtf8()));
                QVERIFY2(obscured_forms_in(log, plain).isEmpty(), qPrintable(path));
            }
        }

        QCOMPARE(run.process.state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(run.process.processId()), signal), 0);
        QVERIFY(run.process.waitForFinished(scaled_ms(10000)));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
    }

    // The program ended by SIGTERM while it mounts with a password typed for this mount (its
    // rclone has logged the password and waits for the server): it ends by itself with
    // status 0, the attempt's rclone with it, and the log keeps no form of the password and
    // no remote-control secret.
    void signal_during_typed_mount() {
        SKIP_WITHOUT_FUSE();
        const QString exe = qEnvironmentVariable("VELMORA_SCRIPTED_START");
        if (!QFileInfo(exe).isExecutable())
            QSKIP("VELMORA_SCRIPTED_START does not name the scripted start");
        const QString password = QStringLiteral("Typed-Then-Ended-7");
        SftpPasswordServer server(QStringLiteral("anna"), password);
        START_OR_SKIP(server);
        const QString name = run_name(QStringLiteral("ended"));
        const QString letter = QStringLiteral("K:");
        folders->write_config(
            general_config(rclone_exe) +
            target_section(name, {QStringLiteral("letter = ") + letter,
                                  QStringLiteral("host = 127.0.0.1"),
                                  QStringLiteral("port = ") + QString::number(server.port()),
                                  QStringLiteral("user = anna"), QStringLiteral("path = /")}));
        // The login hangs: the attempt still runs when the signal comes.
        QVERIFY(server.freeze() > 0);

        ProgramRun run(exe, QFileInfo(folders->app_data_base()).path());
        QProcessEnvironment env = run.process.processEnvironment();
        env.insert(QStringLiteral("VELMORA_SCRIPTED_MOUNT"), name);
        env.insert(QStringLiteral("VELMORA_SCRIPTED_ANSWER"), password);
        run.process.setProcessEnvironment(env);
        run.process.start();
        QVERIFY(run.process.waitForStarted(scaled_ms(5000)));
        const QString log_path = rclone_stderr_file(letter);
        // rclone logs the password before it connects.
        QTRY_VERIFY_WITH_TIMEOUT(
            !obscured_forms_in(AppFolders::read_file(log_path), password).isEmpty(),
            scaled_ms(20000));
        QVERIFY(AppFolders::read_file(log_path).contains("sftp_pass=\""));
        QList<qint64> attempt;
        for (const qint64 pid : descendants_of(run.process.processId()))
            if (AppFolders::read_file(QStringLiteral("/proc/%1/cmdline").arg(pid))
                    .contains(name.toUtf8()))
                attempt << pid;
        QCOMPARE(attempt.size(), 1);
        // A failure below must not leave it mounting once the server goes on.
        const auto end_attempt = qScopeGuard([&] {
            for (const qint64 pid : std::as_const(attempt))
                if (process_alive(pid))
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
        });

        QCOMPARE(::kill(static_cast<pid_t>(run.process.processId()), SIGTERM), 0);
        const bool ended = run.process.waitForFinished(scaled_ms(15000));
        const QByteArray said = run.process.readAllStandardOutput();
        QVERIFY2(ended, said.constData());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY2(said.startsWith("running\n"), said.constData());
        QVERIFY(!process_alive(attempt.first()));
        QVERIFY2(rclone_lines_of(name).isEmpty(), qPrintable(rclone_lines_of(name).join(u'\n')));

        const QByteArray log = AppFolders::read_file(log_path);
        QVERIFY2(!log.contains(password.toUtf8()), log.constData());
        QVERIFY2(obscured_forms_in(log, password).isEmpty(),
                 qPrintable(obscured_forms_in(log, password).join(u' ')));
        QVERIFY2(!log.contains(rc_password().toLatin1()), log.constData());
        QVERIFY2(log.contains("sftp-pass=\"*"), log.constData());
    }

    // A mount of an earlier run that was still starting when this window started: what it
    // logged afterwards (a password typed for it, the remote-control secret) is gone once
    // the window adopts it, by its port for the cache sync or by its letter for a target
    // added since. The rest of the log stays readable.
    void adopted_mount_log_is_masked_data() {
        QTest::addColumn<bool>("by_letter");
        QTest::newRow("port, cache sync") << false;
        QTest::newRow("letter, added target") << true;
    }
    void adopted_mount_log_is_masked() {
        QFETCH(bool, by_letter);
        SKIP_WITHOUT_FUSE();
        const QString password = QStringLiteral("Typed-Earlier-55");
        SftpPasswordServer server(QStringLiteral("anna"), password);
        START_OR_SKIP(server);
        const QString name =
            run_name(by_letter ? QStringLiteral("adopted-letter") : QStringLiteral("adopted-port"));
        const QString letter = by_letter ? QStringLiteral("Q:") : QStringLiteral("P:");
        const QStringList settings{QStringLiteral("host = 127.0.0.1"),
                                   QStringLiteral("port = ") + QString::number(server.port()),
                                   QStringLiteral("user = anna"), QStringLiteral("path = /")};
        const QByteArray section =
            target_section(name, QStringList{QStringLiteral("letter = ") + letter} + settings);
        folders->write_config(general_config(rclone_exe) + (by_letter ? QByteArray() : section));
        main = std::make_unique<Main>();

        MountRecord record = record_from_config(general_config(rclone_exe) + section, name, letter);
        record.values.insert(QStringLiteral("pass"), password);
        record.pass_typed = true;
        const int port = get_free_port();
        RcloneCommand cmd = build_rclone_args(rclone_exe, {}, record, port);
        cmd.env.insert(rc_credentials_env());
        const QString log_path = rclone_stderr_file(letter);
        QString error;
        QVERIFY2(start_outside_mount(cmd, letter, &error, log_path), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(platform::layer().drive_root_exists(letter), scaled_ms(20000));
        const QByteArray before = AppFolders::read_file(log_path);
        QVERIFY(!obscured_forms_in(before, password).isEmpty());
        QVERIFY(before.contains(rc_password().toLatin1()));

        if (by_letter) {
            EditorScript script([&](TargetDialog* d) {
                fill_editor(d, {QStringLiteral("name=") + name, QStringLiteral("letter=AUTO"),
                                QStringLiteral("host=127.0.0.1"),
                                QStringLiteral("port=") + QString::number(server.port()),
                                QStringLiteral("user=anna"), QStringLiteral("path=/")});
                d->accept();
            });
            main->add_target();
            QVERIFY(script.opened());
            QTRY_COMPARE_WITH_TIMEOUT(main->active_letters.value(name), letter, scaled_ms(10000));
        } else {
            main->action_refresh->trigger();
            QCOMPARE(main->rc_ports.value(name), port);
        }

        const QByteArray log = AppFolders::read_file(log_path);
        QVERIFY2(obscured_forms_in(log, password).isEmpty(),
                 qPrintable(obscured_forms_in(log, password).join(u' ')));
        QVERIFY2(!log.contains(rc_password().toLatin1()), log.constData());
        QVERIFY2(masked_in_place(before, log), log.constData());
        QVERIFY2(log.contains("sftp-pass=\"*"), log.constData());
        QVERIFY2(log.contains("NOTICE: Serving remote control on http://127.0.0.1:" +
                              QByteArray::number(port)),
                 log.constData());
        QVERIFY2(boxes->calls.isEmpty(), qPrintable(boxes->calls.value(0).text));
    }
};

QTEST_MAIN(TestMountLogs)
#include "test_mount_logs.moc"
