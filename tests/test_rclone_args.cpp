// The rclone mount command line built from mount records.

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/mount_record.h"
#include "core/rclone_args.h"
#include "platform/platform.h"
#include "support/config_text.h"
#include "support/fake_rclone.h"

#include <QFileInfo>
#include <QTest>

namespace {
// Never started by the cases that need no obscuring: a run would fail them.
const QString rclone = QStringLiteral("C:/Program Files/rclone/rclone.exe");
// The cases that need a real rclone check that this file is executable and skip themselves
// otherwise, so the suite still passes on a machine without rclone.
const QString real_rclone = QStringLiteral("/usr/bin/rclone");

// Flattens one ini section into a key-to-value map. If a key came twice, the later value would
// replace the earlier one, as insert overwrites.
SettingsMap section_of(const IniConfig& cfg, const QString& section) {
    SettingsMap values;
    for (const auto& item : cfg.raw_items(section))
        values.insert(item.first, item.second);
    return values;
}

// Works on its own copy of base, so the shared constants below stay untouched from row to row.
// Changes go in first and removals come last, so a key named in both ends up absent. For example,
// with(sftp_target, {}, {"type"}) yields the letter, host, user and name without a type.
SettingsMap with(SettingsMap base, const SettingsMap& changes, const QStringList& removed = {}) {
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        base.insert(it.key(), it.value());
    for (const QString& key : removed)
        base.remove(key);
    return base;
}

// The smallest complete SFTP record. It has no port and no path on purpose: rows built on it
// unchanged show the defaults, port 22 and the remote root ":sftp:/". Rows about a single setting
// change just that key, so a failing row points at one rule.
const SettingsMap sftp_target{{"letter", "S:"}, {"type", "sftp"}, {"host", "h.example"},
                              {"user", "ann"},  {"name", "box"}};
// The Dropbox counterpart. It holds a remote_name in place of host and user, and no path, so the
// unchanged record gives the remote "db:".
const SettingsMap dropbox_target{{"letter", "D:"}, {"type", "dropbox"}, {"remote_name", "db"}, {"name", "box"}};
// These two values equal the defaults of common(), so a row using this map needs no arguments
// there for cache mode and buffer size.
const SettingsMap first_run_general{{"vfs_cache_mode", "writes"}, {"buffer_size", "32M"}};

// The first four arguments in their fixed order. The program path itself is element 0 of the list,
// which is why later cases split it off with first() and mid(1).
QStringList head(const QString& remote, const QString& mount_point) {
    return {rclone, QStringLiteral("mount"), remote, mount_point};
}
// The parameters run in the order in which rows vary them: remote, mount point, port. The port
// option is part of the list even when its value is empty, because an empty port is expected to be
// passed on as an empty argument rather than dropped together with its option.
QStringList sftp_head(const QString& remote = QStringLiteral(":sftp:/"), const QString& mount_point = QStringLiteral("S:"),
                      const QString& port = QStringLiteral("22")) {
    return head(remote, mount_point) + QStringList{"--sftp-host", "h.example", "--sftp-user", "ann", "--sftp-port", port};
}
// The options expected for every record type, after the type's own ones. Only name, cache mode and
// buffer size vary. The directory cache time and the poll interval are literals here because the
// settings must not influence them; a row below supplies other values for both and still expects
// 1h and 0.
QStringList common(const QString& name = QStringLiteral("box"), const QString& cache = QStringLiteral("writes"),
                   const QString& buffer = QStringLiteral("32M")) {
    return {"--vfs-cache-mode", cache, "--buffer-size", buffer, "--dir-cache-time", "1h", "--poll-interval", "0",
            "--no-console", "--volname", name, "-vv"};
}
QStringList rc(int port) { return {"--rc", "--rc-addr", QStringLiteral("127.0.0.1:%1").arg(port)}; }

// Returns the message of the AppError that the build throws, or an empty string when the build
// succeeds. A caller that compares with a non-empty message therefore also fails if nothing was
// thrown. Other exception types are not caught and would end the test case.
QString failure_of(const QString& program, const SettingsMap& gen, const MountRecord& record) {
    try {
        // The result is dropped, since only the failure matters. The port is just a valid positive
        // number, so no rejection can come from it.
        build_rclone_args(program, gen, record, 5000);
    } catch (const AppError& e) {
        return e.message();
    }
    return {};
}
} // namespace

