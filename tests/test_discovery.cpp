// Recognising a target's running mount in process command lines: the matching on text, the
// command-line joiner that presents argv the way Windows shows it, and the real process
// listing of this machine.

#include "core/rclone_args.h"
#include "mounting/running_mounts.h"
#include "platform/platform.h"
#include "support/run_names.h"
#include "support/wait_limits.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The volume name sits mid-line with flags after it; a lookup of web must give X: and 5572.
const QString sftp_web = QStringLiteral(
    "rclone mount :sftp:/srv X: --sftp-host h --volname web -vv --rc --rc-addr 127.0.0.1:5572");

// A long-running real rclone whose argv ends in `last`; rcd takes one free-form argument.
struct RcdProcess {
    QProcess proc;
    // With a prefix, its first element becomes the program and the rest go before the rclone path,
    // giving for instance setpriv --reuid=65534 ... /usr/bin/rclone rcd. Without one, rclone is
    // started directly.
    explicit RcdProcess(const QString& last, const QStringList& prefix = {}) {
        QStringList args = prefix;
        const QString rclone = QStringLiteral("/usr/bin/rclone");
        if (prefix.isEmpty())
            proc.setProgram(rclone);
        else {
            proc.setProgram(prefix.first());
            // The first prefix element is already the program and must not appear again as an
            // argument.
            args.removeFirst();
            args << rclone;
        }
        // Port 0 lets the system choose a free port, so two copies can run side by side. The --
        // ends option parsing, so a last argument that begins with --volname stays a plain
        // argument.
        args << QStringLiteral("rcd") << QStringLiteral("--rc-addr")
             << QStringLiteral("127.0.0.1:0") << QStringLiteral("--config")
             << QStringLiteral("/dev/null") << QStringLiteral("--") << last;
        proc.setArguments(args);
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start();
        proc.waitForStarted();
    }
    // Waiting after the kill makes sure the process is gone before its QProcess is destroyed.
    ~RcdProcess() {
        proc.kill();
        proc.waitForFinished();
    }
    // The command line of rclone itself, without any prefix. It must mirror the arguments the
    // constructor adds, element for element, because the tests compare the joined line as a whole.
    QStringList argv() const {
        QStringList list = {QStringLiteral("/usr/bin/rclone"),
                            QStringLiteral("rcd"),
                            QStringLiteral("--rc-addr"),
                            QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--config"),
                            QStringLiteral("/dev/null"),
                            QStringLiteral("--")};
        return list << proc.arguments().last();
    }
};

// Waits until the listing shows `line` (true) or it has not within the time limit.
bool listing_shows(const QString& line, int timeout_ms = 5000) {
    // Polls, since a process just started may not be listed with its final arguments yet. A
    // listing that gives no result counts as not shown and is tried again.
    return QTest::qWaitFor(
        [&] {
            const auto lines = platform::layer().rclone_command_lines(5000);
            // Compares whole lines, so a single difference in quoting keeps this false until the
            // time runs out.
            return lines && lines->contains(line);
        },
        scaled_ms(timeout_ms));
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matching_data();
    void matching();
    void matching_with_the_configuration_data();
    void matching_with_the_configuration();
    void renamed_mount_on_its_own_server_data();
    void renamed_mount_on_its_own_server();
    void joiner_data();
    void joiner();
    void built_mount_lines_are_recognised_data();
    void built_mount_lines_are_recognised();
    void listing_shows_own_rclone_processes_only();
    void listing_skips_other_users();
};

