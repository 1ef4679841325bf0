// SSH terminal login: the checks and boxes, what reaches the terminal, the script files, and
// real logins (key and askpass password) run from exactly what the terminal would get.

#include "core/program_values.h"
#include "support/config_text.h"
#include "support/scripted_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives Main::login_to_ssh through a platform layer that records terminal starts, then checks the
// boxes, the arguments, the environment and the script files. Qt Test calls init before and
// cleanup after each test row. In between, the tests that need a window call start(), which writes
// the config and creates Main on top of the layer. The real logins take the recorded start, adjust
// its arguments and let run_as_terminal execute it against a server started for the test. The
// catalogue texts end in [t], so a box that shows the mark took its text from the catalogue.
QMap<QString, QJsonObject> catalogues() {
    return WindowFixture::catalogues_with({
        {"ssh_login_error_title", "ssh title [t]"},
        {"ssh_login_error_text", "ssh failed: {error} [t]"},
        {"ssh_client_missing", "no client [t]"},
        {"ssh_target_incomplete", "incomplete [t]"},
        {"powershell_missing", "no script host [t]"},
    });
}

// Holds copies of what start_in_terminal received, so a test can still inspect or run them after
// the login call has returned. env holds only the additions, not the complete environment of the
// child.
struct TerminalStart {
    QString program;
    QStringList args;
    platform::EnvAdditions env;
};

// The real posix layer, but the terminal window is only recorded.
class SshLayer : public WindowFixture {
public:
    SshLayer() : WindowFixture(catalogues()) {}
    // An empty string is a value too: it plays "none found", while an optional without a value
    // asks the real layer. init sets a fixed client path, and the real login tests reset it to get
    // the installed client.
    std::optional<QString> ssh_client;  // nothing: the real lookup
    std::optional<QString> script_host; // nothing: the real lookup
    std::optional<bool> needs_display;  // nothing: this system's answer
    QString terminal_error;             // not empty: starting the terminal fails
    bool real_terminal = false;         // this system's terminal start, not recorded
    // Mutable because start_in_terminal is const in the layer interface but has to append here.
    mutable QList<TerminalStart> starts;

    QString find_ssh_client() const override {
        return ssh_client ? *ssh_client : Layer::find_ssh_client();
    }
    QString ssh_script_host() const override {
        return script_host ? *script_host : Layer::ssh_script_host();
    }
    bool ssh_askpass_needs_display() const override {
        return needs_display ? *needs_display : Layer::ssh_askpass_needs_display();
    }
    // The real terminal start takes precedence over both the simulated failure and the recording.
    // With real_terminal set, starts therefore stays empty, and a test has to look for other
    // evidence that a terminal ran.
    bool start_in_terminal(const QString& program, const QStringList& arguments, QString* error,
                           const platform::EnvAdditions& env) const override {
        if (real_terminal)
            return Layer::start_in_terminal(program, arguments, error, env);
        // The text set here ends up in the {error} place of the catalogue: "No terminal program
        // found." is shown as "ssh failed: No terminal program found. [t]".
        if (!terminal_error.isEmpty()) {
            *error = terminal_error;
            return false;
        }
        starts.append({program, arguments, env});
        return true;
    }
};

// A file that cannot be opened gives the text "<missing>" instead of empty bytes, so a failed
// comparison shows the difference between a missing and an empty file.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The remote command travels as Base64 of its UTF-8 bytes, which keeps its quotes and blanks away
// from the shells in between. A missing variable decodes to an empty string and so cannot equal a
// start command.
QString decoded_command(const platform::EnvAdditions& env) {
    return QString::fromUtf8(
        QByteArray::fromBase64(env.value(QStringLiteral("VELMORA_REMOTE_COMMAND_B64")).toLatin1()));
}