class TestRcloneArgs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void argument_list_data();
    void argument_list();
    void typed_password_obscured_data();
    void typed_password_obscured();
    void typed_password_reaches_rclone_intact();
    void invalid_records_data();
    void invalid_records();
    void options_known_to_rclone_data();
    void options_known_to_rclone();
    void dropbox_remote_names_data();
    void dropbox_remote_names();
};

void TestRcloneArgs::argument_list_data() {
    QTest::addColumn<SettingsMap>("gen");
    QTest::addColumn<SettingsMap>("values");
    QTest::addColumn<int>("rc_port");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<SettingsMap>("env");

    const IniConfig first = default_ini();
    QTest::newRow("first-run server example")
        << section_of(first, "general") << with(section_of(first, "target:server"), {{"name", "server"}}) << 53682
        << QStringList{rclone,         "mount",    ":sftp:/share",     "Z:",         "--sftp-host",
                       "files.example.org", "--sftp-user", "username", "--sftp-port", "22",
                       "--vfs-cache-mode", "writes", "--buffer-size", "32M",        "--dir-cache-time",
                       "1h",           "--poll-interval", "0",         "--no-console", "--volname",
                       "server",       "-vv",      "--rc",             "--rc-addr",  "127.0.0.1:53682"}
        << SettingsMap();

    // SFTP remote paths.
    QTest::newRow("sftp path absent") << first_run_general << sftp_target << 0 << sftp_head() + common() << SettingsMap();
    QTest::newRow("sftp path empty") << first_run_general << with(sftp_target, {{"path", ""}}) << 0
                                     << sftp_head() + common() << SettingsMap();
    QTest::newRow("sftp path blank") << first_run_general << with(sftp_target, {{"path", " \t "}}) << 0
                                     << sftp_head() + common() << SettingsMap();
    QTest::newRow("sftp path without slash, blanks around") << first_run_general
                                                            << with(sftp_target, {{"path", "  data/my files "}}) << 0
                                                            << sftp_head(":sftp:/data/my files") + common()
                                                            << SettingsMap();

    // Dropbox remote paths: one leading slash goes, and only one.
    QTest::newRow("dropbox root") << first_run_general << with(dropbox_target, {{"path", "/"}}) << 0
                                  << head("db:", "D:") + common() << SettingsMap();
    QTest::newRow("dropbox path absent") << first_run_general << dropbox_target << 0 << head("db:", "D:") + common()
                                         << SettingsMap();
    QTest::newRow("dropbox leading slash") << first_run_general << with(dropbox_target, {{"path", "/Photos/2024"}})
                                           << 0 << head("db:Photos/2024", "D:") + common() << SettingsMap();
    QTest::newRow("dropbox no leading slash") << first_run_general << with(dropbox_target, {{"path", " Photos "}})
                                              << 0 << head("db:Photos", "D:") + common() << SettingsMap();
    QTest::newRow("dropbox two slashes keep one") << first_run_general << with(dropbox_target, {{"path", "//x"}})
                                                  << 0 << head("db:/x", "D:") + common() << SettingsMap();
    QTest::newRow("dropbox remote name trimmed") << first_run_general
                                                 << with(dropbox_target, {{"remote_name", "  my db "}}) << 7
                                                 << head("my db:", "D:") + common() + rc(7) << SettingsMap();

    // Mount points.
    QTest::newRow("letter with backslash") << first_run_general << with(sftp_target, {{"letter", "x:\\"}}) << 0
                                           << sftp_head(":sftp:/", "X:") + common() << SettingsMap();
    QTest::newRow("letter with slash") << first_run_general << with(sftp_target, {{"letter", "x:/"}}) << 0
                                       << sftp_head(":sftp:/", "X:") + common() << SettingsMap();
    QTest::newRow("letter with mixed trailing separators")
        << first_run_general << with(dropbox_target, {{"letter", "q:\\/\\"}}) << 0 << head("db:", "Q:") + common()
        << SettingsMap();

    // Types.
    QTest::newRow("type in upper case") << first_run_general << with(sftp_target, {{"type", "SFTP"}}) << 0
                                        << sftp_head() + common() << SettingsMap();
    QTest::newRow("type in mixed case") << first_run_general << with(dropbox_target, {{"type", "DropBox"}}) << 0
                                        << head("db:", "D:") + common() << SettingsMap();
    QTest::newRow("type absent is sftp") << first_run_general << with(sftp_target, {}, {"type"}) << 0
                                         << sftp_head() + common() << SettingsMap();
    QTest::newRow("unknown type: no remote, no mount point")
        << first_run_general << SettingsMap{{"letter", "W:"}, {"type", "webdav"}, {"name", "box"}} << 9
        << QStringList{rclone, "mount"} + common() + rc(9) << SettingsMap();
    QTest::newRow("type is not trimmed") << first_run_general << with(sftp_target, {{"type", "sftp "}}) << 0
                                         << QStringList{rclone, "mount"} + common() << SettingsMap();

    // Ports.
    QTest::newRow("port empty stays empty") << first_run_general << with(sftp_target, {{"port", ""}}) << 0
                                            << sftp_head(":sftp:/", "S:", "") + common() << SettingsMap();
    QTest::newRow("port copied untrimmed") << first_run_general << with(sftp_target, {{"port", " 2222"}}) << 0
                                           << sftp_head(":sftp:/", "S:", " 2222") + common() << SettingsMap();

    // general.
    QTest::newRow("general empty: defaults") << SettingsMap() << sftp_target << 0 << sftp_head() + common()
                                             << SettingsMap();
    QTest::newRow("general values empty stay empty")
        << SettingsMap{{"vfs_cache_mode", ""}, {"buffer_size", ""}} << sftp_target << 0
        << sftp_head() + common("box", "", "") << SettingsMap();
    QTest::newRow("general values and fixed cache times")
        << SettingsMap{{"vfs_cache_mode", "full"}, {"buffer_size", "64M"}, {"dir_cache_time", "10s"},
                       {"poll_interval", "30s"}}
        << sftp_target << 0 << sftp_head() + common("box", "full", "64M") << SettingsMap();

    // Names and remote control.
    QTest::newRow("no name") << first_run_general << with(sftp_target, {}, {"name"}) << 0
                             << sftp_head() + common("Cloud Drive") << SettingsMap();
    QTest::newRow("name kept as it is") << first_run_general << with(sftp_target, {{"name", " Team: A/B "}}) << 0
                                        << sftp_head() + common(" Team: A/B ") << SettingsMap();
    QTest::newRow("negative port: no remote control") << first_run_general << sftp_target << -1
                                                      << sftp_head() + common() << SettingsMap();
    QTest::newRow("highest port") << first_run_general << sftp_target << 65535
                                  << sftp_head() + common() + rc(65535) << SettingsMap();

    // Optional SFTP options, in their order.
    QTest::newRow("key file and known hosts trimmed")
        << with(first_run_general, {{"known_hosts", "  /home/ann/.ssh/known hosts "}})
        << with(sftp_target, {{"key_file", " /home/ann/.ssh/id_ed25519 "}, {"pass", "2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ"}}) << 3
        << sftp_head() + QStringList{"--sftp-key-file", "/home/ann/.ssh/id_ed25519", "--sftp-known-hosts-file",
                                     "/home/ann/.ssh/known hosts"} + common() + rc(3)
        << SettingsMap{{"RCLONE_SFTP_PASS", "2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ"}};
    QTest::newRow("blank key file and known hosts left out")
        << with(first_run_general, {{"known_hosts", "   "}}) << with(sftp_target, {{"key_file", " \t"}}) << 0
        << sftp_head() + common() << SettingsMap();
    QTest::newRow("dropbox ignores the sftp settings")
        << with(first_run_general, {{"known_hosts", "/kh"}, {"host_key", "ssh-ed25519 AAAA"}})
        << with(dropbox_target, {{"pass", "2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ"}, {"key_file", "/k"}}) << 0 << head("db:", "D:") + common()
        << SettingsMap();

    // Stored obscured passwords travel as stored, in the environment, whatever their length
    // ("a long stored password" and "ab" as rclone obscured them).
    QTest::newRow("stored password trimmed")
        << first_run_general
        << with(sftp_target, {{"pass", "  n8zwnyGeJNjLL9Cx5kDw90chhTRgjoxD9H0C1UDyj8GSU3V0oew  "}})
        << 0 << sftp_head() + common()
        << SettingsMap{{"RCLONE_SFTP_PASS", "n8zwnyGeJNjLL9Cx5kDw90chhTRgjoxD9H0C1UDyj8GSU3V0oew"}};
    QTest::newRow("short password's obscured form not obscured again")
        << first_run_general << with(sftp_target, {{"pass", "-uocYc_V0mzMeJFHfyvAO0rq"}}) << 0 << sftp_head() + common()
        << SettingsMap{{"RCLONE_SFTP_PASS", "-uocYc_V0mzMeJFHfyvAO0rq"}};
    QTest::newRow("blank stored password") << first_run_general << with(sftp_target, {{"pass", "   "}}) << 0
                                           << sftp_head() + common() << SettingsMap();
}

