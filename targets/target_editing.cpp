// Main's operations that add, edit, duplicate and delete targets. Each writes config.ini at
// once; an error (a refused value, a failed save) ends the operation, a failed save with an
// error box.

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "targets/target_dialog.h"
#include "targets/target_sections.h"
#include "targets/target_table_widget.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/slot_guard.h"
#include "window/table_columns.h"

#include <QAction>
#include <QMessageBox>
#include <QTableWidgetItem>

namespace {

// A record without a name reads as empty. One from an accepted dialog has a name, because
// build_record() refuses a blank one.
QString record_name(const EditorRecord& record) {
    return record_value(record, target_key::name).value_or(QString());
}

void show_name_exists(QWidget* parent) {
    dialogs().critical(parent, translator().get(QStringLiteral("generic_error_title")),
                       translator().get(QStringLiteral("name_exists_error")));
}

// The first row whose name cell shows `name`, or -1.
int row_of(const TargetTableWidget* table, const QString& name) {
    for (int row = 0; row < table->rowCount(); ++row) {
        // item() returns null for a cell that was never filled, so such rows are passed over.
        const QTableWidgetItem* item = table->item(row, name_column);
        if (item && item->text() == name)
            return row;
    }
    return -1;
}

} // namespace

void Main::add_target() {
    guarded([&] {
        TargetDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        if (cfg.has_section(target_section_name(record_name(dialog.data)))) {
            show_name_exists(this);
            return;
        }
        add_target_section(cfg, dialog.data);
        save_config();
        reload_table();
    });
}

void Main::edit_target() {
    guarded([&] {
        const QStringList names = selected_names();
        if (names.isEmpty())
            return;
        const QString name = names.first();
        if (!cfg.has_section(target_section_name(name)))
            return;
        std::optional<TargetRecord> preset;
        for (const auto& [target_name, record] : list_targets()) {
            if (target_name == name) {
                preset = record;
                break;
            }
        }
        TargetDialog dialog(this, preset);
        if (dialog.exec() != QDialog::Accepted)
            return;
        // The configuration is read again: the dialog's event loop may have changed it.
        if (!cfg.has_section(target_section_name(name)))
            return;
        const QString new_name = record_name(dialog.data);
        if (new_name != name && cfg.has_section(target_section_name(new_name))) {
            show_name_exists(this);
            return;
        }
        cfg = replace_target_section(cfg, name, dialog.data);
        // Before the save, which may fail: the renamed section is in force either way.
        _carry_mount_state(name, new_name);
        save_config();
        reload_table();
        const int row = row_of(table, new_name);
        if (row >= 0)
            table->selectRow(row);
    });
}

void Main::duplicate_target(const QString& name) {
    guarded([&] {
        if (!cfg.has_section(target_section_name(name)))
            return;
        const QString copy = copy_name_for(
            cfg, name,
            translator().get(QStringLiteral("copy_name_suffix"), QStringLiteral("Kopie")));
        cfg = duplicate_target_section(cfg, name, copy);
        save_config();
        reload_table();
        const int row = row_of(table, copy);
        if (row >= 0) {
            table->selectRow(row);
            table->scrollToItem(table->item(row, name_column));
        }
    });
}

void Main::delete_target() {
    guarded([&] {
        const QStringList names = selected_names();
        if (names.isEmpty())
            return;
        const QString shown = names.size() == 1 ? names.first() : names.join(QStringLiteral(", "));
        const QString title = translator().get(QStringLiteral("delete_confirm_title"),
                                               QStringLiteral("Verbindung löschen"));
        const QString text = translator().get(
            QStringLiteral("delete_confirm_text"),
            QStringLiteral("Möchtest du die Verbindung \u201E{name}\u201C wirklich löschen?\n\n"
                           "Der Eintrag wird dauerhaft aus der Konfiguration entfernt."),
            TextValues{{QStringLiteral("name"), shown}});
        // A name is data: "<b>x</b>" is shown as written, never rendered.
        if (dialogs().question(this, title, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No, Qt::PlainText) != QMessageBox::Yes)
            return;
        delete_target_sections(cfg, names);
        save_config();
        reload_table();
    });
}

// Call it once, after the actions are created: a second call would connect everything twice and
// run each operation twice per click. The lambdas drop the checked flag that triggered carries.
void Main::connect_target_actions() {
    connect(action_add, &QAction::triggered, this, [this] { add_target(); });
    connect(action_edit, &QAction::triggered, this, [this] { edit_target(); });
    connect(action_del, &QAction::triggered, this, [this] { delete_target(); });
    connect(action_export, &QAction::triggered, this, [this] { export_settings(); });
    connect(action_import, &QAction::triggered, this, [this] { import_settings(); });
    connect(action_pick_rc, &QAction::triggered, this, [this] { pick_rclone(); });
    connect(action_open_ini, &QAction::triggered, this, [this] { open_ini(); });
}
