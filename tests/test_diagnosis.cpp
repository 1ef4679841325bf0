// Connection diagnosis: what rclone is given (a recording fake), how each outcome is shown,
// and real runs against the private sshd and the password SFTP server.

#include "core/program_values.h"
#include "support/config_text.h"
#include "support/fake_rclone.h"
#include "support/scripted_dialogs.h"
#include "support/sshd_fixture.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"

#include <QAction>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <memory>

using OptionalText = std::optional<QString>;
// Registered so that the data tables can carry a column in which no answer at all differs from an
// empty one; the rows stream std::optional<QString>, which is the same type as the alias.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(FakeRclone::Behaviour)
Q_DECLARE_METATYPE(DialogKind)

namespace {

// The templates are short and made up, so the expected texts below can be worked out by hand: exit
// status 3 with output "boom" fills diagnose_result_text as "3|boom", whatever the real wording
// is.
QMap<QString, QJsonObject> catalogues() {
    return WindowFixture::catalogues_with({
        {"generic_error_title", "error [t]"},
        {"diagnose_dialog_title", "diag {name} [t]"},
        {"diagnose_result_text", "{returncode}|{output}"},
        {"diagnose_error_title", "diag failed {name} [t]"},
        {"diagnose_password_dialog_title", "pw title [t]"},
        {"password_dialog_label", "pw for {user}@{host}"},
        {"obscure_password_error_text", "obscure: {error}"},
    });
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so a row starts with a new fixture, new
// scripted dialogs and no window. A test sets up its FakeRclone or server, calls start(), queues
// prompt answers, triggers the diagnosis, and then reads back the recorded calls and boxes.
class DiagnosisTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void what_rclone_is_given_data();
    void what_rclone_is_given();
    void outcomes_data();
    void outcomes();
    void nothing_happens_data();
    void nothing_happens();
    void real_runs_data();
    void real_runs();
    void remote_names_data();
    void remote_names();

private:
    void start(const QString& rclone, const QByteArray& general_extra, const QByteArray& targets);

    // Declared in the order of creation, so that implicit destruction also takes the window down
    // first and the fixture last.
    std::unique_ptr<WindowFixture> fixture_;
    std::unique_ptr<ScriptedDialogs> boxes_;
    std::unique_ptr<Main> main_;
};

// The window is not built here, because each row first has to write its own configuration; start()
// does both.
void DiagnosisTest::init() {
    fixture_ = std::make_unique<WindowFixture>(catalogues());
    boxes_ = std::make_unique<ScriptedDialogs>();
}

// Reverse order of creation: the window goes while the scripted dialogs and the fixture still
// exist. This also runs after a failed check, since a failing QCOMPARE merely returns from the
// test function.
void DiagnosisTest::cleanup() {
    main_.reset();
    boxes_.reset();
    fixture_.reset();
}

// Writes the general section followed by the targets, builds the window and selects the first
// target, the one the diagnosis will act on.
void DiagnosisTest::start(const QString& rclone, const QByteArray& general_extra, const QByteArray& targets) {
    QByteArray general = WindowFixture::general_section(rclone);
    // The extra lines go in ahead of the last two bytes, so the section text still ends as it did
    // before. Each non-empty extra must therefore bring its own \r\n.
    general.insert(general.size() - 2, general_extra);
    fixture_->write_config(general + targets);
    // Main receives no arguments, so the configuration has to be written before it is constructed.
    main_ = std::make_unique<Main>();
    main_->table->selectRow(0);
}

void DiagnosisTest::what_rclone_is_given_data() {
    QTest::addColumn<QByteArray>("general_extra");
    QTest::addColumn<QStringList>("target");
    QTest::addColumn<OptionalText>("typed"); // answer to the prompt; nothing: no prompt expected
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env_pass"); // "": none

    // Blanks around a value go, blanks inside it stay: " /k/id ed " is passed as "/k/id ed". The
    // port is read as decimal, so 0022 becomes 22 and not octal 18, and the type matches in upper
    // case too.
    QTest::newRow("key file, port written in decimal, known_hosts")
        << QByteArray("known_hosts =  /kh/known hosts \r\n")
        << QStringList{"type = SFTP", "host = h.lan", "user = bob", "port =  0022 ", "key_file =  /k/id ed "}
        << std::optional<QString>() << ""
        << QStringList{"lsjson", "--sftp-known-hosts-file", "/kh/known hosts",
                       ":sftp,host=\"h.lan\",user=\"bob\",port=22,key_file=\"/k/id ed\":/", "-vv"}
        << "";
    // A stored password needs neither a prompt nor an obscure run; apart from the trimmed blanks
    // it reaches the environment unchanged, and it does not appear in the arguments.
    QTest::newRow("stored password in the environment as stored")
        << QByteArray() << QStringList{"host = h", "user = u", "pass =  _pd_kcdyjdpGasyRwgSLhOeGizQMEA "} << std::optional<QString>()
        << "" << QStringList{"lsjson", ":sftp,host=\"h\",user=\"u\",port=22:/", "-vv"} << "_pd_kcdyjdpGasyRwgSLhOeGizQMEA";
    // The default user must show up in both places, the prompt's label and the remote. OBSCURED is
    // what the fake prints, so finding it in the environment proves that the output of the obscure
    // run was used.
    QTest::newRow("typed password is obscured, user defaults to root")
        << QByteArray() << QStringList{"host = h"} << std::optional<QString>(" typed pw ") << "pw for root@h"
        << QStringList{"lsjson", ":sftp,host=\"h\",user=\"root\",port=22:/", "-vv"} << "OBSCURED";
    // How a typed password looks must not decide how it is treated: letters and digits alone still
    // go through obscure.
    QTest::newRow("typed password that looks obscured is still obscured")
        << QByteArray() << QStringList{"host = h", "user = u"}
        << std::optional<QString>("abcdefghijklmnopqrstuvwxyz0123456789") << "pw for u@h"
        << QStringList{"lsjson", ":sftp,host=\"h\",user=\"u\",port=22:/", "-vv"} << "OBSCURED";
    // Blanks count as an answer, so the listing still runs, but without an obscure run and without
    // the variable. An entirely empty answer stops everything instead, see nothing_happens_data().
    QTest::newRow("typed blanks are dropped")
        << QByteArray() << QStringList{"host = h", "user = u"} << std::optional<QString>("   ") << "pw for u@h"
        << QStringList{"lsjson", ":sftp,host=\"h\",user=\"u\",port=22:/", "-vv"} << "";
    // Quoting keeps commas and equals signs inside the value, and a quote within it is doubled:
    // a"b is written as "a""b". Without this, the host here would add a key_file parameter of its
    // own.
    QTest::newRow("host and user cannot add parameters")
        << QByteArray() << QStringList{"host = h,key_file=/etc/x", "user = a\"b", "key_file = /k"}
        << std::optional<QString>() << ""
        << QStringList{"lsjson", ":sftp,host=\"h,key_file=/etc/x\",user=\"a\"\"b\",port=22,key_file=\"/k\":/", "-vv"}
        << "";
    // The known_hosts setting is present but must not produce the SFTP option for this type; the
    // trimmed name "work" becomes "work:/".
    QTest::newRow("dropbox") << QByteArray("known_hosts = /kh\r\n")
                             << QStringList{"type = dropbox", "remote_name =  work "} << std::optional<QString>()
                             << "" << QStringList{"lsjson", "work:/", "-vv"} << "";
}

void DiagnosisTest::what_rclone_is_given() {
    QFETCH(QByteArray, general_extra);
    QFETCH(QStringList, target);
    QFETCH(OptionalText, typed);
    QFETCH(QString, label);
    QFETCH(QStringList, args);
    QFETCH(QString, env_pass);
    FakeRclone fake(FakeRclone::Behaviour().print("OBSCURED\n"));
    start(fake.path(), general_extra, target_section("web", target));
    if (typed)
        boxes_->prompt_answers << typed;

    main_->diagnose_selected();

    const QList<DialogCall> prompts = boxes_->of_kind(DialogKind::text_prompt);
    QCOMPARE(prompts.size(), typed ? 1 : 0);
    if (typed) {
        QCOMPARE(prompts[0].title, QStringLiteral("pw title [t]"));
        QCOMPARE(prompts[0].text, label);
        QCOMPARE(prompts[0].echo, QLineEdit::Password);
    }
    QList<FakeRclone::Call> calls = fake.calls();
    const bool obscures = typed && !typed->trimmed().isEmpty();
    QCOMPARE(calls.size(), obscures ? 2 : 1);
    if (obscures) {
        QCOMPARE(calls[0].args, QStringList({"obscure", "-"}));
        QCOMPARE(calls[0].stdin_data, typed->trimmed().toUtf8() + "\n");
    }
    const FakeRclone::Call& run = calls.last();
    QCOMPARE(run.args, args);
    QCOMPARE(run.env.value("RCLONE_SFTP_PASS"), env_pass);
    QCOMPARE(run.env.contains("RCLONE_SFTP_PASS"), !env_pass.isEmpty());
    const QList<DialogCall> results = boxes_->of_kind(DialogKind::long_information);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].title, QStringLiteral("diag web [t]"));
}