void TestRcloneArgs::argument_list() {
    QFETCH(SettingsMap, gen);
    QFETCH(SettingsMap, values);
    QFETCH(int, rc_port);
    QFETCH(QStringList, expected);
    QFETCH(SettingsMap, env);

    // The false says that the password in the record is a stored one, so it is passed on without
    // running rclone. The typed-password cases below set it to true.
    const RcloneCommand cmd = build_rclone_args(rclone, gen, MountRecord{values, false}, rc_port);
    QCOMPARE(cmd.args, expected);
    QCOMPARE(cmd.env, env);
    // A process's arguments are commonly visible to other processes, so a secret must not be even
    // part of an argument. Rows with an empty environment skip this loop.
    for (const QString& secret : env)
        for (const QString& arg : cmd.args)
            QVERIFY(!arg.contains(secret));
}

// The second column is the exact input that rclone should receive, including the closing line
// break. An empty value means that rclone must not be started at all.
void TestRcloneArgs::typed_password_obscured_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("fed");
    QTest::newRow("blanks around are not part of it") << QStringLiteral("  typed pw  ") << QByteArray("typed pw\n");
    // Where it came from decides, not its shape.
    QTest::newRow("typed one that looks obscured") << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd0123")
                                                   << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd0123\n");
    QTest::newRow("blank typed password: nothing run") << QStringLiteral("   ") << QByteArray();
}