// An empty letter and port 0 stand for nothing found. Letter and port are looked up separately, so
// a row can expect one without the other.
void TestDiscovery::matching_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("port");

    QTest::newRow("plain sftp mount") << QStringList{sftp_web} << "web"
                                      << "X:" << 5572;
    QTest::newRow("volume name at the end of the line")
        << QStringList{"rclone mount :sftp:/ Y: --volname web"} << "web"
        << "Y:" << 0;
    // web is only the beginning of web2, so a match has to end where the name ends.
    QTest::newRow("longer name is another target")
        << QStringList{"rclone mount :sftp:/ X: --volname web2 --rc --rc-addr 127.0.0.1:5000"}
        << "web"
        << "" << 0;
    QTest::newRow("quoted name that starts with the target's")
        << QStringList{"rclone mount :sftp:/ X: --volname \"web server\" --rc-addr 127.0.0.1:5000"}
        << "web"
        << "" << 0;
    QTest::newRow("quoted name with a blank")
        << QStringList{"rclone mount :sftp:/ W: --volname \"My Server\" -vv --rc --rc-addr "
                       "127.0.0.1:6000"}
        << "My Server"
        << "W:" << 6000;
    QTest::newRow("other case when no line has the exact case")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc-addr 127.0.0.1:5572"} << "Web"
        << "X:" << 5572;
    // Exact case is tried over all lines before case is ignored: Web gives Y: and 2222, although
    // the first line would match without regard to case.
    QTest::newRow("exact case wins over an earlier other-case line")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc-addr 127.0.0.1:1111",
                       "rclone mount :sftp:/ Y: --volname Web --rc-addr 127.0.0.1:2222"}
        << "Web"
        << "Y:" << 2222;
    // One exact-case line is enough to rule out the other-case ones for the port too, so the
    // result is 0 and not 2222.
    QTest::newRow("exact-case line without a server keeps the other-case port away")
        << QStringList{"rclone mount :sftp:/ X: --volname web -vv",
                       "rclone mount :sftp:/ Y: --volname Web --rc-addr 127.0.0.1:2222"}
        << "web"
        << "X:" << 0;
    QTest::newRow("no exact case: first other-case line")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc-addr 127.0.0.1:1111",
                       "rclone mount :sftp:/ Y: --volname Web --rc-addr 127.0.0.1:2222"}
        << "WEB"
        << "X:" << 1111;
    // A name used unescaped as a regular expression would let a.b match axb.
    QTest::newRow("dot is not a wildcard")
        << QStringList{"rclone mount :sftp:/ X: --volname axb --rc-addr 127.0.0.1:1111"} << "a.b"
        << "" << 0;
    QTest::newRow("brackets and plus match themselves")
        << QStringList{"rclone mount :sftp:/ X: --volname a+[1] --rc-addr 127.0.0.1:1111",
                       "rclone mount :sftp:/ Y: --volname a.+[1] --rc-addr 127.0.0.1:2222"}
        << "a.+[1]"
        << "Y:" << 2222;
    // The quoted remote contains "x:" inside "Box:", which must not be taken for a drive letter;
    // only the separate Q: counts.
    QTest::newRow("dropbox remote with blanks in quotes")
        << QStringList{"rclone mount \"My Box:Shared Folder/x y\" Q: --vfs-cache-mode writes "
                       "--volname Box"}
        << "Box"
        << "Q:" << 0;
    // The C: of the program path comes first in the line, yet the mount letter is Z:.
    QTest::newRow("windows program path in quotes")
        << QStringList{"\"C:\\Program Files\\rclone\\rclone.exe\" mount :sftp:/ Z: --volname web"}
        << "web"
        << "Z:" << 0;
    // The letter is returned in upper case however the line spells it.
    QTest::newRow("lower-case letter")
        << QStringList{"rclone mount :sftp:/data x: --volname web"} << "web"
        << "X:" << 0;
    // Shows the separate lookups: the letter comes from the second line, the port from the first,
    // because each takes the first matching line that has one.
    QTest::newRow("first line without a letter is passed over")
        << QStringList{"rclone rcd --volname web --rc-addr 127.0.0.1:3000",
                       "rclone mount :sftp:/ V: --volname web --rc-addr 127.0.0.1:4000"}
        << "web"
        << "V:" << 3000;
    // Only the form with a blank between option and address is recognised.
    QTest::newRow("address joined by an equals sign")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc --rc-addr=127.0.0.1:5572"}
        << "web"
        << "X:" << 0;
    QTest::newRow("address on all interfaces")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc --rc-addr 0.0.0.0:5572"} << "web"
        << "X:" << 0;
    QTest::newRow("option name in upper case")
        << QStringList{"rclone mount :sftp:/ X: --volname web --RC-ADDR 127.0.0.1:5572"} << "web"
        << "X:" << 5572;
    QTest::newRow("port 0")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc-addr 127.0.0.1:0"} << "web"
        << "X:" << 0;
    // 65536 is out of range, so the port search moves on to 65535 in the next line, while the
    // letter still comes from the first.
    QTest::newRow("port above 65535, later line in range")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc-addr 127.0.0.1:65536",
                       "rclone mount :sftp:/ Y: --volname web --rc-addr 127.0.0.1:65535"}
        << "web"
        << "X:" << 65535;
    // Digits that do not fit an integer must give 0, not a wrapped number.
    QTest::newRow("port beyond any integer")
        << QStringList{"rclone mount :sftp:/ X: --volname web --rc-addr "
                       "127.0.0.1:99999999999999999999"}
        << "web"
        << "X:" << 0;
    QTest::newRow("empty listing") << QStringList{} << "web"
                                   << "" << 0;
}