// Runs what the terminal would run, without a window: `replace` edits the argument list.
struct ScriptRun {
    int exit_code = -1;
    QString output;
};
// Only the program is taken from start. Arguments and environment come separately, so a caller can
// add options or exchange the remote command without changing the record. A run that takes longer
// than 30 seconds is killed and reported with exit code -1 and "<hung> " before its output.
ScriptRun run_as_terminal(const TerminalStart& start, const QStringList& args,
                          const platform::EnvAdditions& env, const QByteArray& input) {
    QProcess p;
    // The order matters: the inherited display variables go first and the additions are put in
    // afterwards, so a DISPLAY that the login itself sets still reaches the child.
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("DISPLAY"));
    e.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (auto it = env.constBegin(); it != env.constEnd(); ++it)
        e.insert(it.key(), it.value());
    // The local shell the script leaves open afterwards.
    e.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/true"));
    p.setProcessEnvironment(e);
    // The SSH client writes its own errors, such as "Permission denied", to standard error.
    // Merging the channels brings them into the one output that the tests search.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // No controlling terminal: the password can only come from the askpass helper.
    p.setChildProcessModifier([] { ::setsid(); });
    p.start(start.program, args);
    p.write(input);
    // Closes standard input once the pending bytes are written, so that a shell reading it meets
    // the end instead of waiting for more until the time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("<hung> ") + QString::fromUtf8(p.readAll())};
    }
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data and runs it once per row. init and
// cleanup surround every row, so no window, box or recorded start carries over to the next.
class SshLoginTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void start_command_data();
    void start_command();
    void refusals_data();
    void refusals();
    void no_display_opens_no_terminal();
    void command_and_environment_data();
    void command_and_environment();
    void script_files_data();
    void script_files();
    void row_button_and_context_menu_reach_the_login();
    void key_login_starts_in_the_target_path_data();
    void key_login_starts_in_the_target_path();
    void stored_password_reaches_ssh_through_askpass_data();
    void stored_password_reaches_ssh_through_askpass();

private:
    void start(const QByteArray& targets);

    // Members are destroyed in reverse order of declaration, so the window goes before the boxes
    // and the layer even without cleanup. Keep this order when adding members.
    std::unique_ptr<SshLayer> layer_;
    std::unique_ptr<ScriptedDialogs> boxes_;
    std::unique_ptr<Main> main_;
};

// The fixed client path makes the expected arguments independent of where, or whether, a client is
// installed. The recording tests never run it.
void SshLoginTest::init() {
    layer_ = std::make_unique<SshLayer>();
    layer_->ssh_client = QStringLiteral("/usr/bin/ssh");
    boxes_ = std::make_unique<ScriptedDialogs>();
}

// The window was created last and may still reach the boxes or the layer while it is torn down, so
// it has to go first.
void SshLoginTest::cleanup() {
    main_.reset();
    boxes_.reset();
    layer_.reset();
}

// The config has to be on disk before Main is constructed. Fields of the layer that a test changes
// are best set before this call or at the latest before login_to_ssh.
void SshLoginTest::start(const QByteArray& targets) {
    layer_->write_config(WindowFixture::general_section() + targets);
    main_ = std::make_unique<Main>();
}

// Each path is expected in two forms: as a shell word after cd, and in plain form inside the
// message. A single quote cannot be escaped within single quotes, so the word is closed, the quote
// is added in double quotes and the word is opened again: /it's becomes '/it'"'"'s'.
void SshLoginTest::start_command_data() {
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("quoted_path"); // as it stands after "if cd "
    QTest::addColumn<QString>("message_path");

    QTest::newRow("empty") << "" << "/" << "/";
    QTest::newRow("blanks only") << "   " << "/" << "/";
    QTest::newRow("relative gets a slash") << "share" << "/share" << "/share";
    QTest::newRow("blank inside") << "/my files" << "'/my files'" << "/my files";
    QTest::newRow("single quote") << "/it's" << "'/it'\"'\"'s'" << "/it's";
    // Holds the punctuation that may stand in a path without causing quotes. Widening or narrowing
    // that set in the quoting code shows up here.
    QTest::newRow("plain characters stay") << "/a_b/@%+=:,.-/9" << "/a_b/@%+=:,.-/9" << "/a_b/@%+=:,.-/9";
    QTest::newRow("shell syntax is quoted") << "/x;$(touch y)`z`" << "'/x;$(touch y)`z`'" << "/x;$(touch y)`z`";
    QTest::newRow("trimmed") << "  /srv  " << "/srv" << "/srv";
}