void TestRcloneArgs::typed_password_obscured() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, fed);
    // The fake ends its output with a line break, as a command-line tool does. The environment is
    // later expected to hold "ObscuredByFake" without it, which shows that the output is trimmed.
    FakeRclone fake(FakeRclone::Behaviour().print("ObscuredByFake\n"));
    QVERIFY(fake.is_valid());

    const RcloneCommand cmd =
        build_rclone_args(fake.path(), first_run_general, MountRecord{with(sftp_target, {{"pass", typed}}), true}, 0);
    QCOMPARE(cmd.args.first(), fake.path());
    const auto calls = fake.calls();
    // A blank typed password is handled like no password: no run and no variable. Returning here
    // also keeps the checks below from reading calls[0] of an empty list.
    if (fed.isEmpty()) {
        QCOMPARE(calls.size(), 0);
        QCOMPARE(cmd.env, SettingsMap());
        return;
    }
    QCOMPARE(calls.size(), 1);
    // The "-" makes rclone read the password from standard input, so the clear text does not
    // appear in the arguments of this helper run either.
    QCOMPARE(calls[0].args, QStringList({QStringLiteral("obscure"), QStringLiteral("-")}));
    QCOMPARE(calls[0].stdin_data, fed);
    QCOMPARE(cmd.env, SettingsMap({{QStringLiteral("RCLONE_SFTP_PASS"), QStringLiteral("ObscuredByFake")}}));
    // Both forms must stay out of the mount arguments: the clear text and the obscured one, which
    // anyone with rclone can turn back.
    for (const QString& arg : cmd.args) {
        QVERIFY(!arg.contains(typed.trimmed()));
        QVERIFY(!arg.contains(QStringLiteral("ObscuredByFake")));
    }
}

