// Adding, editing, duplicating and deleting targets from the window: config.ini byte for byte.

#include "support/config_text.h"
#include "support/editor_script.h"
#include "support/scripted_dialogs.h"
#include "support/table_rows.h"
#include "support/wait_limits.h"
#include "targets/target_dialog.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QDir>
#include <QFile>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QScrollBar>
#include <QTest>
#include <memory>

namespace {

// Stands at the top of the configurations in this file, before and after, so a save that touched
// the general section would fail the byte comparison.
const QByteArray kGeneral = WindowFixture::general_section("/usr/bin/rclone");

// Builds the lines of one sftp section in the order the file is expected to hold them. The host
// follows the name, so sftp("web", "X:") has host = web.lan. An extra line goes after pass. Empty
// values keep the blank after the equals sign, because the comparison is exact.
QStringList sftp(const QString& name, const QString& letter, const QString& extra = QString()) {
    QStringList s{"[target:" + name + "]", "letter = " + letter, "type = sftp", "host = " + name + ".lan",
                  "port = 22", "user = u", "path = /", "key_file = ", "pass = "};
    if (!extra.isEmpty())
        s << extra;
    // The empty last element becomes the blank line that ends a section. Sections can therefore be
    // joined with +, and mid(1) gives a body without its header but still with its separator.
    return s << "";
}

} // namespace

// Most tests write a configuration, build the window on it, call one operation while a script
// plays the user in the editor or the message box, and then compare the file, the rows and the
// recorded boxes.
class TargetEditingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void add_data();
    void add();
    void edit_data();
    void edit();
    void edit_without_selection_opens_nothing();
    void duplicate_three_times();
    void duplicate_fills_a_gap_and_scrolls();
    void delete_target_data();
    void delete_target();
    void failed_save_keeps_the_change_in_memory();
    void toolbar_actions_reach_the_operations();
    void context_menu_entries_reach_the_operations_data();
    void context_menu_entries_reach_the_operations();

private:
    void start(const QByteArray& config);
    void select(const QString& name);
    // Reads through main_, so it may be used only after start().
    QString ini_path() const { return main_->ini_path; }

    std::unique_ptr<EditorFixture> fixture_;
    std::unique_ptr<ScriptedDialogs> boxes_;
    // Stays empty until start(), because the configuration has to be on disk before the window is
    // built.
    std::unique_ptr<Main> main_;
};

// QtTest calls this before every test function and every data row, so no file, box record or
// queued answer carries over from one row to the next.
void TargetEditingTest::init() {
    fixture_ = std::make_unique<EditorFixture>();
    boxes_ = std::make_unique<ScriptedDialogs>();
}

void TargetEditingTest::cleanup() {
    // The window goes first, while the dialogs and the fixture it was built on still exist; the
    // rest follows in reverse order of creation.
    main_.reset();
    boxes_.reset();
    fixture_.reset();
}

// Writes the file first and builds the window second. The comparison then proves that loading
// alone does not rewrite the file, so later differences come from the operation under test.
void TargetEditingTest::start(const QByteArray& config) {
    fixture_->write_config(config);
    main_ = std::make_unique<Main>();
    QCOMPARE(file_or_unreadable(ini_path()), config);
}

void TargetEditingTest::select(const QString& name) {
    // Looks the row up by name, so callers need not know its position. A missing name gives -1,
    // and the check then leaves the helper before selectRow() is reached.
    const int row = row_names(main_->table).indexOf(name);
    QVERIFY(row >= 0);
    main_->table->selectRow(row);
}