void SshLoginTest::start_command() {
    QFETCH(QString, configured);
    QFETCH(QString, quoted_path);
    QFETCH(QString, message_path);
    const QString message = "Velmora: Startverzeichnis nicht erreichbar: " + message_path;
    // The message contains blanks, so it is quoted in every row, even where the path alone is not.
    // The copy is needed because replace changes the string it is called on.
    const QString quoted_message = "'" + QString(message).replace("'", "'\"'\"'") + "'";
    // Both branches end in a login shell, so an unreachable folder costs only the start directory
    // and not the login. For "share" the command begins with "if cd /share; then", and the other
    // branch prints the message with /share to standard error first.
    QCOMPARE(Main::_ssh_start_command(configured),
             "if cd " + quoted_path + "; then exec \"${SHELL:-/bin/sh}\" -l; else printf '%s\\n' " +
                 quoted_message + " >&2; exec \"${SHELL:-/bin/sh}\" -l; fi");
}

void SshLoginTest::refusals_data() {
    QTest::addColumn<QByteArray>("targets");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ssh_client");  // "" : none found
    QTest::addColumn<QString>("script_host"); // "" : none found
    QTest::addColumn<QString>("terminal_error");
    QTest::addColumn<bool>("remove_data_dir");
    QTest::addColumn<QString>("warning"); // "" : silence

    // A complete target that passes the checks on its values, so the rows using it fail either
    // before those checks, at the name, or after them, at the script host or the terminal.
    const QByteArray web =
        target_section("web", {"type = sftp", "host = h", "user = u", "path = /"});
    QTest::newRow("missing target") << web << "nope" << "/usr/bin/ssh" << "/bin/sh" << "" << false << "";
    QTest::newRow("dropbox target")
        << target_section("box", {"type = dropbox", "remote_name = r"}) << "box"
        << "/usr/bin/ssh"
        << "/bin/sh"
        << "" << false << "";
    // The host is empty as well, yet the box names the client. This pins the order: the client is
    // looked up before the target's values are judged.
    QTest::newRow("no client comes before the target's values")
        << target_section("web", {"type = sftp", "host = ", "user = u"}) << "web"
        << ""
        << "/bin/sh"
        << "" << false << "no client [t]";
    // Covers two things at once: the type is recognised in capitals, since an unsuitable type
    // would stay silent, and a host made of blanks counts as empty.
    QTest::newRow("empty host") << target_section("web", {"type = SFTP", "host =  ", "user = u"})
                                << "web"
                                << "/usr/bin/ssh"
                                << "/bin/sh"
                                << "" << false << "incomplete [t]";
    QTest::newRow("no user key, although the table shows root")
        << target_section("web", {"type = sftp", "host = h"}) << "web"
        << "/usr/bin/ssh"
        << "/bin/sh"
        << "" << false << "incomplete [t]";
    // The destination argument is user@host, so a user that starts with "-" would make ssh read
    // the whole argument as an option, here one that runs a command. The text of this box is fixed
    // and carries no [t].
    QTest::newRow("user that ssh would take as an option")
        << target_section("web", {"host = h", "user = -oProxyCommand=touch /tmp/x"}) << "web"
        << "/usr/bin/ssh"
        << "/bin/sh"
        << "" << false << "Host oder Benutzername darf nicht mit \"-\" beginnen.";
    // The expected text has two marks because one catalogue text is put into another:
    // powershell_missing fills the {error} place of ssh_login_error_text.
    QTest::newRow("no script host") << web << "web" << "/usr/bin/ssh" << "" << "" << false
                                    << "ssh failed: no script host [t] [t]";
    QTest::newRow("terminal cannot start") << web << "web" << "/usr/bin/ssh" << "/bin/sh"
                                           << "No terminal program found." << false
                                           << "ssh failed: No terminal program found. [t]";
    // Only the start of the text is given here. The test appends the data folder, whose path is
    // known only at run time.
    QTest::newRow("askpass helper cannot be written")
        << target_section("web", {"host = h", "user = u", "pass = " + rclone_obscured("pw")})
        << "web"
        << "/usr/bin/ssh"
        << "/bin/sh"
        << "" << true << "ssh failed: Cannot write '";
}

