// The target editor: letter choices, presets, checks, passwords, key picker, rclone config.

#include "core/program_values.h"
#include "core/translator.h"
#include "support/editor_script.h"
#include "support/fake_rclone.h"
#include "support/scripted_dialogs.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_dialog.h"
#include "window/main_window.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// Sets one bit per letter, counted from A, so "CXD" gives bits 2, 23 and 3. Only bare capitals may
// go in: a colon would make the shift negative and a small letter would push it to 32 or more,
// both undefined for a 32-bit value. Empty text gives 0, and a repeated letter sets its bit again.
quint32 mask_of(const QString& letters) {
    quint32 m = 0;
    for (const QChar c : letters)
        m |= quint32(1) << (c.unicode() - u'A');
    return m;
}

// Joins what an entry shows with the data behind it, such as "Auto=AUTO" or "Y:=Y:", so a single
// comparison checks text, data and order together.
QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i) + u'=' + combo->itemData(i).toString();
    return items;
}

// Keeps a key without a value apart from a key with an empty one: the first becomes "host", the
// second "host=". The expected lists rely on this to tell a field that does not apply from one
// left blank.
QStringList record_lines(const EditorRecord& record) {
    QStringList lines;
    for (const auto& [key, value] : record)
        lines << (value ? key + u'=' + *value : key);
    return lines;
}

// The port, user and path differ from what a blank form shows (22, root and /), so a test can see
// whether the preset really reached the fields.
TargetRecord sftp_preset(const QString& pass = QString()) {
    TargetRecord r;
    r.name = "web";
    r.letter = "X:";
    r.type = "sftp";
    r.host = "h1";
    r.port = "2222";
    r.user = "u1";
    r.path = "/srv";
    r.key_file = "";
    r.pass = pass;
    return r;
}