void TargetEditingTest::add_data() {
    // Rows that fill the editor must put the name= entry first, because add() reads the expected
    // new row name from it.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("fields"); // empty: the editor is cancelled
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("clash");

    // Two existing targets, one with an additional key and one with the letter AUTO. Both must
    // come through an addition unchanged.
    const QByteArray base =
        kGeneral + crlf_lines(sftp("web", "X:", "auto_refresh = true") + sftp("db", "AUTO"));
    // The port is kept as text: 022 must not turn into 22. The key file and password are not
    // filled in, yet their keys are written with empty values.
    QTest::newRow("sftp: eight keys, port as typed, last row")
        << base
        << QStringList{"name=nas", "letter=Q:", "host=nas.lan", "port=022", "user=bob", "path=/srv"}
        << base +
               crlf_lines({"[target:nas]", "letter = Q:", "type = sftp", "host = nas.lan",
                           "port = 022", "user = bob", "path = /srv", "key_file = ", "pass = ", ""})
        << false;
    // Type dropbox writes no sftp keys. The editor's remote ends up in remote_name and dpath in
    // path, and the letter, which is not filled in, becomes AUTO.
    QTest::newRow("dropbox: four keys")
        << base << QStringList{"name=box", "type=dropbox", "remote=mydrop", "dpath=/docs"}
        << base + crlf_lines({"[target:box]", "letter = AUTO", "type = dropbox",
                              "remote_name = mydrop", "path = /docs", ""})
        << false;
    // The same bytes before and after tell add() to expect unchanged rows as well.
    QTest::newRow("name taken: refused, file untouched")
        << base << QStringList{"name=db", "host=x", "user=y"} << base << true;
    // Names are compared case-sensitively, so Web can stand beside web. Port 22 and path / are not
    // typed here; they come from the editor's own starting values.
    QTest::newRow("other letter case is another target")
        << base << QStringList{"name=Web", "host=x", "user=y"}
        << base + crlf_lines({"[target:Web]", "letter = AUTO", "type = sftp", "host = x",
                              "port = 22", "user = y", "path = /", "key_file = ", "pass = ", ""})
        << false;
    QTest::newRow("cancelled") << base << QStringList{} << base << false;
}

void TargetEditingTest::add() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, after);
    QFETCH(bool, clash);
    start(before);
    // With a row selected, the empty name field checked in the script shows that adding does not
    // take over the selected target.
    select("web");
    const QStringList rows_before = row_names(main_->table);
    // The script has to be in place before add_target(), because the editor is opened and answered
    // within that call.
    EditorScript script([&](TargetDialog* d) {
        QVERIFY(d->ed_name->text().isEmpty());
        if (fields.isEmpty())
            return d->reject();
        fill_editor(d, fields);
        d->accept();
    });
    main_->add_target();
    QVERIFY(script.opened());
    QCOMPARE(QString::fromUtf8(file_or_unreadable(ini_path())), QString::fromUtf8(after));
    // A taken name must raise exactly one critical box with the window as its parent; in the other
    // cases a box of any kind is a failure.
    if (clash) {
        QCOMPARE(boxes_->calls.size(), 1);
        QVERIFY(boxes_->calls.first().kind == DialogKind::critical);
        QCOMPARE(boxes_->calls.first().parent, main_.get());
        QCOMPARE(boxes_->calls.first().text, QString("name_exists_error [en]"));
    } else {
        QVERIFY(boxes_->calls.isEmpty());
    }
    const QStringList rows = row_names(main_->table);
    // Covers both the cancelled and the refused row, where neither file nor table may change.
    if (before == after) {
        QCOMPARE(rows, rows_before);
    } else {
        // The new target must come last with the old rows in front in their old order: web, db
        // becomes web, db, nas, and cutting off the last row gives web, db again.
        QCOMPARE(rows.mid(0, rows.size() - 1), rows_before);
        // Five is the length of "name=", so "name=nas" yields nas.
        QCOMPARE(rows.last(), fields.first().mid(5));
    }
}

