#include "core/program_values.h"
#include "core/translator.h"
#include "support/scripted_dialogs.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_dialog.h"
#include "targets/target_table_widget.h"
#include "window/dark_theme.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/table_columns.h"
#include "window/window_settings.h"

#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// Indexed by column number. A saved list is accepted only if it has this many entries, as the rows
// of column_widths_data() show.
const QList<int> default_widths = {180, 50, 220, 60, 100, 180, 90, 50, 70, 50};

QList<int> widths(const QTableWidget* table) {
    QList<int> out;
    for (int col = 0; col < table->columnCount(); ++col)
        out.append(table->columnWidth(col));
    return out;
}

// A missing or unreadable file gives an empty object, so the caller's comparison of a value fails
// instead of the read.
QJsonObject read_json(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void write_settings(const QString& path, const QJsonObject& o) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(o).toJson());
}

// Separators appear as "|", so one list comparison checks the grouping of the entries along with
// their order.
QStringList texts_of(const QList<QAction*>& actions) {
    QStringList out;
    for (const QAction* a : actions)
        out.append(a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

// The texts of a button box's OK and Cancel, without mnemonics.
QStringList ok_cancel(const QDialogButtonBox* box) {
    // A button that isn't there gives an empty entry, which keeps OK first and Cancel second.
    QStringList out;
    for (const auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
        out.append(box->button(which) ? box->button(which)->text().remove(u'&') : QString());
    return out;
}

// The toolkit's password prompt, cancelled once it is open: its OK and Cancel.
QStringList password_prompt_buttons(QWidget* parent) {
    QStringList seen;
    // text_prompt() blocks in an event loop of its own, so the look at the prompt has to be queued
    // beforehand; the zero timer fires inside that loop. Capturing `seen` by reference works
    // because the call returns only after the prompt is rejected.
    QTimer::singleShot(0, parent, [&] {
        auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!prompt)
            return;
        if (const auto* box = prompt->findChild<QDialogButtonBox*>())
            seen = ok_cancel(box);
        prompt->reject();
    });
    QtDialogs().text_prompt(parent, QStringLiteral("t"), QStringLiteral("p"), QLineEdit::Password,
                            QString());
    return seen;
}

} // namespace

class TestWindowChrome : public QObject {
    Q_OBJECT
private:
    // Declared before `main`, so that it is destroyed after it: the window goes first, then the
    // files it works with.
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<Main> main;

    // Builds a window on fresh files. It can be called without arguments, which gives German, the
    // default column widths and catalogues whose texts carry their key and language, such as
    // "toolbar_edit [de]".
    void start(const QJsonObject& settings = {},
               const QMap<QString, QJsonObject>& catalogues = WindowFixture::default_catalogues()) {
        // An earlier window has to be gone before the fixture under it is replaced.
        main.reset();
        fixture = std::make_unique<WindowFixture>(catalogues);
        fixture->write_config(WindowFixture::general_section() + "[target:web]\r\nhost = h\r\n");
        QJsonObject written = settings;
        // Filled in only when the test named no language, so a test's own choice stands, even an
        // unknown code.
        if (!written.contains(QStringLiteral("language")))
            written.insert(QStringLiteral("language"), QStringLiteral("de"));
        // Written before the window is created, since the constructor reads language and column
        // widths from this file.
        write_settings(fixture->settings_file(), written);
        main = std::make_unique<Main>();
    }

private Q_SLOTS:
    void cleanup() {
        // Runs after a failed test as well, so no window is left for the next one. The order
        // matters: the window before its fixture.
        main.reset();
        fixture.reset();
    }

    void toolbar_and_menu_order() {
        start();
        QCOMPARE(main->findChildren<QToolBar*>().size(), 1);
        QCOMPARE(main->toolbar->windowTitle(), QStringLiteral("Main Toolbar"));
        QCOMPARE(main->toolbar->iconSize(), QSize(28, 28));
        QCOMPARE(main->toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        // Entries without "[de]" don't come from the catalogue: "Cache leeren" and
        // "Rechte-Probleme?" are fixed texts and read the same in English.
        QCOMPARE(
            texts_of(main->toolbar->actions()),
            (QStringList{"toolbar_mount_selected [de]", "toolbar_unmount_selected [de]",
                         "toolbar_edit [de]", "|", "toolbar_add [de]", "toolbar_delete [de]", "|",
                         "Cache leeren", "|", "toolbar_mount_all [de]", "toolbar_unmount_all [de]",
                         "toolbar_diagnose [de]", "Rechte-Probleme?"}));
        const QList<QAction*> menus = main->menuBar()->actions();
        QCOMPARE(menus.size(), 3);
        QCOMPARE(menus.at(0)->menu(), main->file_menu);
        QCOMPARE(menus.at(1)->menu(), main->language_menu);
        QCOMPARE(menus.at(2)->menu(), main->help_menu);
        QCOMPARE(texts_of(menus),
                 (QStringList{"file_menu [de]", "language_menu [de]", "help_menu [de]"}));
        QCOMPARE(main->file_menu->actions(),
                 (QList<QAction*>{main->action_export, main->action_import}));
        QCOMPARE(main->language_menu->actions(),
                 (QList<QAction*>{main->lang_de_action, main->lang_en_action}));
        QCOMPARE(
            main->help_menu->actions(),
            (QList<QAction*>{main->action_linux_help, main->action_updates, main->action_about}));
        QCOMPARE(main->action_about->text(), QStringLiteral("About Velmora [de]"));
        const QList<QAction*> all = {
            main->action_mount_sel, main->action_unmnt_sel, main->action_mount_all,
            main->action_unmnt_all, main->action_diag,      main->action_add,
            main->action_edit,      main->action_del,       main->action_export,
            main->action_import,    main->action_updates,   main->action_about,
            main->action_refresh,   main->action_linux_help};
        for (const QAction* a : all) {
            // Being children of the window, the actions are deleted with it.
            QCOMPARE(a->parent(), main.get());
            QVERIFY(a->shortcut().isEmpty());
            QVERIFY(a->isEnabled() && a->isVisible());
        }
        QVERIFY(main->action_export->icon().isNull());
        QVERIFY(!main->action_refresh->icon().isNull());
    }

    void toolbar_icons_at_the_toolbar_size() {
        start();
        main->show();
        // Sizes are reliable only once the window is on screen and its layout has run.
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        const QSize size = main->toolbar->iconSize();
        QList<int> label_heights;
        for (QAction* action : main->toolbar->actions()) {
            if (action->isSeparator())
                continue;
            // Fills the size in its longer side (an image that is not square keeps its shape).
            const QSize drawn = action->icon().pixmap(size, 1.0).size();
            // The first condition says that neither side exceeds the toolbar size, the second that
            // one side reaches it. At 28 x 28 an icon drawn 28 x 20 passes, while 20 x 20 is too
            // small and 30 x 28 too large.
            QVERIFY2(drawn.boundedTo(size) == drawn &&
                         (drawn.width() == size.width() || drawn.height() == size.height()),
                     qPrintable(action->text()));
            auto* button = qobject_cast<QToolButton*>(main->toolbar->widgetForAction(action));
            QVERIFY(button);
            label_heights.append(button->sizeHint().height());
        }
        // Equal heights: every label sits at the same line under its icon.
        QCOMPARE(QSet<int>(label_heights.begin(), label_heights.end()).size(), 1);
    }

    void actions_reach_operations_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("about") << "about";
        QTest::newRow("updates") << "updates";
        QTest::newRow("english") << "english";
        QTest::newRow("tray show") << "show";
    }
    void actions_reach_operations() {
        QFETCH(QString, action);
        start();
        ScriptedDialogs boxes;
        QString modal_class;
        QTimer poll;
        // A modal dialog opened by an action blocks trigger() until it closes. The timer keeps
        // firing inside the dialog's event loop, notes the class name and then closes it, which
        // lets the test go on.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal_class = QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            }
        });
        poll.start(10);
        if (action == u"about") {
            main->action_about->trigger();
            QCOMPARE(modal_class, QStringLiteral("AboutDialog"));
        } else if (action == u"updates") {
            main->action_updates->trigger();
            QCOMPARE(boxes.of_kind(DialogKind::critical).size(), 1);
            // The box must carry the reason on a new line after the fixed first line; the reason
            // itself depends on the system and isn't compared.
            QVERIFY(boxes.calls.at(0).text.startsWith(QStringLiteral("Could not open Store:\n")));
        } else if (action == u"english") {
            main->lang_en_action->trigger();
            QCOMPARE(main->current_lang, QStringLiteral("en"));
        } else {
            // start() creates the window without showing it, so the tray entry has something to
            // do.
            QVERIFY(main->isHidden());
            main->show_action->trigger();
            QVERIFY(main->isVisible());
        }
    }

    void language_check_mark_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("english");
        QTest::newRow("en") << "en" << true;
        QTest::newRow("de") << "de" << false;
        // No catalogue of its own: the locale's language.
        QTest::newRow("unknown code")
            << "fr" << (default_language(QLocale::system().name()) == u"en");
    }
    void language_check_mark() {
        QFETCH(QString, language);
        QFETCH(bool, english);
        start(QJsonObject{{"language", language}});
        QCOMPARE(main->lang_en_action->isChecked(), english);
        QCOMPARE(main->lang_de_action->isChecked(), !english);
        QCOMPARE(main->lang_de_action->text(), QStringLiteral("Deutsch"));
        QCOMPARE(main->lang_en_action->text(), QStringLiteral("English"));
        QVERIFY(main->lang_de_action->actionGroup() &&
                main->lang_de_action->actionGroup() == main->lang_en_action->actionGroup());
    }

    void language_switch_rewrites_texts() {
        start(QJsonObject{{"language", "de"}});
        // Set to a width that is neither saved nor a default, to see that the language switch puts
        // back the widths of the start.
        main->table->setColumnWidth(name_column, 333);
        main->lang_en_action->trigger();
        QVERIFY(main->lang_en_action->isChecked() && !main->lang_de_action->isChecked());
        QCOMPARE(main->current_lang, QStringLiteral("en"));
        QCOMPARE(main->windowTitle(), QStringLiteral("window_title [en] - V.1.0.18.0"));
        QCOMPARE(main->action_mount_sel->text(), QStringLiteral("toolbar_mount_selected [en]"));
        QCOMPARE(main->action_del->text(), QStringLiteral("toolbar_delete [en]"));
        QCOMPARE(main->action_import->text(), QStringLiteral("import_settings_action [en]"));
        QCOMPARE(main->action_updates->text(), QStringLiteral("check_for_updates_action [en]"));
        QCOMPARE(main->file_menu->title(), QStringLiteral("file_menu [en]"));
        QCOMPARE(main->language_menu->title(), QStringLiteral("language_menu [en]"));
        QCOMPARE(main->help_menu->title(), QStringLiteral("help_menu [en]"));
        // The two fixed texts stay German after the switch.
        QCOMPARE(main->action_refresh->text(), QStringLiteral("Cache leeren"));
        QCOMPARE(main->action_linux_help->text(), QStringLiteral("Rechte-Probleme?"));
        QCOMPARE(main->table->horizontalHeaderItem(name_column)->text(),
                 QStringLiteral("table_header_name [en]"));
        QCOMPARE(main->table->horizontalHeaderItem(ssh_column)->text(),
                 QStringLiteral("table_header_ssh [en]"));
        // The column with the open-drive buttons has no header text in either language.
        QVERIFY(main->table->horizontalHeaderItem(open_drive_column)->text().isEmpty());
        QCOMPARE(main->tray_icon->toolTip(), QStringLiteral("window_title [en]"));
        QCOMPARE(texts_of(main->tray_icon->contextMenu()->actions()),
                 (QStringList{"tray_show [en]", "tray_unmount_all [en]", "|", "tray_quit [en]",
                              "tray_disconnect_quit [en]"}));
        QCOMPARE(main->table->columnWidth(name_column), 180); // widths of the start come back

        // The entry already checked: nothing moves, nothing is rewritten.
        main->action_del->setText(QStringLiteral("marker"));
        // "marker" would be overwritten if the texts were set again. It survives, so choosing the
        // current language does no work, and the check mark doesn't flip off either.
        main->lang_en_action->trigger();
        QVERIFY(main->lang_en_action->isChecked());
        QCOMPARE(main->action_del->text(), QStringLiteral("marker"));
    }

    void texts_without_catalogue_entries() {
        // Takes a few keys out of the English catalogue to show what each place falls back to. The
        // default belongs to the place that asks, not to the key.
        QJsonObject en = WindowFixture::catalogue(QStringLiteral("en"));
        for (const char* key : {"window_title", "language_menu", "tray_disconnect_quit",
                                "table_header_port", "tray_quit"})
            en.remove(QString::fromLatin1(key));
        start(QJsonObject{{"language", "en"}}, {{"en", en}});
        QCOMPARE(main->windowTitle(), QStringLiteral("Velmora - V.1.0.18.0"));
        // The same missing key as in the title above, with another outcome: the title has the
        // default "Velmora", while the tooltip has none and shows the key.
        QCOMPARE(main->tray_icon->toolTip(), QStringLiteral("window_title"));
        QCOMPARE(main->language_menu->title(), QStringLiteral("&Sprache"));
        // "&&" is how Qt writes a plain ampersand in a menu text; a single one would mark the next
        // letter as mnemonic.
        QCOMPARE(main->disconnect_quit_action->text(), QStringLiteral("Trennen && Beenden"));
        QCOMPARE(main->quit_action->text(), QStringLiteral("tray_quit"));
        QCOMPARE(main->table->horizontalHeaderItem(port_column)->text(), QStringLiteral("Port"));
    }

    void toolkit_buttons_follow_the_language() {
        // The German button texts come from Qt's own catalogue, which distributions may package
        // separately. Without it there is nothing to compare.
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                           QStringLiteral("/qtbase_de.qm")))
            QSKIP("Qt's German catalogue is not installed (qt6-translations-l10n)");
        start(QJsonObject{{"language", "de"}});
        // A local object, so it is destroyed at the end of the test, ahead of the window that is
        // its parent.
        TargetDialog editor(main.get());
        editor.show();
        const QStringList german{"OK", "Abbrechen"}, english{"OK", "Cancel"};
        QCOMPARE(ok_cancel(editor.btns), german);
        QCOMPARE(password_prompt_buttons(main.get()), german);

        // An open editor follows the switch; a new prompt has the new texts.
        main->change_language(QStringLiteral("en"));
        // The open editor takes over new texts while events are processed, so the comparison is
        // repeated until it holds or time runs out. The prompt is created after the switch and can
        // be compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(ok_cancel(editor.btns), english, scaled_ms(5000));
        QCOMPARE(password_prompt_buttons(main.get()), english);
        main->change_language(QStringLiteral("de"));
        QTRY_COMPARE_WITH_TIMEOUT(ok_cancel(editor.btns), german, scaled_ms(5000));
        QCOMPARE(password_prompt_buttons(main.get()), german);
    }

    void status_texts_fit_their_column_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        for (const char* language : {"de", "en"})
            for (const char* key : {"status_connecting", "status_mounted", "status_unmounted"})
                QTest::addRow("%s %s", language, key) << language << key;
    }
    void status_texts_fit_their_column() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        const QString sheet = qApp->styleSheet();
        apply_dark(*qApp); // the program's font
        // The guard runs on a failed check too, as QVERIFY and QCOMPARE leave the function by
        // returning.
        const auto restore = qScopeGuard([&] { qApp->setStyleSheet(sheet); });
        start(QJsonObject{{"language", language}}, WindowFixture::program_catalogues());
        const QString text = translator().get(key);
        // A missing text would come back as its key, and the test would then measure the wrong
        // string.
        QVERIFY(text != key);
        const int width = main->table->columnWidth(status_column);
        // Makes sure that the width measured against is the default one, not one left from saved
        // settings.
        QCOMPARE(width, default_widths[status_column]);
        // Qt's delegate keeps a text margin on either side, and the grid line takes a pixel.
        const QStyle* style = main->table->style();
        // Both sides need the frame margin plus one pixel. With a margin of 2 and the grid shown,
        // that makes 2 * (2 + 1) + 1 = 7 pixels on top of the text.
        const int margins =
            2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, main->table) + 1) +
            (main->table->showGrid() ? 1 : 0);
        const int needed = QFontMetrics(main->table->font()).horizontalAdvance(text) + margins;
        QVERIFY2(needed <= width, qPrintable(QStringLiteral("\"%1\" needs %2 px of %3")
                                                 .arg(text).arg(needed).arg(width)));
    }

    void column_widths_data() {
        QTest::addColumn<QJsonValue>("saved");
        QTest::addColumn<QList<int>>("expected"); // -1: the width the column had
        QTest::newRow("nothing saved") << QJsonValue() << default_widths;
        QTest::newRow("ten entries")
            << QJsonValue(QJsonArray{41, 42, 43, 44, 45, 46, 47, 48, 49, 250})
            << QList<int>{41, 42, 43, 44, 45, 46, 47, 48, 49, 250};
        // Zero and negative entries are skipped one by one: columns 3 and 9 keep the width they
        // had, and the other eight take the saved value.
        QTest::newRow("zero keeps the width")
            << QJsonValue(QJsonArray{41, 42, 43, 0, 45, 46, 47, 48, 49, -5})
            << QList<int>{41, 42, 43, -1, 45, 46, 47, 48, 49, -1};
        // A list of the wrong length is dropped whole, even though its nine entries would be
        // usable by themselves.
        QTest::newRow("nine entries")
            << QJsonValue(QJsonArray{41, 42, 43, 44, 45, 46, 47, 48, 49}) << default_widths;
        QTest::newRow("eleven entries")
            << QJsonValue(QJsonArray{41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51}) << default_widths;
        QTest::newRow("empty list") << QJsonValue(QJsonArray{}) << default_widths;
    }
    void column_widths() {
        QFETCH(QJsonValue, saved);
        QFETCH(QList<int>, expected);
        QJsonObject settings{{"language", "de"}};
        // A null value stands for "nothing saved": the key is left out of the settings file rather
        // than written as null.
        if (!saved.isNull())
            settings.insert(QStringLiteral("column_widths"), saved);
        start(settings);
        // The width Qt gives a column that nobody has sized. It replaces the -1 entries, because a
        // skipped column gets this width and not its entry in default_widths.
        const int untouched = main->table->horizontalHeader()->defaultSectionSize();
        for (int& w : expected)
            if (w < 0)
                w = untouched;
        QCOMPARE(widths(main->table), expected);
        // Interactive columns can be dragged by the user; with the last one not stretching, the
        // saved widths are the ones shown.
        for (int col = 0; col < 10; ++col)
            QCOMPARE(main->table->horizontalHeader()->sectionResizeMode(col),
                     QHeaderView::Interactive);
        QVERIFY(!main->table->horizontalHeader()->stretchLastSection());

        // The change made by hand is lost in the language switch, and the widths loaded at the
        // start return, for skipped columns as well.
        main->table->setColumnWidth(name_column, 400);
        main->change_language(QStringLiteral("en"));
        QCOMPARE(widths(main->table), expected);
    }

    void rclone_label_data() {
        QTest::addColumn<QString>("rclone");
        QTest::addColumn<QString>("html");
        QTest::newRow("found")
            << QStringLiteral("/usr/bin/rclone")
            << "<b><span style='color:#39d353'>rclone: /usr/bin/rclone [de]</span></b>";
        // The label takes rich text, so a path is escaped before it goes into the markup.
        // Otherwise "<b>" in a folder name would turn into formatting and disappear from the
        // display.
        QTest::newRow("markup in the path is escaped")
            << QStringLiteral("/opt/<b>&x/rclone")
            << "<b><span style='color:#39d353'>rclone: /opt/&lt;b&gt;&amp;x/rclone [de]</span></b>";
        // "[de]" appears twice because two catalogue texts are nested: the message for a missing
        // program is put in where the path would stand in the label's text.
        QTest::newRow("not found")
            << QString()
            << "<b><span style='color:#ff6b6b'>rclone: rclone_path_not_found [de] [de]</span></b>";
    }
    void rclone_label() {
        QFETCH(QString, rclone);
        QFETCH(QString, html);
        start();
        // Replaces whatever the window found at its start, so the label doesn't depend on the
        // machine running the test.
        main->rclone = rclone;
        main->update_rc_label();
        QCOMPARE(main->lbl_rc->text(), html);
        QCOMPARE(main->lbl_rc->textFormat(), Qt::AutoText);
    }

    void overflow_button_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("toolkit look") << false;
        QTest::newRow("dark theme, padded red button") << true;
    }
    void overflow_button() {
        QFETCH(bool, dark);
        const QString sheet = qApp->styleSheet();
        if (dark)
            apply_dark(*qApp);
        const auto restore = qScopeGuard([&] { qApp->setStyleSheet(sheet); });
        start();
        // Too narrow for the toolbar's entries, which makes Qt show its extension button for the
        // rest.
        main->resize(300, 400);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        // Qt creates this button itself and the window has no member for it, so it is found by the
        // object name Qt gives it.
        auto* ext = main->toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(ext);
        QTRY_COMPARE_WITH_TIMEOUT(ext->text(), QStringLiteral(" \u2794 "), scaled_ms(5000));
        QVERIFY(ext->isVisible());
        QCOMPARE(ext->toolButtonStyle(), Qt::ToolButtonTextOnly);
        QCOMPARE(ext->toolTip(), QStringLiteral("tooltip_more_actions [de]"));

        // The arrow is drawn whole: the button gets the width its text and padding need,
        // inside the toolbar and clear of the entries still shown.
        QTRY_VERIFY_WITH_TIMEOUT(ext->width() >= ext->QToolButton::sizeHint().width(),
                                 scaled_ms(5000));
        QVERIFY(main->toolbar->rect().contains(ext->geometry()));
        // Entries that moved into the overflow are hidden, and their old geometry says nothing
        // about the present layout, so they are left out.
        for (QAction* action : main->toolbar->actions())
            if (QWidget* entry = main->toolbar->widgetForAction(action); entry && entry->isVisible())
                QVERIFY(!entry->geometry().intersects(ext->geometry()));

        // The tooltip follows a language switch only at the next resize.
        main->change_language(QStringLiteral("en"));
        // Still the German text although the language has changed; this pins the present
        // behaviour, and the new width below brings the English one.
        QCOMPARE(ext->toolTip(), QStringLiteral("tooltip_more_actions [de]"));
        main->resize(320, 400);
        QTRY_COMPARE_WITH_TIMEOUT(ext->toolTip(), QStringLiteral("tooltip_more_actions [en]"),
                                  scaled_ms(5000));
    }

    void close_hides_to_tray() {
        start(QJsonObject{{"language", "en"}});
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        main->table->setColumnWidth(name_column, 321);
        // start() wrote this file. With it removed, what is read below can only come from closing
        // the window.
        QFile::remove(fixture->settings_file());
        // close() returns false because the window refuses the close event; it hides and stays
        // alive behind its tray icon.
        QVERIFY(!main->close());
        QVERIFY(main->isHidden());
        QVERIFY(main->tray_icon->isVisible());
        const QJsonObject saved = read_json(fixture->settings_file());
        QCOMPARE(saved.value("language").toString(), QStringLiteral("en"));
        // The width set by hand a few lines up has been saved, along with the language, without
        // the program having ended.
        QCOMPARE(saved.value("column_widths").toArray().at(name_column).toInt(), 321);
    }

    void tray_quit_ends_event_loop() {
        start();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QFile::remove(fixture->settings_file());
        // Queued so that it runs inside exec(); a quit requested before the loop has started would
        // have no effect on it.
        QTimer::singleShot(0, main.get(), [this] { main->quit_action->trigger(); });
        // If quitting fails, the loop ends with 99 after five seconds and the comparison below
        // fails, instead of the test hanging.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(main->is_quitting);
        QVERIFY(!main->tray_icon->isVisible());
        // The settings file was removed above, so its presence shows that quitting saves the
        // settings as well.
        QVERIFY(QFile::exists(fixture->settings_file()));
        // Once quitting, a close request really closes.
        QVERIFY(main->close());
    }

    void quit_waits_for_workers() {
        // Sets up by hand what start() would do, because the window here needs its own timings.
        main.reset();
        fixture = std::make_unique<WindowFixture>();
        fixture->write_config(WindowFixture::general_section());
        MainTimings timings;
        // Lies between the run times of the two workers, 200 ms and 2500 ms, so one ends within
        // the wait and the other doesn't.
        timings.quit_wait_ms = 600;
        main = std::make_unique<Main>(timings);
        // A worker that ends within the wait, and one that outlives it.
        QThread* quick = QThread::create([] { QThread::msleep(200); });
        QThread* slow = QThread::create([] { QThread::msleep(2500); });
        // As children, the threads would be destroyed together with the window, and Qt aborts the
        // program when a QThread is destroyed while still running.
        quick->setParent(main.get());
        slow->setParent(main.get());
        quick->start();
        slow->start();
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(0, main.get(), [this] { main->quit_application(); });
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        // Well above the 600 ms wait and below the 2500 ms of the slow worker, so the quit can't
        // have waited for that one to finish.
        QVERIFY(clock.elapsed() < 2000);
        QVERIFY(quick->isFinished());
        // The finished worker remains a child and is deleted with the window.
        QCOMPARE(quick->parent(), main.get());
        // The running one was let go of: destroying the window must not destroy it.
        QVERIFY(slow->isRunning());
        QCOMPARE(slow->parent(), nullptr);
        // The window goes while the slow thread is still running, which works because it no longer
        // is the thread's parent.
        main.reset();
        // Without a parent the thread belongs to the test, which has to let it finish before
        // deleting it.
        QVERIFY(slow->wait(5000));
        delete slow;
    }

    void show_window_restores_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("minimised") << "minimised";
        QTest::newRow("maximised") << "maximised";
    }
    void show_window_restores() {
        QFETCH(QString, state);
        start();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        if (state == u"hidden")
            main->hide();
        else if (state == u"minimised")
            main->showMinimized();
        else
            main->showMaximized();
        // The first entry of the tray menu is the one that shows the window.
        main->tray_icon->contextMenu()->actions().at(0)->trigger();
        QVERIFY(main->isVisible());
        // Masked because other state bits, such as the one for the active window, may be set. A
        // maximised window comes back at normal size too, not just a minimised one.
        QCOMPARE(main->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized),
                 Qt::WindowNoState);
    }

    void tray_click() {
        start();
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        // The signal is emitted directly in place of a real click on the tray. A double click and
        // the context menu request leave the window as it is; a plain click toggles between shown
        // and hidden.
        Q_EMIT main->tray_icon->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(main->isVisible());
        Q_EMIT main->tray_icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(main->isHidden());
        Q_EMIT main->tray_icon->activated(QSystemTrayIcon::Context);
        QVERIFY(main->isHidden());
        Q_EMIT main->tray_icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(main->isVisible());
        // A minimised window is not hidden: a click hides it.
        main->showMinimized();
        Q_EMIT main->tray_icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(main->isHidden());
    }
};

QTEST_MAIN(TestWindowChrome)
#include "test_window_chrome.moc"