// The "--" ends the options, so an obscured value that starts with a dash is still read as the
// argument. If rclone cannot run, the result is empty text and the caller's comparison fails.
QString reveal(const QString& obscured) {
    QProcess p;
    p.start("/usr/bin/rclone", {"reveal", "--", obscured});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Passes the password through standard input, which is what the "-" argument asks for. The result
// differs from run to run, because rclone mixes random bytes into it.
QString obscure_with_real_rclone(const QString& plain) {
    QProcess p;
    p.start("/usr/bin/rclone", {"obscure", "-"});
    p.write(plain.toUtf8());
    // Signals the end of the input; without it rclone would go on waiting for more and the wait
    // below would run into its limit.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// Every test, and every data row, gets its own fixture, scripted message boxes and main window
// from init(), and cleanup() takes them down again. The usual path is to build a dialog on main_,
// fill its fields, accept it, then look at dialog.data for the record and at boxes_->calls for the
// messages shown. Tests are free to change main_->rclone, PATH and HOME, since none of that
// outlives the row.
class TargetDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void letter_choices_data();
    void letter_choices();
    void presets_data();
    void presets();
    void checks_data();
    void checks();
    void refused_then_corrected();
    void cancel_and_escape_reject();
    void pages_keep_what_was_typed();

    void new_password_obscured_by_real_rclone_data();
    void new_password_obscured_by_real_rclone();
    void stored_password_kept_unless_changed_data();
    void stored_password_kept_unless_changed();
    void password_never_on_a_command_line();
    void obscure_failure_shown_without_password();
    void rclone_searched_only_for_a_new_password();

    void key_picker_data();
    void key_picker();
    void rclone_config_in_a_terminal_data();
    void rclone_config_in_a_terminal();

private:
    // The order of these three matters: members are destroyed from last to first, so the window
    // goes before the boxes and the fixture it was created under, just as in cleanup().
    std::unique_ptr<EditorFixture> fixture_;
    std::unique_ptr<ScriptedDialogs> boxes_;
    std::unique_ptr<Main> main_;
    // Taken at the start of init() and put back by cleanup(), so a test may overwrite PATH or HOME
    // without restoring them itself.
    QByteArray saved_path_, saved_home_, saved_data_home_;
    // Unlike the members above, this folder lasts for the whole run and is shared by all tests. It
    // holds the data folder named in init() and serves as the parent of a path that is never
    // created.
    QTemporaryDir scratch_;
};

// Qt Test calls this before each row. The variables are saved before the first change, and the
// data folder, configuration and scripted boxes are in place before Main is constructed, so the
// window starts up with them.
void TargetDialogTest::init() {
    saved_path_ = qgetenv("PATH");
    saved_home_ = qgetenv("HOME");
    saved_data_home_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", scratch_.filePath("data").toUtf8());
    fixture_ = std::make_unique<EditorFixture>();
    fixture_->write_config(WindowFixture::general_section("/usr/bin/rclone"));
    boxes_ = std::make_unique<ScriptedDialogs>();
    main_ = std::make_unique<Main>();
    // Confirms that the window took the path from the configuration just written. The terminal
    // test later expects exactly this path among the recorded arguments.
    QCOMPARE(main_->rclone, QString("/usr/bin/rclone"));
}

// Qt Test also calls this after a failed row, so a test that returns early still leaves a restored
// environment to the next one. The window is dropped first because it was made last, on top of the
// other two.
void TargetDialogTest::cleanup() {
    main_.reset();
    boxes_.reset();
    fixture_.reset();
    qputenv("PATH", saved_path_);
    qputenv("HOME", saved_home_);
    qputenv("XDG_DATA_HOME", saved_data_home_);
}

void TargetDialogTest::letter_choices_data() {
    QTest::addColumn<QString>("used");
    QTest::addColumn<std::optional<QString>>("preset_letter"); // nothing: no preset
    QTest::addColumn<QString>("offered");                      // letters after "Auto"
    QTest::addColumn<QString>("selected");

    // The 23 letters from Z down to D. A, B and C are missing because the editor does not offer
    // them even when they are free.
    const QString all = "ZYXWVUTSRQPONMLKJIHGFED";
    QTest::newRow("adding: every free letter, Z: down to D:") << "ABC" << std::optional<QString>() << all << "AUTO";
    QTest::newRow("letters in use are not offered") << "CXD" << std::optional<QString>() << "ZYWVUTSRQPONMLKJIHGFE"
                                                    << "AUTO";
    QTest::newRow("every letter in use: Auto alone") << "DEFGHIJKLMNOPQRSTUVWXYZ" << std::optional<QString>()
                                                     << "" << "AUTO";
    QTest::newRow("free fixed letter selected") << "" << std::optional<QString>("Y:") << all << "Y:";
    QTest::newRow("lower case without colon") << "" << std::optional<QString>("y") << all << "Y:";
    QTest::newRow("trailing backslash") << "" << std::optional<QString>("y:\\") << all << "Y:";
    QTest::newRow("auto in any case") << "" << std::optional<QString>("auto") << all << "AUTO";
    // A preset whose own letter is marked as used does not get it back: Y is missing from the
    // list, and the selection falls back to AUTO.
    QTest::newRow("own letter in use: Auto") << "Y" << std::optional<QString>("Y:") << "ZXWVUTSRQPONMLKJIHGFED"
                                             << "AUTO";
    // C: is free here but is not among the choices, so a stored C: opens as AUTO instead of being
    // added to the list.
    QTest::newRow("letter never offered") << "" << std::optional<QString>("C:") << all << "AUTO";
    QTest::newRow("no letter") << "" << std::optional<QString>("") << all << "AUTO";
}

void TargetDialogTest::letter_choices() {
    QFETCH(QString, used);
    QFETCH(std::optional<QString>, preset_letter);
    QFETCH(QString, offered);
    QFETCH(QString, selected);
    // Has to be set before the dialog is constructed, because the list is already filled when the
    // constructor returns.
    fixture_->used_mask = mask_of(used);
    // No preset and a preset with an empty letter are separate cases, which is why the column is
    // optional: the first adds a target, the second edits one that has no letter.
    std::optional<TargetRecord> preset;
    if (preset_letter) {
        preset = sftp_preset();
        preset->letter = *preset_letter;
    }
    TargetDialog dialog(main_.get(), preset);
    QStringList expected{"Auto=AUTO"};
    // Each letter stands for one entry whose text and data are the same, so "ZY" adds "Z:=Z:" and
    // "Y:=Y:" after the Auto entry, in that order.
    for (const QChar c : offered)
        expected << QString(c) + ":=" + QString(c) + ':';
    QCOMPARE(combo_items(dialog.ed_letter), expected);
    QCOMPARE(dialog.ed_letter->currentData().toString(), selected);
    QVERIFY(!dialog.ed_letter->isEditable());
}

void TargetDialogTest::presets_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("sftp_fields"); // host, port, user, path, key, pass
    QTest::addColumn<QStringList>("dropbox_fields");

    // What the fields hold when no preset fills them. The rows below also use these lists for the
    // page that does not belong to the preset's type.
    const QStringList initial_sftp{"", "22", "root", "/", "", ""};
    const QStringList initial_dropbox{"", "/"};
    // The null type means no preset at all. The test asks isNull(), so an empty but non-null
    // string here would create a preset with an empty type instead.
    QTest::newRow("no preset") << QString() << 0 << initial_sftp << initial_dropbox;
    QTest::newRow("sftp") << "sftp" << 0 << QStringList{"h1", "2222", "u1", "/srv", "/k", "STORED"}
                          << initial_dropbox;
    // The type is matched in any case, and only its own page is filled: the preset also carries
    // host h1 and port 2222, yet the sftp fields keep their initial values. The shared path /srv
    // lands in the dropbox field alone.
    QTest::newRow("Dropbox in capitals") << "DROPBOX" << 1 << initial_sftp << QStringList{"drop", "/srv"};
    QTest::newRow("unknown type opens sftp") << "ftp" << 0
                                             << QStringList{"h1", "2222", "u1", "/srv", "/k", "STORED"}
                                             << initial_dropbox;
}