void TargetEditingTest::edit_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("row"); // selected afterwards; -1: file untouched, clash box shown

    // The target to edit is third, at row 2, with neighbours on both sides, so a section that
    // moved to the end would be noticed.
    const QByteArray five = kGeneral + crlf_lines(sftp("a", "D:") + sftp("b", "E:") +
                                                  sftp("web", "X:", "auto_refresh = true") +
                                                  sftp("c", "F:") + sftp("d", "G:"));
    // Renaming replaces the header in place. The host stays web.lan because it is a value of its
    // own, and the additional key after pass survives.
    QTest::newRow("rename the third of five: same place, selected")
        << five << "web" << QStringList{"name=www"}
        << kGeneral + crlf_lines(sftp("a", "D:") + sftp("b", "E:") +
                                 QStringList{"[target:www]", "letter = X:", "type = sftp",
                                             "host = web.lan", "port = 22", "user = u", "path = /",
                                             "key_file = ", "pass = ", "auto_refresh = true", ""} +
                                 sftp("c", "F:") + sftp("d", "G:"))
        << 2;
    QTest::newRow("rename onto another target refused") << five << "web" << QStringList{"name=c"} << five << -1;
    // Both types share the path key, so /docs replaces / where it stood. Host, port, user,
    // key_file and pass stay although dropbox does not use them, and remote_name, being new, is
    // added at the end.
    QTest::newRow("switch to dropbox keeps the connection keys")
        << kGeneral + crlf_lines(sftp("web", "X:")) << "web"
        << QStringList{"type=dropbox", "remote=drop", "dpath=/docs", "letter=AUTO"}
        << kGeneral + crlf_lines({"[target:web]", "letter = AUTO", "type = dropbox",
                                  "host = web.lan", "port = 22", "user = u", "path = /docs",
                                  "key_file = ", "pass = ", "remote_name = drop", ""})
        << 0;
    // Clearing the field must keep the key with an empty value; neither the old text nor a missing
    // line is accepted.
    QTest::newRow("cleared password stored empty")
        << kGeneral + crlf_lines({"[target:web]", "letter = X:", "type = sftp", "host = h",
                                  "port = 22", "user = u", "path = /",
                                  "key_file = ", "pass = HAs9pd8gXpElnPKZCS-gooU6CA", ""})
        << "web" << QStringList{"pass="}
        << kGeneral +
               crlf_lines({"[target:web]", "letter = X:", "type = sftp", "host = h", "port = 22",
                           "user = u", "path = /", "key_file = ", "pass = ", ""})
        << 0;
    // Only the host is edited, but saving also turns the letter x into X:. Doubled percent signs
    // must not be halved or doubled again, and %(host)s must stay a reference, not be replaced by
    // h or h2. The password text has to return unchanged.
    QTest::newRow("untouched short password and percent texts kept")
        << kGeneral +
               crlf_lines({"[target:web]", "letter = x", "type = sftp", "host = h", "port = 22",
                           "user = u", "path = /100%%", "key_file = ",
                           "pass = HAs9pd8gXpElnPKZCS-gooU6CA", "note = 50%% of %(host)s", ""}) +
               crlf_lines({"[misc]", "ratio = 5%%", ""})
        << "web" << QStringList{"host=h2"}
        << kGeneral +
               crlf_lines({"[target:web]", "letter = X:", "type = sftp", "host = h2", "port = 22",
                           "user = u", "path = /100%%", "key_file = ",
                           "pass = HAs9pd8gXpElnPKZCS-gooU6CA", "note = 50%% of %(host)s", ""}) +
               crlf_lines({"[misc]", "ratio = 5%%", ""})
        << 0;
}

void TargetEditingTest::edit() {
    QFETCH(QByteArray, before);
    QFETCH(QString, selected);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, after);
    QFETCH(int, row);
    start(before);
    select(selected);
    EditorScript script([&](TargetDialog* d) {
        // Proves that the editor opened on the selected target before anything is typed into it.
        QCOMPARE(d->ed_name->text(), selected);
        fill_editor(d, fields);
        d->accept();
    });
    main_->edit_target();
    QVERIFY(script.opened());
    QCOMPARE(QString::fromUtf8(file_or_unreadable(ini_path())), QString::fromUtf8(after));
    // The refused rename ends here: the file comparison above has already shown that nothing was
    // written, and the data give no row to compare.
    if (row < 0) {
        QCOMPARE(boxes_->calls.size(), 1);
        QCOMPARE(boxes_->calls.first().text, QString("name_exists_error [en]"));
        return;
    }
    QVERIFY(boxes_->calls.isEmpty());
    QCOMPARE(selected_row(main_->table), row);
}

void TargetEditingTest::edit_without_selection_opens_nothing() {
    const QByteArray config = kGeneral + crlf_lines(sftp("web", "X:"));
    start(config);
    // Removes whatever selection the window may have after start(), so that edit_target() has no
    // target to work on.
    main_->table->clearSelection();
    // Should an editor open after all, the script rejects it and opened() reports it below.
    EditorScript script([](TargetDialog* d) { d->reject(); }, 300);
    main_->edit_target();
    // Past the script's own span, in which an editor opened late would be caught.
    QTest::qWait(scaled_ms(400));
    QVERIFY(!script.opened());
    QCOMPARE(file_or_unreadable(ini_path()), config);
}

// A copy goes directly below its source, so later copies push earlier ones down. The first call
// gives web, web (Kopie); the second puts web (Kopie 2) between them; the third puts web (Kopie 3)
// above both.
void TargetEditingTest::duplicate_three_times() {
    start(kGeneral + crlf_lines(sftp("web", "X:", "auto_refresh = true") + sftp("z", "AUTO")));
    for (int i = 0; i < 3; ++i)
        main_->duplicate_target("web");
    // The source's section without its header. Copies take over every key, including the letter X:
    // and the additional line.
    QStringList copy_body = sftp("web", "X:", "auto_refresh = true").mid(1);
    QCOMPARE(
        QString::fromUtf8(file_or_unreadable(ini_path())),
        QString::fromUtf8(kGeneral + crlf_lines(sftp("web", "X:", "auto_refresh = true") +
                                                QStringList{"[target:web (Kopie 3)]"} + copy_body +
                                                QStringList{"[target:web (Kopie 2)]"} + copy_body +
                                                QStringList{"[target:web (Kopie)]"} + copy_body +
                                                sftp("z", "AUTO"))));
    QCOMPARE(row_names(main_->table),
             (QStringList{"web", "web (Kopie 3)", "web (Kopie 2)", "web (Kopie)", "z"}));
    // Row 1 is the newest copy, directly below web.
    QCOMPARE(selected_row(main_->table), 1);

    // A missing source changes nothing.
    const QByteArray now = file_or_unreadable(ini_path());
    main_->duplicate_target("nope");
    QCOMPARE(file_or_unreadable(ini_path()), now);
}