void TestRcloneArgs::typed_password_reaches_rclone_intact() {
    if (!QFileInfo(real_rclone).isExecutable())
        QSKIP("rclone is not installed at /usr/bin/rclone");
    // The outer blanks should be trimmed, while the inner blank and the dash should survive. The
    // a-umlaut takes two bytes in UTF-8, so a wrong encoding on the way to rclone would show in
    // the revealed text.
    const QString typed = QStringLiteral(" p\u00e4ss word-20 ");
    const RcloneCommand cmd =
        build_rclone_args(real_rclone, first_run_general, MountRecord{with(sftp_target, {{"pass", typed}}), true}, 0);
    const QString obscured = cmd.env.value(QStringLiteral("RCLONE_SFTP_PASS"));
    QVERIFY(!obscured.isEmpty());
    // Obscured text is URL-safe base64 and may begin with a dash, as in one of the rows above. The
    // "--" ends option parsing, so such a value is not taken for an option.
    const platform::RunResult reveal =
        platform::layer().run_captured(real_rclone, {QStringLiteral("reveal"), QStringLiteral("--"), obscured}, {}, 10000);
    QVERIFY(reveal.ok());
    QCOMPARE(QString::fromUtf8(reveal.std_out), typed.trimmed() + QLatin1Char('\n'));
}

// Rows with several faults fix the order of the checks, since only the first one is reported. The
// runs column counts the expected starts of rclone; it is 0 wherever the record can be refused
// before the password is obscured.
void TestRcloneArgs::invalid_records_data() {
    QTest::addColumn<SettingsMap>("gen");
    QTest::addColumn<SettingsMap>("values");
    QTest::addColumn<int>("fake_exit");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("runs");

    const SettingsMap typed{{"pass", "hunter2 typed"}};
    // Three required keys are missing, and the message must name the letter alone. The following
    // rows continue the order: letter before remote name, and host before user.
    QTest::newRow("sftp without letter, host and user")
        << first_run_general << with(sftp_target, typed, {"letter", "host", "user"}) << 0 << "'letter'" << 0;
    QTest::newRow("dropbox without letter and remote name")
        << first_run_general << with(dropbox_target, {}, {"letter", "remote_name"}) << 0 << "'letter'" << 0;
    QTest::newRow("unknown type without letter") << first_run_general << SettingsMap{{"type", "ftp"}} << 0
                                                 << "'letter'" << 0;
    QTest::newRow("host before user") << first_run_general << with(sftp_target, typed, {"host", "user"}) << 0
                                      << "'host'" << 0;
    QTest::newRow("user missing, typed password not obscured")
        << first_run_general << with(sftp_target, typed, {"user"}) << 0 << "'user'" << 0;
    QTest::newRow("dropbox remote name blank") << first_run_general << with(dropbox_target, {{"remote_name", " \t"}})
                                               << 0 << "Dropbox remote missing." << 0;
    QTest::newRow("dropbox remote name absent") << first_run_general << with(dropbox_target, {}, {"remote_name"})
                                                << 0 << "Dropbox remote missing." << 0;
    // The message column holds only a keyword here. The test function recognises it and looks for
    // parts of the text instead of comparing all of it.
    QTest::newRow("host key set, typed password not obscured")
        << with(first_run_general, {{"host_key", "ssh-ed25519 AAAAC3Nza"}}) << with(sftp_target, typed) << 0
        << "host_key" << 0;
    // The one row where the fake ends with status 1, and so the one with a run. The expected text
    // has three layers: the purpose, the failed command, and how it ended.
    QTest::newRow("obscuring fails") << first_run_general << with(sftp_target, typed) << 1
                                     << "Could not obscure password: rclone obscure failed: rclone ended with exit "
                                        "status 1"
                                     << 1;
}