void TargetDialogTest::presets() {
    QFETCH(QString, type);
    QFETCH(int, page);
    QFETCH(QStringList, sftp_fields);
    QFETCH(QStringList, dropbox_fields);
    std::optional<TargetRecord> preset;
    if (!type.isNull()) {
        preset = sftp_preset("STORED");
        preset->type = type;
        preset->key_file = "/k";
        preset->remote_name = "drop";
    }
    TargetDialog dialog(main_.get(), preset);
    QCOMPARE(dialog.windowTitle(), QString("target_dialog_title [en]"));
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.minimumWidth(), 500);
    QCOMPARE(dialog.stacked_widget->currentIndex(), page);
    QCOMPARE(dialog.type_button_group->checkedId(), page);
    QCOMPARE(dialog.ed_name->text(), preset ? QString("web") : QString());
    QCOMPARE((QStringList{dialog.ed_host->text(), dialog.ed_port->text(), dialog.ed_user->text(),
                          dialog.ed_path->text(), dialog.ed_key->text(), dialog.ed_pass->text()}),
             sftp_fields);
    QCOMPARE((QStringList{dialog.ed_remote_name->text(), dialog.ed_dropbox_path->text()}), dropbox_fields);
    QCOMPARE(dialog.ed_pass->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.btn_key->text(), QString(QChar(0x2026)));
    // The record stays empty until the dialog is accepted, even when a preset has filled the
    // fields.
    QVERIFY(dialog.data.isEmpty());
}