void DiagnosisTest::outcomes_data() {
    QTest::addColumn<QStringList>("target");
    QTest::addColumn<QByteArray>("general_extra");
    QTest::addColumn<bool>("fake_missing");
    QTest::addColumn<FakeRclone::Behaviour>("behaviour");
    QTest::addColumn<int>("runs");
    QTest::addColumn<DialogKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // a trailing "*" matches any rest

    const QStringList key{"host = h", "user = u", "key_file = /k"};
    QTest::newRow("non-zero exit is a result, standard error shown")
        << key << QByteArray() << false << FakeRclone::Behaviour().exit_with(3).print("[]").print_err("\n boom \n")
        << 1 << DialogKind::long_information << "diag web [t]" << "3|boom";
    QTest::newRow("empty standard error: the listing")
        << key << QByteArray() << false << FakeRclone::Behaviour().print("[{\"Path\":\"a\"}]\n") << 1
        << DialogKind::long_information << "diag web [t]" << "0|[{\"Path\":\"a\"}]";
    QTest::newRow("long output cut to 4000 characters")
        << key << QByteArray() << false << FakeRclone::Behaviour().print_err(QByteArray(3999, 'x') + "yz") << 1
        << DialogKind::long_information << "diag web [t]" << "0|" + QString(3999, 'x') + "y";
    QTest::newRow("the cut keeps a surrogate pair whole")
        << key << QByteArray() << false
        << FakeRclone::Behaviour().print_err(QByteArray(3999, 'x') + "\xF0\x9F\x98\x80z") << 1
        << DialogKind::long_information << "diag web [t]" << "0|" + QString(3999, 'x');
    QTest::newRow("no output at all") << key << QByteArray() << false << FakeRclone::Behaviour().exit_with(1) << 1
                                      << DialogKind::long_information << "diag web [t]" << "1|";
    QTest::newRow("time-out ends rclone") << key << QByteArray() << false << FakeRclone::Behaviour().hanging() << 1
                                          << DialogKind::critical << "diag failed web [t]"
                                          << "rclone did not finish within 0.5 s and was stopped.";
    QTest::newRow("rclone cannot be started") << key << QByteArray() << true << FakeRclone::Behaviour() << 0
                                              << DialogKind::critical << "diag failed web [t]"
                                              << "rclone could not be started: *";
    QTest::newRow("obscuring fails: no listing")
        << QStringList{"host = h", "user = u"} << QByteArray() << false
        << FakeRclone::Behaviour().exit_with(1) << 1 << DialogKind::critical << "error [t]"
        << "obscure: rclone obscure failed: rclone ended with exit status 1";
    QTest::newRow("host_key cannot be checked by rclone")
        << key << QByteArray("host_key = ssh-ed25519 AAAA\r\n") << false << FakeRclone::Behaviour() << 0
        << DialogKind::critical << "error [t]" << "The setting host_key in section general is not supported*";
    QTest::newRow("port not a whole number") << QStringList{"host = h", "user = u", "key_file = /k", "port = 22x"}
                                             << QByteArray() << false << FakeRclone::Behaviour() << 0
                                             << DialogKind::critical << "error [t]"
                                             << "The port of the target is not a whole number: 22x";
    QTest::newRow("dropbox without remote name")
        << QStringList{"type = dropbox", "remote_name =  "} << QByteArray() << false << FakeRclone::Behaviour() << 0
        << DialogKind::critical << "error [t]" << "Dropbox remote name is not configured.";
    QTest::newRow("another type, as written lower-cased")
        << QStringList{"type = FTP", "host = h"} << QByteArray() << false << FakeRclone::Behaviour() << 0
        << DialogKind::critical << "error [t]" << "Unsupported type for diagnose: ";
    QTest::newRow("empty type") << QStringList{"type = ", "host = h"} << QByteArray() << false
                                << FakeRclone::Behaviour() << 0 << DialogKind::critical << "error [t]"
                                << "Unsupported type for diagnose: ";
}