void SshLoginTest::refusals() {
    QFETCH(QByteArray, targets);
    QFETCH(QString, name);
    QFETCH(QString, ssh_client);
    QFETCH(QString, script_host);
    QFETCH(QString, terminal_error);
    QFETCH(bool, remove_data_dir);
    QFETCH(QString, warning);
    // Even an empty string gives the optional a value, so the row's "none found" does not fall
    // back to the real lookup on this machine.
    layer_->ssh_client = ssh_client;
    layer_->script_host = script_host;
    layer_->terminal_error = terminal_error;
    start(targets);
    // Done after the window is up, so that the login is the step that meets the missing folder.
    if (remove_data_dir)
        QDir(program_values().app_data_dir).removeRecursively();

    main_->login_to_ssh(name);

    QVERIFY(layer_->starts.isEmpty());
    if (warning.isEmpty()) {
        QVERIFY(boxes_->calls.isEmpty());
        return;
    }
    QCOMPARE(boxes_->calls.size(), 1);
    QCOMPARE(boxes_->calls[0].kind, DialogKind::warning);
    QCOMPARE(boxes_->calls[0].parent, main_.get());
    QCOMPARE(boxes_->calls[0].title, QStringLiteral("ssh title [t]"));
    // Only the beginning is compared, up to and including the data folder, because the file name
    // and the reason follow it.
    if (remove_data_dir)
        QVERIFY2(boxes_->calls[0].text.startsWith(warning + program_values().app_data_dir),
                 qPrintable(boxes_->calls[0].text));
    else
        QCOMPARE(boxes_->calls[0].text, warning);
}