// Each entry of the fields column is a "field=value" step that fill_editor applies to a fresh
// dialog. Fields not named keep their initial values, which is why port 22 and path / turn up in
// records whose rows never mention them.
void TargetDialogTest::checks_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::addColumn<QStringList>("record");

    const QStringList sftp{"name=web", "host=h", "user=u"};
    const QString basic = "target_dialog_validation_error [en]";
    auto sftp_record = [](const QString& port) {
        return QStringList{"name=web", "letter=AUTO", "type=sftp", "host=h", "port=" + port, "user=u",
                           "path=/", "key_file=", "pass="};
    };
    QTest::newRow("name of blanks") << QStringList{"name=   ", "host=h", "user=u"} << basic << QStringList();
    QTest::newRow("empty name, rest filled") << QStringList{"name=", "host=h", "user=u", "pass="} << basic
                                             << QStringList();
    QTest::newRow("empty name on dropbox") << QStringList{"type=dropbox", "remote=r"} << basic << QStringList();
    QTest::newRow("host missing") << QStringList{"name=web", "host= ", "user=u"}
                                  << "target_dialog_validation_error_sftp [en]" << QStringList();
    QTest::newRow("user missing") << QStringList{"name=web", "host=h", "user="}
                                  << "target_dialog_validation_error_sftp [en]" << QStringList();
    // Host and port are both wrong here, and the message about the host wins, which fixes the
    // order of the checks.
    QTest::newRow("host checked before port") << QStringList{"name=web", "host=", "user=u", "port=x"}
                                              << "target_dialog_validation_error_sftp [en]" << QStringList();
    // An underscore is accepted only singly and between digits: 2_2 passes below, while 2__2, _22
    // and 22_ are refused. Hexadecimal, decimals, inner blanks and a double sign are refused as
    // well.
    for (const char* bad : {"abc", "", "2 2", "2__2", "_22", "22_", "0x16", "2.5", "+-1"})
        QTest::addRow("port '%s' refused", bad) << sftp + QStringList{QString("port=") + bad}
                                                << "target_dialog_port_error [en]" << QStringList();
    // The port is checked for being a whole number, not for its range, so -1 and 70000 pass. The
    // typed text itself is stored, so 022 keeps its zero and +22 its sign.
    for (const char* good : {"22", "022", "0", "-1", "70000", "+22", "2_2"})
        QTest::addRow("port '%s' kept as typed", good) << sftp + QStringList{QString("port=") + good} << QString()
                                                       << sftp_record(good);
    QTest::newRow("port trimmed") << sftp + QStringList{"port=  2222 "} << QString() << sftp_record("2222");
    QTest::newRow("fields trimmed, letter kept")
        << QStringList{"name= web ", "letter=Q:", "host= h ", "user= u ", "path= /a b ", "key= /k "} << QString()
        << QStringList{"name=web", "letter=Q:", "type=sftp", "host=h", "port=22", "user=u", "path=/a b",
                       "key_file=/k", "pass="};
    QTest::newRow("dropbox remote missing") << QStringList{"name=web", "type=dropbox", "remote=  "}
                                            << "target_dialog_validation_error_dropbox [en]" << QStringList();
    // The sftp page still holds an empty host and port x, but only the chosen page is checked. The
    // record then lists the sftp keys without values, and a cleared path stays empty instead of
    // returning to /.
    QTest::newRow("dropbox ignores a bad sftp page")
        << QStringList{"name=box", "host=", "port=x", "type=dropbox", "remote= drop ", "dpath="} << QString()
        << QStringList{"name=box", "letter=AUTO", "type=dropbox", "remote_name=drop", "path=", "host", "port",
                       "user", "key_file", "pass"};
    // The type is switched to dropbox and back again; the last choice decides which page is
    // checked and saved, so the empty remote name does not matter.
    QTest::newRow("sftp ignores the dropbox page")
        << QStringList{"name=web", "type=dropbox", "remote=", "type=sftp", "host=h", "user=u"} << QString()
        << sftp_record("22");
}