void TestDiscovery::matching() {
    QFETCH(QStringList, lines);
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QFETCH(int, port);
    QCOMPARE(running_mount_letter(lines, name), letter);
    QCOMPARE(running_rc_port(lines, name), port);
}

// The mount of a renamed target still carries the old volume name; it is known by the remote
// of the target's own mount command, and never by another target's name.
void TestDiscovery::matching_with_the_configuration_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("configured"); // besides `name`
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("port");

    const QString orphan = QStringLiteral(
        "rclone mount :sftp:/srv K: --volname Keyhost -vv --rc --rc-addr 127.0.0.1:5001");
    QTest::newRow("exact name")
        << QStringList{"rclone mount :sftp:/a A: --volname KeyShare --rc-addr 127.0.0.1:5002"}
        << "KeyShare" << QStringList{} << ":sftp:/srv"
        << "A:" << 5002;
    QTest::newRow("name in another case")
        << QStringList{"rclone mount :sftp:/a A: --volname keyshare --rc-addr 127.0.0.1:5002"}
        << "KeyShare" << QStringList{} << ":sftp:/srv"
        << "A:" << 5002;
    QTest::newRow("the name wins over an earlier orphan with the remote")
        << QStringList{orphan,
                       "rclone mount :sftp:/a A: --volname keyshare --rc-addr 127.0.0.1:5002"}
        << "KeyShare" << QStringList{} << ":sftp:/srv"
        << "A:" << 5002;
    QTest::newRow("orphan with the same remote")
        << QStringList{orphan} << "KeyShare" << QStringList{"Other"} << ":sftp:/srv"
        << "K:" << 5001;
    QTest::newRow("orphan with another remote")
        << QStringList{orphan} << "KeyShare" << QStringList{} << ":sftp:/srv/sub"
        << "" << 0;
    QTest::newRow("remote as a later argument only")
        << QStringList{"rclone mount :sftp:/x K: --volname Keyhost --cache-dir :sftp:/srv "
                       "--rc-addr 127.0.0.1:5001"}
        << "KeyShare" << QStringList{} << ":sftp:/srv"
        << "" << 0;
    QTest::newRow("another target's mount with the same remote")
        << QStringList{orphan} << "KeyShare" << QStringList{"Keyhost"} << ":sftp:/srv"
        << "" << 0;
    QTest::newRow("another target's mount, its name in another case")
        << QStringList{orphan} << "KeyShare" << QStringList{"KEYHOST"} << ":sftp:/srv"
        << "" << 0;
    QTest::newRow("another target's mount first, then the orphan")
        << QStringList{"rclone mount :sftp:/srv S: --volname Other --rc-addr 127.0.0.1:5003",
                       orphan}
        << "KeyShare" << QStringList{"Other"} << ":sftp:/srv"
        << "K:" << 5001;
    QTest::newRow("the other-case name of another target that has the exact one")
        << QStringList{"rclone mount :sftp:/a A: --volname keyshare --rc-addr 127.0.0.1:5002"}
        << "KeyShare" << QStringList{"keyshare"} << ":sftp:/a"
        << "" << 0;
    QTest::newRow("no remote to look for")
        << QStringList{orphan} << "KeyShare" << QStringList{} << ""
        << "" << 0;
    QTest::newRow("rclone with the remote but no volume name")
        << QStringList{"rclone mount :sftp:/srv K: --rc-addr 127.0.0.1:5001"} << "KeyShare"
        << QStringList{} << ":sftp:/srv"
        << "" << 0;
    QTest::newRow("dropbox remote with blanks, quoted")
        << QStringList{"rclone mount \"My Box:Shared Folder\" Q: --volname Box --rc-addr "
                       "127.0.0.1:5004"}
        << "KeyShare" << QStringList{} << "My Box:Shared Folder"
        << "Q:" << 5004;
}