void DiagnosisTest::outcomes() {
    QFETCH(QStringList, target);
    QFETCH(QByteArray, general_extra);
    QFETCH(bool, fake_missing);
    QFETCH(FakeRclone::Behaviour, behaviour);
    QFETCH(int, runs);
    QFETCH(DialogKind, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    FakeRclone fake(behaviour);
    start(fake.path(), general_extra, target_section("web", target));
    if (fake_missing)
        main_->rclone = QStringLiteral("/nowhere/rclone");
    main_->tool_timings.diagnose_timeout_ms = 500;
    boxes_->prompt_answers << QStringLiteral("typed");

    main_->diagnose_selected();

    QCOMPARE(fake.calls().size(), runs);
    QCOMPARE(boxes_->of_kind(DialogKind::long_information).size() + boxes_->of_kind(DialogKind::critical).size(), 1);
    const DialogCall box = boxes_->of_kind(kind).value(0);
    QCOMPARE(box.kind, kind);
    QCOMPARE(box.parent, main_.get());
    QCOMPARE(box.title, title);
    if (text.endsWith(u'*'))
        QVERIFY2(box.text.startsWith(text.chopped(1)), qPrintable(box.text));
    else if (text.endsWith(u' '))
        QCOMPARE(box.text, text + target[0].mid(7).toLower());
    else
        QCOMPARE(box.text, text);
    QVERIFY(!box.text.contains("typed"));
}

void DiagnosisTest::nothing_happens_data() {
    QTest::addColumn<QByteArray>("targets");
    QTest::addColumn<bool>("select");
    QTest::addColumn<OptionalText>("typed");
    // The key file rules out a prompt, so the missing selection is the one thing that can stop
    // this run.
    QTest::newRow("no selection") << target_section("web", {"host = h", "key_file = /k"}) << false
                                  << std::optional<QString>();
    QTest::newRow("prompt cancelled")
        << target_section("web", {"host = h"}) << true << std::optional<QString>();
    QTest::newRow("prompt confirmed empty")
        << target_section("web", {"host = h"}) << true << std::optional<QString>("");
}

void DiagnosisTest::nothing_happens() {
    QFETCH(QByteArray, targets);
    QFETCH(bool, select);
    QFETCH(OptionalText, typed);
    FakeRclone fake;
    start(fake.path(), {}, targets);
    if (!select)
        main_->table->clearSelection();
    // Here an empty optional is queued as well and stands for a cancelled prompt; in
    // what_rclone_is_given() it means that no prompt is expected.
    boxes_->prompt_answers << typed;
    // Goes through the action instead of calling diagnose_selected(), so the connection between
    // the two is covered too.
    main_->action_diag->trigger();
    QCOMPARE(fake.calls().size(), 0);
    // The prompt itself is allowed; any other box is not.
    QCOMPARE(boxes_->calls.size() - boxes_->of_kind(DialogKind::text_prompt).size(), 0);
}

void DiagnosisTest::real_runs_data() {
    QTest::addColumn<QString>("server"); // "key" or "password"
    QTest::addColumn<QString>("how");    // key: "known" / "unknown host"; password: "stored" / "typed" / "wrong"
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("obscured"); // a stored one as rclone obscures it
    const QString typed = QStringLiteral("pa ss,w:rd");
    QTest::newRow("key login, host in known_hosts") << "key"
                                                    << "known" << true << typed << false;
    QTest::newRow("key login, host not in known_hosts")
        << "key"
        << "unknown host" << false << typed << false;
    for (const StoredPassCase& c : stored_pass_cases())
        QTest::addRow("stored password %s", c.row) << "password"
                                                   << "stored" << true << c.password << c.obscured;
    QTest::newRow("typed password") << "password"
                                    << "typed" << true << typed << false;
    QTest::newRow("wrong typed password") << "password"
                                          << "wrong" << false << typed << false;
}

void DiagnosisTest::real_runs() {
    QFETCH(QString, server);
    QFETCH(QString, how);
    QFETCH(bool, succeeds);
    QFETCH(QString, password);
    QFETCH(bool, obscured);
    const QString stored = how == u"stored" ? stored_pass({"", password, obscured}) : QString();
    SshdFixture sshd;
    SftpPasswordServer sftp(QStringLiteral("u"), password);
    QString why;
    if (server == u"key" ? !sshd.start(&why) : !sftp.start(&why))
        QSKIP(qPrintable(why));

    if (server == u"key") {
        QTemporaryDir empty;
        const QString known = how == u"known" ? sshd.known_hosts_file() : empty.filePath("known_hosts");
        if (how != u"known")
            WindowFixture::write_file(known, "");
        start("/usr/bin/rclone", "known_hosts = " + known.toUtf8() + "\r\n",
              target_section("web",
                             {"host = " + sshd.host(), "port = " + QString::number(sshd.port()),
                              "user = " + sshd.user(), "key_file = " + sshd.key_file()}));
        main_->diagnose_selected();
    } else {
        QStringList lines{"host = " + sftp.host(), "port = " + QString::number(sftp.port()), "user = u"};
        if (how == u"stored")
            lines << "pass = " + stored;
        WindowFixture::write_file(sftp.served_dir() + "/seen.txt", "x");
        start("/usr/bin/rclone", {}, target_section("web", lines));
        boxes_->prompt_answers << (how == u"wrong" ? QStringLiteral("nope") : password);
        main_->diagnose_selected();
    }

    const QList<DialogCall> results = boxes_->of_kind(DialogKind::long_information);
    QCOMPARE(results.size(), 1);
    const QString& text = results[0].text;
    QVERIFY2(text.startsWith(succeeds ? "0|" : "") && (succeeds || !text.startsWith("0|")), qPrintable(text));
    QVERIFY(!text.contains(password));
    // rclone -vv logs the obscured form, which reveals: no form of the password is shown,
    // whether stored or obscured afresh for a typed one.
    if (how == u"stored")
        QVERIFY(!text.contains(stored));
    static const QRegularExpression pass_value(QStringLiteral("pass[A-Za-z_-]*\\s*[=:]\\s*\"(?!\\*\\*\\*\")"),
                                               QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!pass_value.match(text).hasMatch(), qPrintable(text));
    if (server == u"password") {
        QVERIFY2(text.contains(QStringLiteral("sftp_pass=\"***\"")), qPrintable(text));
        // The rest is rclone's own log, untouched.
        QVERIFY2(text.contains(QStringLiteral("from environment variable RCLONE_SFTP_PASS")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(",user=\\\"u\\\",port=") + QString::number(sftp.port())),
                 qPrintable(text));
    }
}

void DiagnosisTest::remote_names_data() {
    QTest::addColumn<QString>("remote_name");
    QTest::addColumn<QString>("remote"); // what rclone lists; "": refused
    // An empty handed_on marks a refused name and must stay empty; adding ":/" to it would make
    // the row expect a run.
    for (const RemoteNameCase& c : remote_name_cases())
        QTest::newRow(c.row) << c.written << (c.handed_on.isEmpty() ? QString() : c.handed_on + ":/");
}

// The same rule as for a mount: nothing runs for a name rclone would read as something else.
void DiagnosisTest::remote_names() {
    QFETCH(QString, remote_name);
    QFETCH(QString, remote);
    FakeRclone fake(FakeRclone::Behaviour().print("[]\n"));
    start(fake.path(), {}, target_section("web", {"type = dropbox", "remote_name = " + remote_name}));
    main_->diagnose_selected();
    if (remote.isEmpty()) {
        QCOMPARE(fake.calls().size(), 0);
        const QList<DialogCall> errors = boxes_->of_kind(DialogKind::critical);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].title, QStringLiteral("error [t]"));
        QVERIFY2(errors[0].text.contains(QStringLiteral("remote_name")), qPrintable(errors[0].text));
        // Counts boxes of every kind, so a refusal brings neither a prompt nor a result besides
        // the error.
        QCOMPARE(boxes_->calls.size(), 1);
    } else {
        QCOMPARE(fake.calls().size(), 1);
        QCOMPARE(fake.calls()[0].args, QStringList({"lsjson", remote, "-vv"}));
    }
}

QTEST_MAIN(DiagnosisTest)
#include "test_diagnosis.moc"