// An empty refusal means the dialog must close with the expected record and show no box. Otherwise
// exactly one box must appear, with the dialog as its parent, and the dialog must stay open.
void TargetDialogTest::checks() {
    QFETCH(QStringList, fields);
    QFETCH(QString, refusal);
    QFETCH(QStringList, record);
    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, fields);
    dialog.btns->button(QDialogButtonBox::Ok)->click();
    if (refusal.isEmpty()) {
        QVERIFY(boxes_->calls.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(record_lines(dialog.data), record);
        return;
    }
    QCOMPARE(boxes_->calls.size(), 1);
    const DialogCall& box = boxes_->calls.first();
    QVERIFY(box.kind == DialogKind::critical);
    QCOMPARE(box.parent, &dialog);
    QCOMPARE(box.title, QString("generic_error_title [en]"));
    QCOMPARE(box.text, refusal);
    QVERIFY(dialog.isVisible());
    // Rejected is also the result of a dialog that has not finished yet, so it is the visibility
    // check above that tells still open from cancelled.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// Runs both attempts on one dialog: the refusal must leave the bad port in its field, and
// switching to dropbox must then succeed although that port is still there.
void TargetDialogTest::refused_then_corrected() {
    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, {"name=web", "host=h", "user=u", "port=x"});
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.ed_port->text(), QString("x"));
    fill_editor(&dialog, {"type=dropbox", "remote=r"});
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(record_lines(dialog.data), (QStringList{"name=web", "letter=AUTO", "type=dropbox", "remote_name=r",
                                                     "path=/", "host", "port", "user", "key_file", "pass"}));
}

void TargetDialogTest::cancel_and_escape_reject() {
    {
        TargetDialog dialog(main_.get());
        dialog.show();
        fill_editor(&dialog, {"name=web", "host=h"});
        dialog.btns->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
    {
        TargetDialog dialog(main_.get());
        dialog.show();
        // The key press is sent to the dialog window itself, so the test waits until that window
        // is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QVERIFY(boxes_->calls.isEmpty());
}

// Goes to the other page and back through the radio button; both pages must keep their text,
// because switching the type changes only which page is shown.
void TargetDialogTest::pages_keep_what_was_typed() {
    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, {"host=h", "type=dropbox", "remote=r"});
    QCOMPARE(dialog.stacked_widget->currentIndex(), 1);
    dialog.radio_sftp->click();
    QCOMPARE(dialog.stacked_widget->currentIndex(), 0);
    QCOMPARE(dialog.ed_host->text(), QString("h"));
    QCOMPARE(dialog.ed_remote_name->text(), QString("r"));
}

void TargetDialogTest::new_password_obscured_by_real_rclone_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("plain");
    QTest::newRow("short") << "abc" << "abc";
    QTest::newRow("blanks around are dropped, inside kept") << "  pass word  " << "pass word";
    // Forty letters A could pass for an obscured value. Since the user typed them, they must be
    // obscured like any other password and not stored as they stand.
    QTest::newRow("looks obscured, still new") << QString(40, u'A') << QString(40, u'A');
    QTest::newRow("non-ascii and dashes") << "pässwört-20-\u00df" << "pässwört-20-\u00df";
}

// Starts from a stored password, so the typed text counts as a change. The obscured result is
// different each time and cannot be compared with a fixed text, so it is turned back with reveal()
// and compared with the plain one.
void TargetDialogTest::new_password_obscured_by_real_rclone() {
    QFETCH(QString, typed);
    QFETCH(QString, plain);
    // Comes before the dialog is built, because the preset below already needs the real rclone to
    // obscure its old password.
    if (!QFile::exists("/usr/bin/rclone"))
        QSKIP("needs Debian's rclone at /usr/bin/rclone");
    TargetDialog dialog(main_.get(), sftp_preset(obscure_with_real_rclone("old")));
    dialog.show();
    dialog.ed_pass->setText(typed);
    dialog.accept();
    // The message asks for the first box only if there is one, as an empty list has no first
    // element to read.
    QVERIFY2(boxes_->calls.isEmpty(), boxes_->calls.isEmpty() ? "" : qPrintable(boxes_->calls.first().text));
    const QString stored = record_value(dialog.data, "pass").value_or(QString());
    QVERIFY(!stored.isEmpty());
    QVERIFY(stored != plain);
    QCOMPARE(reveal(stored), plain);
}