void TestDiscovery::matching_with_the_configuration() {
    QFETCH(QStringList, lines);
    QFETCH(QString, name);
    QFETCH(QStringList, configured);
    QFETCH(QString, remote);
    QFETCH(QString, letter);
    QFETCH(int, port);
    const TargetContext context{QStringList{name} + configured, remote, {}};
    QCOMPARE(running_mount_letter(lines, name, context), letter);
    QCOMPARE(running_rc_port(lines, name, context), port);
}

// An inline SFTP remote names only the path: the orphan of a renamed target is the one on
// the target's own server, with its user and port.
void TestDiscovery::renamed_mount_on_its_own_server_data() {
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("letter");
    QTest::newRow("same server") << "--sftp-host h1 --sftp-user u --sftp-port 22"
                                 << "K:";
    QTest::newRow("another host") << "--sftp-host h2 --sftp-user u --sftp-port 22"
                                  << "";
    QTest::newRow("another user") << "--sftp-host h1 --sftp-user v --sftp-port 22"
                                  << "";
    QTest::newRow("another port") << "--sftp-host h1 --sftp-user u --sftp-port 2222"
                                  << "";
    QTest::newRow("host as a user") << "--sftp-host u --sftp-user h1 --sftp-port 22"
                                    << "";
}

void TestDiscovery::renamed_mount_on_its_own_server() {
    QFETCH(QString, options);
    QFETCH(QString, letter);
    const QStringList lines{QStringLiteral("rclone mount :sftp:/srv K: ") + options +
                            QStringLiteral(" --volname Keyhost --rc-addr 127.0.0.1:5001")};
    const TargetContext context{{QStringLiteral("KeyShare")},
                                QStringLiteral(":sftp:/srv"),
                                {QStringLiteral("--sftp-host"), QStringLiteral("h1"),
                                 QStringLiteral("--sftp-user"), QStringLiteral("u"),
                                 QStringLiteral("--sftp-port"), QStringLiteral("22")}};
    QCOMPARE(running_mount_letter(lines, QStringLiteral("KeyShare"), context), letter);
    QCOMPARE(running_rc_port(lines, QStringLiteral("KeyShare"), context),
             letter.isEmpty() ? 0 : 5001);
}

void TestDiscovery::joiner_data() {
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain words") << QStringList{"rclone", "mount", ":sftp:/", "X:"}
                                 << "rclone mount :sftp:/ X:";
    QTest::newRow("blank") << QStringList{"--volname", "My Server"} << "--volname \"My Server\"";
    QTest::newRow("tab") << QStringList{"a\tb"} << "\"a\tb\"";
    // An empty argument has to be written as a pair of quotes, or it would vanish from the line.
    QTest::newRow("empty element") << QStringList{"a", "", "b"} << "a \"\" b";
    QTest::newRow("quote without blank") << QStringList{"a\"b"} << "a\\\"b";
    QTest::newRow("quote with blank") << QStringList{"say \"hi\""} << "\"say \\\"hi\\\"\"";
    // Backslashes are literal unless a quote follows them, so a plain path passes unchanged.
    QTest::newRow("backslashes inside stay") << QStringList{"C:\\dir\\sub"} << "C:\\dir\\sub";
    QTest::newRow("trailing backslash unquoted stays") << QStringList{"C:\\dir\\"} << "C:\\dir\\";
    // The added closing quote follows the backslash, which would otherwise escape it; hence two
    // backslashes before that quote.
    QTest::newRow("trailing backslash before closing quote doubled")
        << QStringList{"C:\\my dir\\"} << "\"C:\\my dir\\\\\"";
    // Two backslashes before a quote become four, and a fifth escapes the quote itself.
    QTest::newRow("backslashes before a quote doubled")
        << QStringList{"a\\\\\"b"} << "a\\\\\\\\\\\"b";
    QTest::newRow("nothing") << QStringList{} << "";
}

void TestDiscovery::joiner() {
    QFETCH(QStringList, argv);
    QFETCH(QString, line);
    QCOMPARE(platform::Layer::join_command_line(argv), line);
    QCOMPARE(platform::Layer::split_command_line(line), argv);
}