void TestRcloneArgs::invalid_records() {
    QFETCH(SettingsMap, gen);
    QFETCH(SettingsMap, values);
    QFETCH(int, fake_exit);
    QFETCH(QString, message);
    QFETCH(int, runs);
    FakeRclone fake(FakeRclone::Behaviour().exit_with(fake_exit).print("ObscuredByFake\n"));
    QVERIFY(fake.is_valid());

    // Every record is marked as typed, so a password that is present would be obscured if the
    // checks let the build get that far.
    const QString failure = failure_of(fake.path(), gen, MountRecord{values, true});
    if (message == QLatin1String("host_key"))
        QVERIFY2(failure.contains(message) && failure.contains(QStringLiteral("known_hosts")), qPrintable(failure));
    else
        QCOMPARE(failure, message);
    // The typed password is "hunter2 typed"; searching for its first word also catches a message
    // that quotes just a part of it.
    QVERIFY(!failure.contains(QStringLiteral("hunter2")));
    QVERIFY(!failure.contains(QStringLiteral("ObscuredByFake")));
    QCOMPARE(fake.calls().size(), runs);
}

void TestRcloneArgs::options_known_to_rclone_data() {
    QTest::addColumn<SettingsMap>("gen");
    QTest::addColumn<SettingsMap>("values");
    // Sets each optional SFTP input so that the real rclone sees all options that the builder can
    // add. The paths do not exist, which does no harm because nothing is mounted.
    QTest::newRow("sftp with every option")
        << with(first_run_general, {{"known_hosts", "/nonexistent/known_hosts"}})
        << with(sftp_target, {{"key_file", "/nonexistent/id"}, {"pass", "2PehAbAQQ9RpG4zWlG2W5N_Bl7InPIp2yQ"}, {"port", "2222"}});
    QTest::newRow("dropbox") << first_run_general << dropbox_target;
}

void TestRcloneArgs::options_known_to_rclone() {
    if (!QFileInfo(real_rclone).isExecutable())
        QSKIP("rclone is not installed at /usr/bin/rclone");
    QFETCH(SettingsMap, gen);
    QFETCH(SettingsMap, values);
    // With --help rclone parses every option, fails on an unknown one, and mounts nothing.
    const RcloneCommand cmd = build_rclone_args(real_rclone, gen, MountRecord{values, false}, 40000);
    // The first list element is the program and the rest are its arguments, so the list is split
    // before --help is appended. The environment goes along as it would for a real mount.
    const platform::RunResult r = platform::layer().run_captured(
        cmd.args.first(), cmd.args.mid(1) << QStringLiteral("--help"), {}, 10000, cmd.env);
    QVERIFY2(r.ok(), r.std_err.constData());
}

void TestRcloneArgs::dropbox_remote_names_data() {
    QTest::addColumn<QString>("remote_name");
    QTest::addColumn<QString>("remote"); // "": refused
    // The cases come from a shared table. An empty handed_on marks a name that must be refused;
    // otherwise the colon is added here, so a name handed on as "db" is expected as "db:".
    for (const RemoteNameCase& c : remote_name_cases())
        QTest::newRow(c.row) << c.written << (c.handed_on.isEmpty() ? QString() : c.handed_on + ":");
}

void TestRcloneArgs::dropbox_remote_names() {
    QFETCH(QString, remote_name);
    QFETCH(QString, remote);
    const MountRecord record{with(dropbox_target, {{"remote_name", remote_name}}), false};
    // An accepted name must produce the complete normal command line. The return keeps the refusal
    // check below for the other rows.
    if (!remote.isEmpty()) {
        QCOMPARE(build_rclone_args(rclone, first_run_general, record, 0).args, head(remote, "D:") + common());
        return;
    }
    // If the name were accepted by mistake, the failure text would be empty and the check would
    // fail. Only the key name is looked for, so the wording of the message is free to change.
    const QString failure = failure_of(rclone, first_run_general, record);
    QVERIFY2(failure.contains(QStringLiteral("remote_name")), qPrintable(failure));
}

// The cases need no window, so a main function without a GUI application is enough and no display
// is required.
QTEST_GUILESS_MAIN(TestRcloneArgs)
#include "test_rclone_args.moc"