void TargetDialogTest::stored_password_kept_unless_changed_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<std::optional<QString>>("typed"); // nothing: field untouched
    QTest::addColumn<QString>("expected");             // "<new>": a fresh obscured value
    QTest::addColumn<int>("rclone_runs");

    // The obscured form of a 3-character password is too short to pass for obscured.
    const QString short_obscured = "HAs9pd8gXpElnPKZCS-gooU6CA";
    // The stored value is kept because the field was not touched, whatever it looks like.
    // Obscuring it again would store a doubly obscured password that no longer opens the target.
    QTest::newRow("untouched short password") << short_obscured << std::optional<QString>() << short_obscured << 0;
    QTest::newRow("untouched long password") << QString(48, u'x') << std::optional<QString>() << QString(48, u'x')
                                             << 0;
    QTest::newRow("untouched odd stored text") << "a b%c" << std::optional<QString>() << "a b%c" << 0;
    QTest::newRow("cleared") << short_obscured << std::optional<QString>("") << "" << 0;
    // Blanks are trimmed before the password is judged, so three spaces count as a cleared field
    // and rclone is not run.
    QTest::newRow("blanks only") << short_obscured << std::optional<QString>("   ") << "" << 0;
    QTest::newRow("changed") << short_obscured << std::optional<QString>("abc") << "<new>" << 1;
    QTest::newRow("typed into an empty field") << "" << std::optional<QString>("abc") << "<new>" << 1;
}

void TargetDialogTest::stored_password_kept_unless_changed() {
    QFETCH(QString, stored);
    QFETCH(std::optional<QString>, typed);
    QFETCH(QString, expected);
    QFETCH(int, rclone_runs);
    FakeRclone fake(FakeRclone::Behaviour().print("FRESHLYOBSCURED\n"));
    QVERIFY(fake.is_valid());
    main_->rclone = fake.path();
    TargetDialog dialog(main_.get(), sftp_preset(stored));
    dialog.show();
    if (typed)
        dialog.ed_pass->setText(*typed);
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(record_value(dialog.data, "pass"), std::optional<QString>(expected == u"<new>" ? "FRESHLYOBSCURED"
                                                                                             : expected));
    QCOMPARE(fake.calls().size(), rclone_runs);
}

void TargetDialogTest::password_never_on_a_command_line() {
    // A log line comes before the result, as rclone may print notices of its own. The record must
    // hold only OBSCURED, so the whole output cannot be taken as the password.
    FakeRclone fake(FakeRclone::Behaviour().print("2026/12/21 10:00:00 NOTICE: x\nOBSCURED\n"));
    main_->rclone = fake.path();
    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, {"name=web", "host=h", "user=u", "pass= top secret "});
    dialog.accept();
    QCOMPARE(record_value(dialog.data, "pass"), std::optional<QString>("OBSCURED"));
    QCOMPARE(fake.calls().size(), 1);
    const FakeRclone::Call call = fake.calls().first();
    QCOMPARE(call.args, (QStringList{"obscure", "-"}));
    // Both ends are trimmed, so a line end after the password is allowed and blanks sent around it
    // would go unnoticed here.
    QCOMPARE(call.stdin_data.trimmed(), QByteArray("top secret"));
    for (const QString& value : call.env)
        QVERIFY(!value.contains("top secret"));
}

// A failed run must keep the dialog open with the typed password still in its field, so the user
// can try again, while the message shown must not contain that password.
void TargetDialogTest::obscure_failure_shown_without_password() {
    FakeRclone fake(FakeRclone::Behaviour().exit_with(1).print_err("bad things\n"));
    main_->rclone = fake.path();
    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, {"name=web", "host=h", "user=u", "pass=hunter2"});
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes_->calls.size(), 1);
    const QString text = boxes_->calls.first().text;
    QVERIFY2(text.startsWith("obscuring failed: rclone obscure failed: "), qPrintable(text));
    QVERIFY(text.endsWith(" [en]"));
    QVERIFY(!text.contains("hunter2"));
    QCOMPARE(dialog.ed_pass->text(), QString("hunter2"));
}

