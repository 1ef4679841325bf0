#include "core/errors.h"
#include "core/ini_config.h"
#include "support/wait_limits.h"
#include "support/window_fixture.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"
#include "window/target_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

IniConfig parse(const QByteArray& text) {
    IniConfig cfg;
    cfg.read_bytes(text, QStringLiteral("config.ini"));
    return cfg;
}

// The check box is looked up among the children of the cell's widget, so a box set directly as the
// cell widget would not be found. nullptr covers both an empty cell and a cell without a box.
QCheckBox* refresh_box(const QTableWidget* table, int row) {
    QWidget* cell = table->cellWidget(row, auto_refresh_column);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

// rows() takes nullptr as "this row offers no SSH login", so the absence of the button is a result
// here and not an error.
QPushButton* ssh_button(const QTableWidget* table, int row) {
    QWidget* cell = table->cellWidget(row, ssh_column);
    return cell ? cell->findChild<QPushButton*>() : nullptr;
}

// The reload's own text columns; the status is the status pass's, which the reload runs last.
QStringList row_texts(const QTableWidget* table, int row) {
    QStringList texts;
    for (int col = name_column; col < status_column; ++col) {
        const QTableWidgetItem* item = table->item(row, col);
        texts.append(item ? item->text() : QStringLiteral("<none>"));
    }
    return texts;
}

// Tests address these rows by index: 0 is alpha, 1 is box, 2 is gamma. alpha and gamma leave out
// the type and so count as sftp, box is the Dropbox row, and gamma alone has auto_refresh on.
const QByteArray three_targets =
    "[target:alpha]\r\nletter = X:\r\nhost = a.example\r\n\r\n"
    "[target:box]\r\ntype = dropbox\r\nletter = auto\r\nremote_name = db\r\n\r\n"
    "[target:gamma]\r\nletter = G:\r\nhost = g.example\r\nauto_refresh = on\r\n\r\n";

// Runs `step` on the context menu as soon as one is open, while this object lives.
class MenuWatcher {
public:
    // The watcher must exist before the menu signal is emitted, since that call does not return
    // while the menu is open. The step has to close the menu, or the test would hang in the menu's
    // loop.
    explicit MenuWatcher(std::function<void(QMenu*)> step) : step_(std::move(step)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // Stopped before the step runs, so that events handled inside the step cannot
                // start it a second time.
                poll_.stop();
                step_(menu);
            }
        });
        // The timer fires only while an event loop runs; the open menu's own loop provides one.
        poll_.start(10);
    }

private:
    std::function<void(QMenu*)> step_;
    // Declared after step_ and therefore destroyed first, which ends the connection before the
    // function it calls goes away.
    QTimer poll_;
};

} // namespace

class TestTargetTable : public QObject {
    Q_OBJECT
private:
    // Declared before main so that, even without cleanup(), the window would be destroyed before
    // the fixture.
    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<Main> main;

    // Swaps the config in memory and rebuilds the table; the config file is not rewritten. An
    // AppError from the reload passes through to the caller, with the new cfg already in place.
    void load(const QByteArray& targets) {
        main->cfg = parse(WindowFixture::general_section() + targets);
        main->reload_table();
    }

private Q_SLOTS:
    void init() {
        fixture = std::make_unique<WindowFixture>();
        fixture->write_config(WindowFixture::general_section());
        fixture->write_language_setting(QStringLiteral("de"));
        main = std::make_unique<Main>();
    }
    void cleanup() {
        main.reset();
        fixture.reset();
    }

    void widget_settings() {
        TargetTableWidget table;
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(table.columnCount(), column_count);
        // The view's own dragging is off although drops are accepted; the widget has drag fields
        // of its own, checked below.
        QVERIFY(!table.dragEnabled());
        QVERIFY(table.acceptDrops());
        QVERIFY(!table.showDropIndicator());
        QCOMPARE(table.selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table.selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table.editTriggers(), QAbstractItemView::NoEditTriggers);
        // A fresh widget has no drag under way: no start position, and -1 for both rows, as 0
        // would be a valid row.
        QVERIFY(!table.drag_start_pos);
        QCOMPARE(table.drag_source_row, -1);
        QCOMPARE(table.drop_target_row, -1);
    }

