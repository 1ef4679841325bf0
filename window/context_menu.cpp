/*
 * Answers a right click on the target table: it finds the row, selects it, shows a menu and runs
 * the chosen operation. Mounting, unmounting, SSH login and duplicating receive the target's name,
 * while edit_target and delete_target work on the table's selection. The row therefore has to be
 * selected before either of them is called.
 */
#include "core/program_values.h"
#include "core/translator.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/standard_icons.h"
#include "window/table_columns.h"

#include <QMenu>
#include <QStyle>

void Main::show_target_context_menu(const QPoint& pos) {
    // The position is in viewport coordinates, as itemAt expects; a click on empty space finds no
    // item and opens no menu.
    QTableWidgetItem* hit = table->itemAt(pos);
    if (!hit)
        return;
    const int row = hit->row();
    table->selectRow(row);
    const QTableWidgetItem* name_item = table->item(row, name_column);
    if (!name_item)
        return;
    // Read before the menu opens: the status timer keeps running while it is shown.
    const QString name = name_item->text();

    // A menu per request, gone when the request ends, so repeated clicks leave nothing behind.
    QMenu menu(table);
    menu.setStyleSheet(
        QStringLiteral("QMenu::separator { height: 1px; background: #747d89; margin: 7px 10px; }"));
    const auto entry = [&](QStyle::StandardPixmap icon, const char* key,
                           const QString& default_text) {
        return menu.addAction(standard_icon(style(), icon),
                              translator().get(QString::fromLatin1(key), default_text));
    };
    QAction* mount = entry(QStyle::SP_DriveNetIcon, "context_mount", QStringLiteral("Mounten"));
    QAction* ssh = entry(QStyle::SP_ArrowForward, "context_ssh_login", QStringLiteral("Login to SSH"));
    QAction* unmount = entry(QStyle::SP_DialogCancelButton, "context_unmount", QStringLiteral("Unmounten"));
    menu.addSeparator();
    QAction* edit = entry(QStyle::SP_FileDialogDetailedView, "context_edit", QStringLiteral("Bearbeiten"));
    QAction* duplicate = entry(QStyle::SP_FileDialogNewFolder, "context_duplicate", QStringLiteral("Duplizieren"));
    menu.addSeparator();
    QAction* remove = entry(QStyle::SP_TrashIcon, "context_delete", QStringLiteral("Löschen"));

    // The stored type is lowered first, so "SFTP" and "sftp" count as the same. login_to_ssh stays
    // silent for other types, and the greyed entry shows that beforehand.
    ssh->setEnabled(TargetSection(cfg, name).type().toLower() == sftp_type);

    // Blocks until the menu closes and returns null when it is dismissed; null equals none of the
    // entries, so nothing runs.
    QAction* chosen = menu.exec(table->viewport()->mapToGlobal(pos));
    if (chosen == mount)
        mount_one(name);
    else if (chosen == unmount)
        unmount_one(name);
    else if (chosen == ssh)
        login_to_ssh(name);
    else if (chosen == edit)
        edit_target();
    else if (chosen == duplicate)
        duplicate_target(name);
    else if (chosen == remove)
        delete_target();
}