void TargetDialogTest::rclone_searched_only_for_a_new_password() {
    FakeRclone fake(FakeRclone::Behaviour().print("FOUNDOBSCURED\n"));
    main_->rclone.clear();
    QTemporaryDir bin;
    QVERIFY(QFile::link(fake.path(), bin.filePath("rclone")));
    // First on the search path; the stand-in's shell needs the system folders behind it.
    qputenv("PATH", (bin.path() + ":/usr/bin:/bin").toUtf8());

    // A new password finds rclone on the search path, for this press only.
    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, {"name=web", "host=h", "user=u", "pass=abc"});
    dialog.accept();
    QCOMPARE(record_value(dialog.data, "pass"), std::optional<QString>("FOUNDOBSCURED"));
    // The path found by the search is used but not stored in the window, so the next dialog has to
    // search again. The second half of this test depends on that.
    QVERIFY(main_->rclone.isEmpty());

    // Nothing on the search path: refused with the not-found text.
    qputenv("PATH", scratch_.filePath("nowhere").toUtf8());
    TargetDialog second(main_.get());
    second.show();
    fill_editor(&second, {"name=web", "host=h", "user=u", "pass=abc"});
    second.accept();
    QVERIFY(second.isVisible());
    // The boxes are shared by both dialogs, so a count of one also shows that the first dialog
    // raised none.
    QCOMPARE(boxes_->calls.size(), 1);
    QCOMPARE(boxes_->calls.first().text, QString("rclone_not_found_error [en]"));

    // No password: no rclone needed at all.
    fill_editor(&second, {"pass="});
    second.accept();
    QVERIFY(!second.isVisible());
    QCOMPARE(record_value(second.data, "pass"), std::optional<QString>(""));
}

void TargetDialogTest::key_picker_data() {
    QTest::addColumn<bool>("ssh_dir");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("field");
    QTest::newRow("chosen from .ssh") << true << "/home/x/.ssh/id_ed25519" << "/home/x/.ssh/id_ed25519";
    QTest::newRow("no .ssh: home folder") << false << "/k" << "/k";
    // An empty choice stands for a cancelled picker: no answer is queued for it, and the field
    // must still hold the /old that the test puts there.
    QTest::newRow("cancelled keeps the field") << true << "" << "/old";
}

void TargetDialogTest::key_picker() {
    QFETCH(bool, ssh_dir);
    QFETCH(QString, chosen);
    QFETCH(QString, field);
    QTemporaryDir home;
    // The picker starts from the home folder, so HOME points to a temporary one whose .ssh exists
    // only when the row asks for it.
    qputenv("HOME", home.path().toUtf8());
    if (ssh_dir)
        QVERIFY(QDir(home.path()).mkdir(".ssh"));
    if (!chosen.isEmpty())
        boxes_->file_answers << chosen;
    TargetDialog dialog(main_.get());
    dialog.ed_key->setText("/old");
    dialog.btn_key->click();
    QCOMPARE(dialog.ed_key->text(), field);
    QCOMPARE(boxes_->calls.size(), 1);
    const DialogCall box = boxes_->calls.first();
    QVERIFY(box.kind == DialogKind::open_file);
    QCOMPARE(box.parent, &dialog);
    QCOMPARE(box.title, QString("select_key_dialog_title [en]"));
    // Canonical paths resolve links, so a temporary folder reached through a link still compares
    // equal to its real place.
    QCOMPARE(QDir(box.dir).canonicalPath(),
             QDir(ssh_dir ? home.filePath(".ssh") : home.path()).canonicalPath());
    // One filter, and it shows key files without a dot.
    const qsizetype open = box.filter.indexOf(u'('), close = box.filter.indexOf(u')');
    QVERIFY(open > 0 && close > open);
    const QStringList patterns = box.filter.mid(open + 1, close - open - 1).split(u' ');
    QVERIFY(QDir::match(patterns, "id_ed25519"));
    QVERIFY(QDir::match(patterns, "key.pem"));
}

