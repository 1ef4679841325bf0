/*
 * Reads a target table's names and selection as plain values, and picks an entry in a row's menu
 * while that menu is open.
 */
#include "support/table_rows.h"

#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QtTest>

QStringList row_names(const TargetTableWidget* table) {
    QStringList names;
    for (int r = 0; r < table->rowCount(); ++r)
        names << (table->item(r, name_column) ? table->item(r, name_column)->text()
                                              : QStringLiteral("<none>"));
    return names;
}

int selected_row(const TargetTableWidget* table) {
    // A list of rows, so both an empty and a multiple selection fall through to -1.
    const auto rows = table->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

void choose_row_menu_entry(Main& window, int row, const QString& entry) {
    // Armed before the menu is opened, because the call that opens it returns only once the menu
    // has closed.
    QTimer::singleShot(100, [entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        // QFAIL leaves only this lambda, so the menu is closed first to let the opening call
        // return.
        menu->close();
        QFAIL("entry not in the menu");
    });
    const QRect cell = window.table->visualItemRect(window.table->item(row, name_column));
    window.show_target_context_menu(cell.center());
}