// With (Kopie) and (Kopie 3) taken, the first free name is (Kopie 2). The source is the last of 43
// rows, so the copy becomes row 43, counted from 0, far below what a window 300 pixels high can
// show.
void TargetEditingTest::duplicate_fills_a_gap_and_scrolls() {
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines += sftp(QString("t%1").arg(i, 2, 10, QChar('0')), "AUTO");
    lines += sftp("web (Kopie)", "AUTO") + sftp("web (Kopie 3)", "AUTO") + sftp("web", "Y:");
    start(kGeneral + crlf_lines(lines));
    main_->resize(800, 300);
    main_->show();
    // The position checks below need a window that is really laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
    // Starts with the last row out of sight, so that its visibility afterwards can only come from
    // duplicate_target() scrolling to it.
    main_->table->scrollToTop();
    main_->duplicate_target("web");
    const QStringList rows = row_names(main_->table);
    QCOMPARE(rows.last(), QString("web (Kopie 2)"));
    QCOMPARE(selected_row(main_->table), rows.size() - 1);
    const QRect cell =
        main_->table->visualItemRect(main_->table->item(rows.size() - 1, name_column));
    // The centre of the cell decides, so a row cut off slightly at the edge still counts as
    // visible.
    QVERIFY(main_->table->viewport()->rect().contains(cell.center()));
    QVERIFY(file_or_unreadable(ini_path())
                .endsWith(crlf_lines(sftp("web", "Y:") + QStringList{"[target:web (Kopie 2)]"} +
                                     sftp("web", "Y:").mid(1))));
}

void TargetEditingTest::delete_target_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("after");

    // The section [misc] stands between the targets, which shows that a deletion takes out exactly
    // one section and does not regroup the others.
    const QByteArray three =
        kGeneral + crlf_lines(sftp("a", "D:") + sftp("web", "X:") +
                              QStringList{"[misc]", "k = 1%%", ""} + sftp("c", "F:"));
    QTest::newRow("No changes nothing") << three << "web" << int(QMessageBox::No) << three;
    // The box offers Yes and No only, so Cancel plays the part of closing it without a choice.
    // Everything but Yes must keep the target.
    QTest::newRow("Escape changes nothing") << three << "web" << int(QMessageBox::Cancel) << three;
    QTest::newRow("Yes removes it, the rest keeps its order")
        << three << "web" << int(QMessageBox::Yes)
        << kGeneral +
               crlf_lines(sftp("a", "D:") + QStringList{"[misc]", "k = 1%%", ""} + sftp("c", "F:"));
    QTest::newRow("the last target: other sections stay")
        << kGeneral + crlf_lines(sftp("web", "X:") + QStringList{"[misc]", "k = v", ""}) << "web"
        << int(QMessageBox::Yes) << kGeneral + crlf_lines({"[misc]", "k = v", ""});
    // The name is shown as written, not rendered.
    QTest::newRow("a name that is markup")
        << kGeneral + crlf_lines(sftp("<img src=x><b>web</b>", "X:")) << "<img src=x><b>web</b>"
        << int(QMessageBox::Yes) << kGeneral;
}