void TargetDialogTest::rclone_config_in_a_terminal_data() {
    QTest::addColumn<bool>("rclone_known");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QString>("box"); // start of the box's text; empty: none
    QTest::newRow("started in a terminal") << true << true << true << QString();
    QTest::newRow("no rclone: nothing started")
        << false << true << true << "rclone_not_found_error [en]";
    // The expected start ends with a line break, which makes the test ask for a reason after it
    // without fixing its wording.
    QTest::newRow("no terminal") << true << false << true << "Could not start 'rclone config':\n";
    QTest::newRow("no display: nothing started")
        << true << true << false
        << "Could not start 'rclone config':\nNo display to open a terminal window on";
}

void TargetDialogTest::rclone_config_in_a_terminal() {
    QFETCH(bool, rclone_known);
    QFETCH(bool, terminal);
    QFETCH(bool, display);
    QFETCH(QString, box);
    const QByteArray saved_display = qgetenv("DISPLAY"), saved_wayland = qgetenv("WAYLAND_DISPLAY");
    // The two display variables are not among those cleanup() restores. The guard puts them back
    // on every way out, including the early return of a failed check.
    const auto restore = qScopeGuard([&] {
        qputenv("DISPLAY", saved_display);
        qputenv("WAYLAND_DISPLAY", saved_wayland);
    });
    // The stand-in terminal needs only the variable that names a display.
    qputenv("DISPLAY", display ? ":0" : "");
    qputenv("WAYLAND_DISPLAY", "");
    QTemporaryDir bin;
    const QString record = bin.filePath("terminal.args");
    if (terminal) {
        QFile f(bin.filePath("x-terminal-emulator"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The script writes its arguments one per line to a temporary name and then renames the
        // file. The test reads the record as soon as it exists, so writing it in place could let a
        // half-written file be read.
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toUtf8() + ".tmp' && mv '" + record.toUtf8() +
                ".tmp' '" + record.toUtf8() + "'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", (bin.path() + ":/bin:/usr/bin").toUtf8());
    // Leaves only the empty folder on the search path, so a terminal installed on the test machine
    // cannot be found. The wider path above is there because the script needs mv.
    if (!terminal)
        qputenv("PATH", bin.path().toUtf8());
    if (!rclone_known)
        main_->rclone.clear();

    TargetDialog dialog(main_.get());
    dialog.show();
    fill_editor(&dialog, {"type=dropbox"});
    dialog.btn_configure_remote->click();
    QVERIFY(dialog.isVisible());
    if (box.isEmpty()) {
        QVERIFY(boxes_->calls.isEmpty());
        // The terminal runs as a separate process that may finish after the click returns, so the
        // record is polled for instead of being expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), scaled_ms(5000));
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The program and its argument must arrive as separate words after -e. Joined into one,
        // they would show up as a single line here.
        QCOMPARE(f.readAll(), QByteArray("-e\n/usr/bin/rclone\nconfig\n"));
        return;
    }
    QCOMPARE(boxes_->calls.size(), 1);
    QCOMPARE(boxes_->calls.first().title, QString("generic_error_title [en]"));
    QVERIFY2(boxes_->calls.first().text.startsWith(box), qPrintable(boxes_->calls.first().text));
    // Applies only to expected texts that end in a line break: the box must then go on with a
    // reason. For "rclone_not_found_error [en]" the second half is already true, so nothing more
    // is asked.
    QVERIFY(boxes_->calls.first().text.size() > box.size() || !box.endsWith(u'\n'));
    // A terminal started all the same would record itself within this span.
    QTest::qWait(scaled_ms(200));
    QVERIFY(!QFile::exists(record));
}

// Supplies the main function that creates the application and runs the class. The moc file
// included after it is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TargetDialogTest)
#include "test_target_dialog.moc"