    // "texts" lists the columns from name to status. rows() compares the first six and leaves out
    // the seventh, the status, which another pass fills in.
    void rows_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("ssh");

        // The letter "x" is shown as "X:": it is put in upper case and given a colon.
        QTest::newRow("sftp, every key")
            << QByteArray("[target:web]\r\nletter = x\r\ntype = sftp\r\nhost = h.example\r\n"
                          "port = 2222\r\nuser = anna\r\nkey_file = C:/k/id\r\n")
            << QStringList{"web", "X:", "h.example", "2222", "anna", "C:/k/id", ""} << false
            << true;
        QTest::newRow("sftp, absent keys take defaults")
            << QByteArray("[target:bare]\r\n") << QStringList{"bare", "", "", "22", "root", "", ""}
            << false << true;
        // Here port and user are present but empty and stay so in the table, while the row before
        // shows 22 and root for absent keys.
        QTest::newRow("empty keys stay empty")
            << QByteArray("[target:e]\r\nletter =\r\nport =\r\nuser =\r\nhost =\r\n")
            << QStringList{"e", "", "", "", "", "", ""} << false << true;
        QTest::newRow("type in capitals is sftp")
            << QByteArray("[target:up]\r\ntype = SFTP\r\nhost = u\r\n")
            << QStringList{"up", "", "u", "22", "root", "", ""} << false << true;
        // The Dropbox form fills the same columns differently: the host column shows "Dropbox: "
        // and the remote name, port and user show "-", and the key file column shows the path. The
        // stored host, port, user and key_file do not appear.
        QTest::newRow("dropbox form ignores sftp keys")
            << QByteArray("[target:db]\r\ntype = Dropbox\r\nletter = auto\r\nremote_name = my "
                          "box\r\nhost = h\r\n"
                          "port = 9\r\nuser = u\r\npath = /docs\r\nkey_file = k\r\n")
            << QStringList{"db", "Auto", "Dropbox: my box", "-", "-", "/docs", ""} << false
            << false;
        QTest::newRow("dropbox without remote or path")
            << QByteArray("[target:db]\r\ntype = dropbox\r\n")
            << QStringList{"db", "", "Dropbox: ", "-", "-", "/", ""} << false << false;
        // An unknown type is displayed like sftp, defaults included, but gets no SSH button.
        // Display form and SSH login are thus decided separately.
        QTest::newRow("other type: sftp form, no ssh")
            << QByteArray("[target:w]\r\ntype = webdav\r\nhost = w\r\n")
            << QStringList{"w", "", "w", "22", "root", "", ""} << false << false;
        // An empty type is not an absent one: the sftp default does not apply, so there is no SSH
        // button.
        QTest::newRow("empty type: sftp form, no ssh")
            << QByteArray("[target:w]\r\ntype =\r\n")
            << QStringList{"w", "", "", "22", "root", "", ""} << false << false;
        QTest::newRow("AUTO in any case shows Auto")
            << QByteArray("[target:a]\r\nletter = AuTo\r\n")
            << QStringList{"a", "Auto", "", "22", "root", "", ""} << false << true;
        QTest::newRow("name keeps its colons")
            << QByteArray("[target:a:b:c]\r\nletter = q:\\\r\n")
            << QStringList{"a:b:c", "Q:", "", "22", "root", "", ""} << false << true;
        QTest::newRow("section target: gives the empty name")
            << QByteArray("[target:]\r\n") << QStringList{"", "", "", "22", "root", "", ""} << false
            << true;
        // rows() expects exactly one row, so the section with the capital T must be skipped and
        // not shown under another name.
        QTest::newRow("prefix in other case is no target")
            << QByteArray("[Target:no]\r\n[target:yes]\r\n")
            << QStringList{"yes", "", "", "22", "root", "", ""} << false << true;
        // This row and the four after it cover the boolean words: yes, on and 1 switch the box on,
        // off and 0 leave it off, and case does not matter.
        QTest::newRow("auto_refresh Yes")
            << QByteArray("[target:r]\r\nauto_refresh = Yes\r\n")
            << QStringList{"r", "", "", "22", "root", "", ""} << true << true;
        QTest::newRow("auto_refresh ON")
            << QByteArray("[target:r]\r\nauto_refresh = ON\r\n")
            << QStringList{"r", "", "", "22", "root", "", ""} << true << true;
        QTest::newRow("auto_refresh 1")
            << QByteArray("[target:r]\r\nauto_refresh = 1\r\n")
            << QStringList{"r", "", "", "22", "root", "", ""} << true << true;
        QTest::newRow("auto_refresh off")
            << QByteArray("[target:r]\r\nauto_refresh = off\r\n")
            << QStringList{"r", "", "", "22", "root", "", ""} << false << true;
        QTest::newRow("auto_refresh 0")
            << QByteArray("[target:r]\r\nauto_refresh = 0\r\n")
            << QStringList{"r", "", "", "22", "root", "", ""} << false << true;
        QTest::newRow("%% in a value reads as %")
            << QByteArray("[target:p]\r\nkey_file = C:/100%%/id\r\n")
            << QStringList{"p", "", "", "22", "root", "C:/100%/id", ""} << false << true;
    }
    void rows() {
        QFETCH(QByteArray, section);
        QFETCH(QStringList, texts);
        QFETCH(bool, checked);
        QFETCH(bool, ssh);
        load(section);
        QTableWidget* table = main->table;
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(row_texts(table, 0), texts.mid(0, 6));
        // Unlike row_texts(), this loop includes the status column: its item must exist too, with
        // the same flags and no tooltip.
        for (int col = name_column; col <= status_column; ++col) {
            QCOMPARE(table->item(0, col)->flags(), Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                                                       Qt::ItemIsDragEnabled |
                                                       Qt::ItemIsDropEnabled);
            QVERIFY(table->item(0, col)->toolTip().isEmpty());
        }
        // A reload leaves the open-drive cell with neither item nor widget.
        QVERIFY(!table->item(0, open_drive_column) && !table->cellWidget(0, open_drive_column));
        QVERIFY(refresh_box(table, 0));
        QCOMPARE(refresh_box(table, 0)->isChecked(), checked);
        QVERIFY(refresh_box(table, 0)->text().isEmpty());
        // The button must be there exactly when the row expects it, so a superfluous one fails as
        // well.
        QCOMPARE(ssh_button(table, 0) != nullptr, ssh);
        if (ssh)
            QVERIFY(ssh_button(table, 0)->text().isEmpty());
    }

    void bad_section_leaves_table_as_it_was_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("unknown boolean word") << QByteArray("auto_refresh = maybe\r\n");
        // A present but empty auto_refresh is an error and not "off"; only an absent key counts as
        // off.
        QTest::newRow("empty boolean") << QByteArray("auto_refresh =\r\n");
        QTest::newRow("value with a lone %") << QByteArray("host = 50%off\r\n");
    }
    void bad_section_leaves_table_as_it_was() {
        QFETCH(QByteArray, bad);
        load(three_targets);
        QTableWidget* table = main->table;
        // The addresses are kept to prove that the old objects are still in the table. Equal texts
        // alone would not rule out that the rows had been cleared and filled again.
        const QCheckBox* box = refresh_box(table, 2);
        const QTableWidgetItem* name_item = table->item(0, name_column);

        // The bad section comes last: nothing before it may have been written either.
        main->cfg =
            parse(WindowFixture::general_section() + "[target:one]\r\n\r\n[target:bad]\r\n" + bad);
        // The good section "one" is read before the bad one. Had it been written at once, row 0
        // would have changed before the exception came.
        QVERIFY_THROWS_EXCEPTION(AppError, main->reload_table());
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, name_column), name_item);
        QCOMPARE(refresh_box(table, 2), box);
        QCOMPARE(row_texts(table, 1), (QStringList{"box", "Auto", "Dropbox: db", "-", "-", "/"}));
    }

    void rebuild_in_place() {
        load(three_targets);
        QTableWidget* table = main->table;
        // Put in by hand, to show that a reload clears this cell even though the row itself stays.
        table->setCellWidget(0, open_drive_column, new QPushButton(QStringLiteral("open X:")));
        // Row 2 disappears in the next load. A QPointer turns null when its widget is destroyed,
        // so it shows whether the button's cell widget is really gone and not just hidden.
        QPointer<QWidget> dropped_ssh = table->cellWidget(2, ssh_column);
        QVERIFY(dropped_ssh);

        // alpha becomes a Dropbox target, gamma goes away.
        load("[target:alpha]\r\ntype = dropbox\r\nremote_name = r\r\n\r\n[target:box]\r\ntype = "
             "dropbox\r\n");
        // Widgets given up with deleteLater() are destroyed when this event is delivered, and no
        // event loop runs here to do it. Without this call the QPointer check could fail although
        // the widget was already on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(table->rowCount(), 2);
        QVERIFY(!table->cellWidget(0, open_drive_column));
        // alpha had an SSH button as sftp; its row is reused for the Dropbox form, so the old
        // button must not remain.
        QVERIFY(!ssh_button(table, 0));
        QCOMPARE(row_texts(table, 0), (QStringList{"alpha", "", "Dropbox: r", "-", "-", "/"}));
        QVERIFY(!dropped_ssh);

        load("");
        QCOMPARE(table->rowCount(), 0);
    }

    void target_list_is_read_step_by_step() {
        IniConfig cfg = parse(WindowFixture::general_section() +
                              "[target:a]\r\n\r\n[target:b]\r\nauto_refresh = x\r\n\r\n"
                              "[target:c]\r\n");
        QStringList seen;
        bool failed = false;
        try {
            // Reading goes target by target: "a" is handed out, the step to "b" throws on "x", and
            // "c" is not reached.
            for (const TargetPair& pair : TargetList(cfg)) {
                QCOMPARE(pair.first, pair.second.name);
                seen.append(pair.first);
            }
        } catch (const AppError& e) {
            failed = true;
            QCOMPARE(e.message(), QStringLiteral("Not a boolean: x"));
        }
        QVERIFY(failed);
        QCOMPARE(seen, QStringList{"a"});

        // Values are read when a step comes, not when the iteration starts.
        cfg = parse(WindowFixture::general_section() + "[target:a]\r\n\r\n[target:b]\r\n");
        // The iterator stands on "a" when the host of "b" is set. The step to "b" must deliver
        // "late", so neither the list nor begin() may have taken a copy of the later sections.
        TargetList list(cfg);
        auto it = list.begin();
        cfg.set(QStringLiteral("target:b"), QStringLiteral("host"), QStringLiteral("late"));
        ++it;
        QCOMPARE((*it).second.host, QStringLiteral("late"));
        QCOMPARE((*it).second.type, QStringLiteral("sftp"));
        QVERIFY(!(*it).second.auto_refresh);
    }

    // The record keeps the type as written, "DropBox", although the table treats the word without
    // regard to case. Code that uses the record must therefore compare it that way itself.
    void record_keeps_type_text() {
        const IniConfig cfg = parse(WindowFixture::general_section() +
                                    "[target:x]\r\ntype = DropBox\r\npass = abc\r\n");
        const QList<TargetPair> pairs = TargetList(cfg).collect();
        QCOMPARE(pairs.size(), 1);
        QCOMPARE(pairs.at(0).second.type, QStringLiteral("DropBox"));
        QCOMPARE(pairs.at(0).second.pass, QStringLiteral("abc"));
        QCOMPARE(pairs.at(0).second.path, QStringLiteral("/"));
    }

    void selected_names() {
        load(three_targets);
        // Loading rows selects none of them, so the list is empty and not the first target.
        QVERIFY(main->selected_names().isEmpty());
        main->table->selectRow(1);
        QCOMPARE(main->selected_names(), QStringList{"box"});
        main->table->selectRow(2);
        QCOMPARE(main->selected_names(), QStringList{"gamma"});
    }

    void row_tooltips() {
        load(three_targets);
        // The expected text is the catalogue key plus the language, so a wrong key shows up as
        // clearly as a wrong language.
        QCOMPARE(refresh_box(main->table, 0)->toolTip(),
                 QStringLiteral("tooltip_auto_refresh [de]"));
        QCOMPARE(ssh_button(main->table, 0)->toolTip(), QStringLiteral("tooltip_ssh_login [de]"));
    }

    // ---- context menu ------------------------------------------------------------------

    void context_menu_entries_data() {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<bool>("drop_section"); // the section disappears after the rebuild
        QTest::addColumn<bool>("ssh_enabled");
        QTest::newRow("sftp") << QByteArray("[target:t]\r\ntype = sftp\r\n") << false << true;
        QTest::newRow("SFTP in capitals")
            << QByteArray("[target:t]\r\ntype = SFTP\r\n") << false << true;
        QTest::newRow("type absent") << QByteArray("[target:t]\r\n") << false << true;
        QTest::newRow("dropbox") << QByteArray("[target:t]\r\ntype = dropbox\r\n") << false
                                 << false;
        QTest::newRow("other type")
            << QByteArray("[target:t]\r\ntype = webdav\r\n") << false << false;
        // The section says dropbox but is removed before the menu opens. The entry is enabled
        // nevertheless, because an absent type falls back to sftp.
        QTest::newRow("section gone counts as sftp")
            << QByteArray("[target:t]\r\ntype = dropbox\r\n") << true << true;
    }
    void context_menu_entries() {
        QFETCH(QByteArray, section);
        QFETCH(bool, drop_section);
        QFETCH(bool, ssh_enabled);
        load(section);
        // Taken out after the table was built and without a reload, so the row is still there to
        // click while the config no longer knows the target.
        if (drop_section)
            main->cfg.remove_section(QStringLiteral("target:t"));
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));

        QStringList texts;
        QList<bool> enabled;
        bool opened = false;
        // The lambda notes the entries while the menu is open and then closes it, which lets the
        // emit below return. The checks come afterwards, when the lists are complete.
        MenuWatcher watcher([&](QMenu* menu) {
            opened = true;
            for (QAction* a : menu->actions()) {
                texts.append(a->isSeparator() ? QStringLiteral("|") : a->text());
                enabled.append(a->isEnabled());
            }
            menu->close();
        });
        // The signal is emitted directly in place of a real right click. visualItemRect() gives
        // viewport coordinates, the same kind that itemAt() takes.
        Q_EMIT main->table->customContextMenuRequested(
            main->table->visualItemRect(main->table->item(0, host_or_remote_column)).center());
        QVERIFY(opened);
        // Separators are noted as "|" and take up places of their own, so these eight entries line
        // up with the eight flags below. Only the second flag, the SSH login, depends on the row.
        QCOMPARE(texts, (QStringList{"context_mount [de]", "context_ssh_login [de]",
                                     "context_unmount [de]", "|", "context_edit [de]",
                                     "context_duplicate [de]", "|", "context_delete [de]"}));
        QCOMPARE(enabled, (QList<bool>{true, ssh_enabled, true, true, true, true, true, true}));
    }

    void context_menu_selects_row_and_leaves_nothing() {
        load(three_targets);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        TargetTableWidget* table = main->table;
        // The selection starts on another row, so the change to gamma must come from the menu
        // request on row 2.
        table->selectRow(0);
        // Several rounds, because menus that were kept as children of the table would pile up with
        // each opening.
        for (int round = 0; round < 3; ++round) {
            bool opened = false;
            MenuWatcher watcher([&](QMenu* menu) {
                opened = true;
                QTest::keyClick(menu, Qt::Key_Escape);
            });
            Q_EMIT table->customContextMenuRequested(
                table->visualItemRect(table->item(2, user_column)).center());
            QVERIFY(opened);
            QCOMPARE(main->selected_names(), QStringList{"gamma"});
        }
        // A menu released with deleteLater() is still a child of the table until this event is
        // delivered; the search below would otherwise find it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(table->findChildren<QMenu*>().isEmpty());
    }

    void context_menu_needs_an_item_data() {
        QTest::addColumn<int>("column"); // -1: below the last row
        QTest::newRow("below the rows") << -1;
        QTest::newRow("button column") << int(open_drive_column);
        QTest::newRow("check box column") << int(auto_refresh_column);
        QTest::newRow("ssh column") << int(ssh_column);
    }
    void context_menu_needs_an_item() {
        QFETCH(int, column);
        load(three_targets);
        // Makes room for the position 20 pixels below the last row; the check on the viewport
        // height confirms it.
        main->resize(1400, 700);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        TargetTableWidget* table = main->table;
        // Makes sure the first row's open-drive cell holds no widget before it is used as a
        // position.
        table->setCellWidget(0, open_drive_column, nullptr);
        table->selectRow(1);
        QPoint pos;
        if (column < 0) {
            const QRect last = table->visualItemRect(table->item(2, name_column));
            pos = QPoint(last.center().x(), last.bottom() + 20);
            QVERIFY(pos.y() < table->viewport()->height());
        } else {
            // Two pixels in from the cell's corner, clear of its border. These three columns hold
            // widgets or nothing, but no items.
            pos = QPoint(table->columnViewportPosition(column) + 2,
                         table->rowViewportPosition(0) + 2);
        }
        // Checks the precondition: with an item at this position the test would prove nothing.
        QVERIFY(!table->itemAt(pos));
        bool opened = false;
        MenuWatcher watcher([&](QMenu* menu) {
            opened = true;
            menu->close();
        });
        // A menu, if one opened, would run its own loop here; without one the call returns.
        Q_EMIT table->customContextMenuRequested(pos);
        // Gives the 10 ms polling time to notice a menu that opened without blocking the call.
        QTest::qWait(scaled_ms(50));
        QVERIFY(!opened);
        // A request that hits no item must not move the selection either; it was set to row 1
        // beforehand.
        QCOMPARE(main->selected_names(), QStringList{"box"});
    }

    void context_menu_defaults_when_catalogue_lacks_key() {
        cleanup();
        QJsonObject en = WindowFixture::catalogue(QStringLiteral("en"));
        en.remove(QStringLiteral("context_delete"));
        en.remove(QStringLiteral("context_ssh_login"));
        fixture = std::make_unique<WindowFixture>(QMap<QString, QJsonObject>{{"en", en}});
        fixture->write_config(WindowFixture::general_section());
        fixture->write_language_setting(QStringLiteral("en"));
        main = std::make_unique<Main>();
        load(three_targets);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QStringList texts;
        MenuWatcher watcher([&](QMenu* menu) {
            for (QAction* a : menu->actions())
                texts.append(a->text());
            menu->close();
        });
        Q_EMIT main->table->customContextMenuRequested(
            main->table->visualItemRect(main->table->item(0, name_column)).center());
        QCOMPARE(texts.size(), 8);
        QCOMPARE(texts.value(0), QStringLiteral("context_mount [en]"));
        QCOMPARE(texts.value(1), QStringLiteral("Login to SSH"));
        QCOMPARE(texts.value(7), QStringLiteral("Löschen"));
    }
};

// The tests create real widgets, so a QApplication is needed here, which this macro sets up when
// QtWidgets is included.
QTEST_MAIN(TestTargetTable)
#include "test_target_table.moc"