void TargetEditingTest::delete_target() {
    QFETCH(QByteArray, before);
    QFETCH(QString, selected);
    QFETCH(int, answer);
    QFETCH(QByteArray, after);
    start(before);
    select(selected);
    const QStringList rows_before = row_names(main_->table);
    const QDateTime written = QFileInfo(ini_path()).lastModified();
    // Lets the clock move on, so that a needless rewrite with the same bytes would show up as a
    // later modification time below.
    QTest::qWait(20);
    // Queued beforehand, because delete_target() asks its question before it returns.
    boxes_->question_answers << QMessageBox::StandardButton(answer);
    main_->delete_target();

    QCOMPARE(boxes_->calls.size(), 1);
    const DialogCall box = boxes_->calls.first();
    QVERIFY(box.kind == DialogKind::question);
    QCOMPARE(box.parent, main_.get());
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    // With No as the default, pressing Enter straight away does not delete.
    QCOMPARE(box.default_button, QMessageBox::No);
    QCOMPARE(box.format, Qt::PlainText);
    QCOMPARE(box.title, QString("Verbindung löschen"));
    QCOMPARE(box.text, QString("Möchtest du die Verbindung \u201E%1\u201C wirklich löschen?\n\n"
                               "Der Eintrag wird dauerhaft aus der Konfiguration entfernt.")
                           .arg(selected));
    QCOMPARE(QString::fromUtf8(file_or_unreadable(ini_path())), QString::fromUtf8(after));
    // The expected rows are the earlier ones, less the deleted name if the answer was Yes.
    QStringList rows = rows_before;
    if (answer == QMessageBox::Yes) {
        rows.removeAll(selected);
    } else {
        // Declining must not save at all, not even the same content.
        QCOMPARE(QFileInfo(ini_path()).lastModified(), written);
    }
    QCOMPARE(row_names(main_->table), rows);
}

void TargetEditingTest::failed_save_keeps_the_change_in_memory() {
    const QByteArray config = kGeneral + crlf_lines(sftp("web", "X:"));
    start(config);
    // A folder in the file's place: the atomic save cannot replace it.
    QVERIFY(QFile::remove(ini_path()));
    QVERIFY(QDir().mkdir(ini_path()));
    main_->duplicate_target("web");
    QVERIFY(main_->cfg.has_section("target:web (Kopie)"));
    QCOMPARE(row_names(main_->table), QStringList{"web"});
    // The user is told which file and why.
    const QList<DialogCall> errors = boxes_->of_kind(DialogKind::critical);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().text.contains("Cannot write '" + ini_path() + "': "),
             qPrintable(errors.first().text));

    // The next successful save writes it.
    QVERIFY(QDir().rmdir(ini_path()));
    select("web");
    boxes_->question_answers << QMessageBox::Yes;
    main_->delete_target();
    QCOMPARE(QString::fromUtf8(file_or_unreadable(ini_path())),
             QString::fromUtf8(kGeneral + crlf_lines(QStringList{"[target:web (Kopie)]"} +
                                                     sftp("web", "X:").mid(1))));
}

void TargetEditingTest::toolbar_actions_reach_the_operations() {
    start(kGeneral + crlf_lines(sftp("web", "X:")));
    select("web");
    {
        // Lives in its own block so that it is gone before the next action opens an editor. The
        // empty name tells adding apart from editing, since web is selected.
        EditorScript script([](TargetDialog* d) {
            QVERIFY(d->ed_name->text().isEmpty());
            d->reject();
        });
        main_->action_add->trigger();
        QVERIFY(script.opened());
    }
    {
        EditorScript script([](TargetDialog* d) {
            QCOMPARE(d->ed_name->text(), QString("web"));
            d->reject();
        });
        main_->action_edit->trigger();
        QVERIFY(script.opened());
    }
    main_->action_del->trigger();
    // One box for the whole test: the two rejected editors raised none, and the delete action
    // asked its question.
    QCOMPARE(boxes_->calls.size(), 1);
    QVERIFY(boxes_->calls.first().kind == DialogKind::question);
}

void TargetEditingTest::context_menu_entries_reach_the_operations_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("duplicate") << "context_duplicate [en]" << QStringList{"a", "web", "web (Kopie)"};
    QTest::newRow("delete") << "context_delete [en]" << QStringList{"a"};
    QTest::newRow("edit") << "context_edit [en]" << QStringList{"a", "www"};
}

void TargetEditingTest::context_menu_entries_reach_the_operations() {
    QFETCH(QString, entry);
    QFETCH(QStringList, rows);
    start(kGeneral + crlf_lines(sftp("a", "D:") + sftp("web", "X:")));
    main_->show();
    QVERIFY(QTest::qWaitForWindowExposed(main_.get()));
    // The selection is on row 0 while the menu is opened on row 1, so the expected rows prove that
    // an entry acts on the row under the menu.
    select("a");
    // Answer and script are prepared for every data row, but only deleting uses the answer and
    // only editing uses the script.
    boxes_->question_answers << QMessageBox::Yes;
    EditorScript script([](TargetDialog* d) {
        fill_editor(d, {"name=www"});
        d->accept();
    });
    choose_row_menu_entry(*main_, 1, entry);
    QCOMPARE(row_names(main_->table), rows);
}

// Supplies main() with a QApplication for this one class. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TargetEditingTest)
#include "test_target_editing.moc"