// The builder and the recognition must agree: what one writes, the other finds.
void TestDiscovery::built_mount_lines_are_recognised_data() {
    QTest::addColumn<SettingsMap>("values");
    QTest::addColumn<QString>("letter");

    QTest::newRow("sftp") << SettingsMap{{"name", "web"}, {"letter", "X:"}, {"type", "sftp"},
                                         {"host", "h"},   {"user", "u"},    {"key_file", "/k"},
                                         {"path", "/srv"}}
                          << "X:";
    // The blanks make the joiner add quotes, so the name must be found in its quoted form. This
    // row also leaves out the type.
    QTest::newRow("sftp, blanks in name and path") << SettingsMap{{"name", "My Server"},
                                                                  {"letter", "R:"},
                                                                  {"host", "h"},
                                                                  {"user", "u"},
                                                                  {"key_file", "/my keys/id"},
                                                                  {"path", "/data/a b"}}
                                                   << "R:";
    QTest::newRow("dropbox, blanks in remote and path") << SettingsMap{{"name", "Box"},
                                                                       {"letter", "D:"},
                                                                       {"type", "dropbox"},
                                                                       {"remote_name", "My Box"},
                                                                       {"path", "/Shared Folder"}}
                                                        << "D:";
}

void TestDiscovery::built_mount_lines_are_recognised() {
    QFETCH(SettingsMap, values);
    QFETCH(QString, letter);
    MountRecord record;
    record.values = values;
    const RcloneCommand cmd =
        build_rclone_args(QStringLiteral("/usr/bin/rclone"), {}, record, 43210);
    const QStringList lines = {platform::Layer::join_command_line(cmd.args)};
    QCOMPARE(running_mount_letter(lines, values.value("name")), letter);
    QCOMPARE(running_rc_port(lines, values.value("name")), 43210);
    // Renamed since: found by the remote the target's own mount command carries.
    const TargetContext renamed{
        {QStringLiteral("renamed")}, mount_remote(record), mount_server_args(record)};
    QCOMPARE(running_mount_letter(lines, QStringLiteral("renamed"), renamed), letter);
    QCOMPARE(running_rc_port(lines, QStringLiteral("renamed"), renamed), 43210);
}

void TestDiscovery::listing_shows_own_rclone_processes_only() {
    if (!QFile::exists(QStringLiteral("/usr/bin/rclone")))
        QSKIP("rclone is not installed");
    // A real rclone, with an argument that needs every quoting rule, and a process of another
    // name with the same arguments.
    const QString odd = QStringLiteral("mount \"x y\" C:\\dir\\ --volname \"") +
                        run_name(QStringLiteral("a b")) + QStringLiteral("\"\\");
    RcdProcess rclone(odd);
    QTemporaryDir dir;
    const QString sleeper = dir.filePath(QStringLiteral("rclone-not"));
    QVERIFY(QFile::link(QStringLiteral("/bin/sleep"), sleeper));
    QProcess other;
    other.start(sleeper, {QStringLiteral("30")});
    QVERIFY(other.waitForStarted());

    const QString line = platform::Layer::join_command_line(rclone.argv());
    QVERIFY2(listing_shows(line), qPrintable(line));
    const auto lines = platform::layer().rclone_command_lines(5000);
    QVERIFY(lines);
    for (const QString& shown : *lines)
        QVERIFY2(!shown.contains(QStringLiteral("rclone-not")), qPrintable(shown));

    // An ended process drops out.
    rclone.proc.kill();
    rclone.proc.waitForFinished();
    QVERIFY(!platform::layer().rclone_command_lines(5000)->contains(line));
    other.kill();
    other.waitForFinished();
}

void TestDiscovery::listing_skips_other_users() {
    if (::getuid() != 0)
        QSKIP("needs root to start a process as another user");
    if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")) ||
        !QFile::exists(QStringLiteral("/usr/bin/rclone")))
        QSKIP("setpriv or rclone is not installed");
    const QString marker =
        QStringLiteral("--volname ") + run_name(QStringLiteral("other-user-marker"));
    RcdProcess foreign(marker, {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
    RcdProcess own(marker);
    // Our own copy shows, so the other one had time to show too.
    QVERIFY(listing_shows(platform::Layer::join_command_line(own.argv())));
    const auto lines = platform::layer().rclone_command_lines(5000);
    QVERIFY(lines);
    int shown = 0;
    for (const QString& line : *lines)
        shown += line.contains(marker) ? 1 : 0;
    QCOMPARE(shown, 1);
    QVERIFY(foreign.proc.state() == QProcess::Running);
}

// No widgets are used here, so the tests run without a display.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