void SshLoginTest::no_display_opens_no_terminal() {
    QTemporaryDir bin;
    const QString record = bin.filePath("terminal.args");
    WindowFixture::write_file(bin.filePath("x-terminal-emulator"),
                              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
    QFile::setPermissions(bin.filePath("x-terminal-emulator"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray saved_path = qgetenv("PATH"), saved_display = qgetenv("DISPLAY"),
                     saved_wayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("PATH", (bin.path() + ":/bin:/usr/bin").toUtf8());
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    layer_->real_terminal = true;
    const QString obscured = rclone_obscured("pw-no-display");
    start(target_section("web", {"host = h", "user = u", "pass = " + obscured}));

    main_->login_to_ssh("web");
    // PATH is put back before the checks, because a failing QCOMPARE leaves the function at once
    // and later tests would otherwise run with the changed search path.
    qputenv("PATH", saved_path);
    qputenv("DISPLAY", saved_display);
    qputenv("WAYLAND_DISPLAY", saved_wayland);

    QCOMPARE(boxes_->calls.size(), 1);
    QCOMPARE(boxes_->calls[0].kind, DialogKind::warning);
    QCOMPARE(boxes_->calls[0].text,
             QStringLiteral("ssh failed: No display to open a terminal window on (neither DISPLAY "
                            "nor WAYLAND_DISPLAY is set). [t]"));
    // The box must show the password neither as stored nor in plain form, even though both belong
    // to the login that failed.
    QVERIFY(!boxes_->calls[0].text.contains(obscured));
    QVERIFY(!boxes_->calls[0].text.contains("pw-no-display"));
    // A terminal started all the same would record itself within this span.
    QTest::qWait(scaled_ms(200));
    QVERIFY(!QFile::exists(record));
}

void SshLoginTest::command_and_environment_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("password"); // plain; stored obscured when not empty
    QTest::addColumn<QStringList>("ssh_args");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("needs_display");
    QTest::addColumn<QString>("inherited_display"); // "" : unset
    QTest::addColumn<QString>("display");           // "" : not set for the child
    QTest::addColumn<bool>("hand_written");        // stored as it stands, not obscured

    const QStringList head{"/usr/bin/ssh", "-tt", "-p"};
    const QStringList accept{"-o", "StrictHostKeyChecking=accept-new"};
    QTest::newRow("key file, default port")
        << QStringList{"host = h.lan", "user = bob", "key_file = /k/id ed", "path = share"} << ""
        << head + QStringList{"22"} + accept + QStringList{"-i", "/k/id ed", "bob@h.lan"} << "share" << false << ""
        << "" << false;
    QTest::newRow("empty port, blank key file")
        << QStringList{"host =  h ", "user = bob ", "port =  ", "key_file =   "} << ""
        << head + QStringList{"22"} + accept + QStringList{"bob@h"} << "/" << false << "" << "" << false;
    QTest::newRow("port not a number is handed on")
        << QStringList{"host = h", "user = u", "port = ssh"} << "" << head + QStringList{"ssh"} + accept + QStringList{"u@h"}
        << "/" << false << "" << "" << false;
    QTest::newRow("short stored password")
        << QStringList{"host = h", "user = u", "port = 2222", "path = /srv/www"} << "abc"
        << head + QStringList{"2222"} + accept + QStringList{"u@h"} << "/srv/www" << false << "" << "" << false;
    QTest::newRow("long password with blanks and quotes")
        << QStringList{"host = h", "user = u"} << "a 'long' \"pass\" word of 40 characters!!"
        << head + QStringList{"22"} + accept + QStringList{"u@h"} << "/" << false << "" << "" << false;
    QTest::newRow("client that needs DISPLAY, none inherited")
        << QStringList{"host = h", "user = u"} << "pw" << head + QStringList{"22"} + accept + QStringList{"u@h"}
        << "/" << true << "" << "velmora" << false;
    QTest::newRow("client that needs DISPLAY, inherited stays")
        << QStringList{"host = h", "user = u"} << "pw" << head + QStringList{"22"} + accept + QStringList{"u@h"}
        << "/" << true << ":7" << "" << false;
    QTest::newRow("password written by hand in plain text")
        << QStringList{"host = h", "user = u"} << "plain secret" << head + QStringList{"22"} + accept + QStringList{"u@h"}
        << "/" << false << "" << "" << true;
    QTest::newRow("hand-written password too short to be obscured")
        << QStringList{"host = h", "user = u"} << "QUJD" << head + QStringList{"22"} + accept + QStringList{"u@h"}
        << "/" << false << "" << "" << true;
    // Base64url letters that rclone would not reveal, or not to text.
    for (const StoredPassCase& c : stored_pass_cases())
        if (!c.obscured)
            QTest::addRow("password %s", c.row)
                << QStringList{"host = h", "user = u"} << c.password
                << head + QStringList{"22"} + accept + QStringList{"u@h"} << "/" << false << ""
                << "" << true;
    QTest::newRow("no password: DISPLAY untouched")
        << QStringList{"host = h", "user = u"} << "" << head + QStringList{"22"} + accept + QStringList{"u@h"}
        << "/" << true << "" << "" << false;
}

void SshLoginTest::command_and_environment() {
    QFETCH(QStringList, keys);
    QFETCH(QString, password);
    QFETCH(QStringList, ssh_args);
    QFETCH(QString, path);
    QFETCH(bool, needs_display);
    QFETCH(QString, inherited_display);
    QFETCH(QString, display);
    QFETCH(bool, hand_written);
    const QByteArray saved_display = qgetenv("DISPLAY");
    // qgetenv returns empty bytes for both an unset and an empty variable, so this flag is needed
    // to restore the right one of the two.
    const bool had_display = qEnvironmentVariableIsSet("DISPLAY");
    if (inherited_display.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", inherited_display.toUtf8());
    layer_->needs_display = needs_display;
    QStringList lines = keys;
    // The text as it stands in the config: unchanged for a hand-written password, otherwise
    // obscured. It is kept so that the arguments can be searched for both forms.
    const QString stored = password.isEmpty() || hand_written ? password : rclone_obscured(password);
    if (!password.isEmpty()) {
        QVERIFY(!stored.isEmpty());
        lines << "pass = " + stored;
    }
    start(target_section("web", lines));

    main_->login_to_ssh("web");
    if (had_display)
        qputenv("DISPLAY", saved_display);
    else
        qunsetenv("DISPLAY");

    // The message may be evaluated even when the check holds, so it must not read the first box of
    // an empty list.
    QVERIFY2(boxes_->calls.isEmpty(), boxes_->calls.isEmpty() ? "" : qPrintable(boxes_->calls[0].text));
    QCOMPARE(layer_->starts.size(), 1);
    const TerminalStart& s = layer_->starts[0];
    const QString data = program_values().app_data_dir;
    QCOMPARE(s.program, platform::layer().ssh_script_host());
    QCOMPARE(s.args, QStringList{QDir(data).filePath("velmora_terminal.sh")} + ssh_args);
    QCOMPARE(s.env.value("TERM"), QStringLiteral("xterm-256color"));
    QCOMPARE(decoded_command(s.env), Main::_ssh_start_command(path));

    const QStringList askpass_keys{"VELMORA_ASKPASS_PASSWORD", "SSH_ASKPASS", "SSH_ASKPASS_REQUIRE"};
    if (password.isEmpty()) {
        for (const QString& key : askpass_keys)
            QVERIFY2(!s.env.contains(key), qPrintable(key));
    } else {
        QCOMPARE(s.env.value("VELMORA_ASKPASS_PASSWORD"), password);
        QCOMPARE(s.env.value("SSH_ASKPASS"), QDir(data).filePath("velmora_askpass.sh"));
        QCOMPARE(s.env.value("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        // Other users can often read a process's arguments in the process list, so neither form of
        // the password may appear there. It travels in the environment instead.
        for (const QString& arg : s.args) {
            QVERIFY(!arg.contains(password));
            QVERIFY(!arg.contains(stored));
        }
    }
    // value() gives an empty string for a missing key too. The second check makes sure that an
    // empty expectation means DISPLAY is absent, not set to nothing.
    QCOMPARE(s.env.value("DISPLAY"), display);
    QCOMPARE(s.env.contains("DISPLAY"), !display.isEmpty());
}

// A script is kept only if its lines, its mode of exactly 0700 and its owner all fit. Most rows
// break a single one of these, so a failure points to the condition concerned.
void SshLoginTest::script_files_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("before"); // "<none>": missing
    QTest::addColumn<int>("before_mode");
    QTest::addColumn<bool>("other_owner"); // the file belongs to another user
    QTest::addColumn<bool>("rewritten");

    const QByteArray askpass = "#!/bin/sh\nprintf '%s' \"$VELMORA_ASKPASS_PASSWORD\"\n";
    // Takes the lines from the layer instead of repeating them, so a change to the terminal script
    // needs no change here. The askpass text above is spelled out, which pins its content.
    const QByteArray terminal_lines = [] {
        QByteArray bytes;
        for (const QString& line : platform::layer().ssh_terminal_script().lines)
            bytes += line.toUtf8() + "\n";
        return bytes;
    }();
    QTest::newRow("askpass missing") << "velmora_askpass.sh" << QByteArray("<none>") << 0700 << false << true;
    QTest::newRow("askpass edited by hand") << "velmora_askpass.sh" << QByteArray("#!/bin/sh\necho hacked\n")
                                            << 0700 << false << true;
    QTest::newRow("askpass with one line missing")
        << "velmora_askpass.sh" << QByteArray("#!/bin/sh\n") << 0700 << false << true;
    // The comparison works on lines, not bytes: a different line ending, or a missing last one as
    // in the next row, is no reason to write the file again.
    QTest::newRow("askpass with CR LF counts as unchanged")
        << "velmora_askpass.sh" << QByteArray(askpass).replace("\n", "\r\n") << 0700 << false << false;
    QTest::newRow("askpass without final line end counts as unchanged")
        << "velmora_askpass.sh" << askpass.chopped(1) << 0700 << false << false;
    // Without its execute bit the SSH client cannot run it, and the login fails without a word.
    QTest::newRow("askpass not executable") << "velmora_askpass.sh" << askpass << 0644 << false << true;
    QTest::newRow("askpass others may change") << "velmora_askpass.sh" << askpass << 0777 << false << true;
    QTest::newRow("askpass readable by the group") << "velmora_askpass.sh" << askpass << 0740 << false << true;
    QTest::newRow("askpass of another user") << "velmora_askpass.sh" << askpass << 0700 << true << true;
    QTest::newRow("terminal script missing") << "velmora_terminal.sh" << QByteArray("<none>") << 0700 << false
                                             << true;
    QTest::newRow("terminal script edited") << "velmora_terminal.sh" << QByteArray("#!/bin/sh\nrm -rf ~\n")
                                            << 0700 << false << true;
    QTest::newRow("terminal script unchanged") << "velmora_terminal.sh" << terminal_lines << 0700 << false << false;
    QTest::newRow("terminal script open to others")
        << "velmora_terminal.sh" << terminal_lines << 0755 << false << true;
}

void SshLoginTest::script_files() {
    QFETCH(QString, file);
    QFETCH(QByteArray, before);
    QFETCH(int, before_mode);
    QFETCH(bool, other_owner);
    QFETCH(bool, rewritten);
    if (other_owner && ::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    // The stored password makes the login use the askpass helper besides the terminal script, so
    // one login serves the rows of both files.
    start(target_section("web", {"host = h", "user = u", "pass = " + rclone_obscured("pw")}));
    const QString path = QDir(program_values().app_data_dir).filePath(file);
    if (before != "<none>") {
        WindowFixture::write_file(path, before);
        // Sets the mode explicitly after writing, so the row does not depend on the mode that
        // creating the file gives it.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(before_mode)), 0);
        if (other_owner)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }

    main_->login_to_ssh("web");
    QCOMPARE(layer_->starts.size(), 1);

    const platform::ScriptFile expected = file == u"velmora_askpass.sh" ? platform::layer().ssh_askpass_script()
                                                                        : platform::layer().ssh_terminal_script();
    QByteArray expected_bytes;
    for (const QString& line : expected.lines)
        expected_bytes += line.toUtf8() + "\n";
    // A file that counts as unchanged must keep its very bytes. The CR LF row would fail here if
    // the login quietly normalised it.
    QCOMPARE(read_all(path), rewritten ? expected_bytes : before);
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link left in place of the script would not
    // pass through the mode of its target. The mask removes the file type and keeps the permission
    // and special bits.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, static_cast<mode_t>(0700));
    QCOMPARE(st.st_uid, ::geteuid());
}

void SshLoginTest::row_button_and_context_menu_reach_the_login() {
    start(target_section("web", {"host = h", "user = u"}) +
          target_section("box", {"type = dropbox", "remote_name = r"}));
    QWidget* cell = main_->table->cellWidget(0, ssh_column);
    QVERIFY(cell);
    auto* button = cell->findChild<QPushButton*>();
    QVERIFY(button);
    // The rows follow the order of the sections, so row 1 is the Dropbox target, which gets no
    // login button.
    QVERIFY(!main_->table->cellWidget(1, ssh_column));
    button->click();
    QCOMPARE(layer_->starts.size(), 1);
    QCOMPARE(layer_->starts[0].args.last(), QStringLiteral("u@h"));

    // The row menu's entry, picked once the menu is open.
    main_->show();
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
    // Set before the menu is opened, because show_target_context_menu returns only after the menu
    // closes. The timer fires in the menu's own event loop and makes the choice there.
    QTimer::singleShot(100, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Picks by position: the login has to stay the second action of the menu, otherwise Return
        // triggers a different entry.
        menu->setActiveAction(menu->actions().at(1));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QRect row0 = main_->table->visualItemRect(main_->table->item(0, name_column));
    main_->show_target_context_menu(row0.center());
    QCOMPARE(layer_->starts.size(), 2);
}

void SshLoginTest::key_login_starts_in_the_target_path_data() {
    QTest::addColumn<QString>("folder"); // below the served folder; "" : does not exist
    QTest::addColumn<bool>("reachable");
    QTest::newRow("plain folder") << "srv" << true;
    QTest::newRow("blank, quote and shell syntax") << "my dir/it's $(x)" << true;
    QTest::newRow("missing folder") << "not here" << false;
}

void SshLoginTest::key_login_starts_in_the_target_path() {
    QFETCH(QString, folder);
    QFETCH(bool, reachable);
    SshdFixture sshd;
    START_OR_SKIP(sshd);
    const QString path = sshd.served_dir() + "/" + folder;
    if (reachable)
        QVERIFY(QDir().mkpath(path));
    start(target_section("web", {"host = " + sshd.host(), "port = " + QString::number(sshd.port()),
                                 "user = " + sshd.user(), "key_file = " + sshd.key_file(),
                                 "path = " + path}));
    layer_->ssh_client.reset();

    main_->login_to_ssh("web");
    QCOMPARE(layer_->starts.size(), 1);
    const TerminalStart s = layer_->starts[0];
    QStringList args = s.args;
    // Keeps the user's own known_hosts out of the test.
    args.insert(2, "-o");
    args.insert(3, "UserKnownHostsFile=" + QDir(program_values().app_data_dir).filePath("known_hosts"));

    const ScriptRun run = run_as_terminal(s, args, s.env, "echo \"here:$(pwd):end\"\nexit\n");
    if (reachable) {
        QVERIFY2(run.output.contains("here:" + path + ":end"), qPrintable(run.output + sshd.log()));
    } else {
        QVERIFY2(run.output.contains("Velmora: Startverzeichnis nicht erreichbar: " + path), qPrintable(run.output));
        QVERIFY2(run.output.contains("here:"), qPrintable(run.output));
    }
}

void SshLoginTest::stored_password_reaches_ssh_through_askpass_data() {
    QTest::addColumn<QString>("server_password");
    QTest::addColumn<QString>("stored_password");
    QTest::newRow("short password") << "pw" << "pw";
    // The characters must arrive literally: $HOME is not expanded, and the backslash followed by n
    // does not turn into a line break. The askpass script ensures this by printing the quoted
    // variable through '%s'.
    QTest::newRow("blanks, quotes and dollar") << "a b 'c' \"$HOME\" \\n" << "a b 'c' \"$HOME\" \\n";
    QTest::newRow("wrong password is refused") << "right" << "wrong";
}

void SshLoginTest::stored_password_reaches_ssh_through_askpass() {
    QFETCH(QString, server_password);
    QFETCH(QString, stored_password);
    SftpPasswordServer server(QStringLiteral("u"), server_password);
    START_OR_SKIP(server);
    const QByteArray content = "checked through askpass\n";
    WindowFixture::write_file(server.served_dir() + "/f.txt", content);
    start(target_section("web",
                         {"host = " + server.host(), "port = " + QString::number(server.port()),
                          "user = u", "pass = " + rclone_obscured(stored_password)}));
    layer_->ssh_client.reset();

    main_->login_to_ssh("web");
    QCOMPARE(layer_->starts.size(), 1);
    const TerminalStart s = layer_->starts[0];
    // This server has no shell and no terminal: one of its commands instead of the login shell.
    QStringList args = s.args;
    args.removeAll("-tt");
    args.insert(2, "-o");
    args.insert(3, "UserKnownHostsFile=" + QDir(program_values().app_data_dir).filePath("known_hosts"));
    platform::EnvAdditions env = s.env;
    env.insert("VELMORA_REMOTE_COMMAND_B64", QByteArray("md5sum /f.txt").toBase64());

    const ScriptRun run = run_as_terminal(s, args, env, {});
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    if (server_password == stored_password)
        QVERIFY2(run.output.contains(md5), qPrintable(run.output + server.log()));
    else
        QVERIFY2(!run.output.contains(md5) && run.output.contains("Permission denied"), qPrintable(run.output));
}

// Creates the application object that the window, the menu and the key events need, then runs the
// slots. The moc include that follows is required because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(SshLoginTest)
#include "test_ssh_login.moc"
