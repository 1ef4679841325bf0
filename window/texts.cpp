/*
 * Puts the translated texts on the window's title, actions, menus, table header and tray menu, and
 * sets the column widths. retranslate_ui changes existing objects and creates none, so the
 * toolbar, menus, table and tray must be built before it runs. It can run again after each
 * language change, once the translator holds the new language. Texts that depend on state are
 * rebuilt at its end, the rclone label by update_rc_label.
 */
#include "core/program_values.h"
#include "core/translator.h"
#include "targets/target_table_widget.h"
#include "window/main_window.h"
#include "window/table_columns.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>

namespace {

struct Column {
    const char* key; // nullptr: the header stays empty
    const char* default_text;
    int width;
};

// The position in this list is the column's index in the table, for the header text and the
// default width alike. A new column must go in at the same place here.
const Column columns[] = {
    {"table_header_name", "Name", 180},
    {"table_header_drive", "Lw.", 50},
    {"table_header_host_or_remote", "IP oder DNS-Name", 220},
    {"table_header_port", "Port", 60},
    {"table_header_user", "Benutzer", 100},
    {"table_header_keyfile_or_path", "Keyfile/Pfad", 180},
    {"table_header_status", "Status", 90},
    {nullptr, "", 50},
    {"table_header_refresh", "Refresh", 70},
    {"table_header_ssh", "SSH", 50},
};
// Stops the build when a column is added or removed on one side only.
static_assert(std::size(columns) == column_count);

// Passes no default text, unlike the lookups that name one. Keys are read as Latin-1.
QString tr_key(const char* key) {
    return translator().get(QString::fromLatin1(key));
}

} // namespace

QString Main::_window_title_text() const {
    return translator().get(QStringLiteral("window_title"), APP_TITLE) + QStringLiteral(" - V.") +
           APP_VERSION;
}

void Main::retranslate_ui() {
    setWindowTitle(_window_title_text());

    action_mount_sel->setText(tr_key("toolbar_mount_selected"));
    action_unmnt_sel->setText(tr_key("toolbar_unmount_selected"));
    action_mount_all->setText(tr_key("toolbar_mount_all"));
    action_unmnt_all->setText(tr_key("toolbar_unmount_all"));
    action_diag->setText(tr_key("toolbar_diagnose"));
    action_add->setText(tr_key("toolbar_add"));
    action_edit->setText(tr_key("toolbar_edit"));
    action_del->setText(tr_key("toolbar_delete"));

    file_menu->setTitle(tr_key("file_menu"));
    action_export->setText(tr_key("export_settings_action"));
    action_import->setText(tr_key("import_settings_action"));
    action_pick_rc->setText(tr_key("toolbar_pick_rclone"));
    action_open_ini->setText(tr_key("toolbar_open_ini"));

    language_menu->setTitle(
        translator().get(QStringLiteral("language_menu"), QStringLiteral("&Sprache")));

    help_menu->setTitle(tr_key("help_menu"));
    action_updates->setText(tr_key("check_for_updates_action"));
    // The nullopt fills the place of the default text, so that the value for "title" can follow as
    // the third argument.
    action_about->setText(translator().get(QStringLiteral("about_action"), std::nullopt,
                                           {{QStringLiteral("title"), APP_TITLE}}));

    action_refresh->setText(QStringLiteral("Cache leeren"));
    action_linux_help->setText(QStringLiteral("Rechte-Probleme?"));

    QStringList headers;
    // The column without a key still appends an empty string. Without it, "Refresh" at index 8
    // would move to index 7.
    for (const Column& c : columns)
        headers.append(
            c.key ? translator().get(QString::fromLatin1(c.key), QString::fromUtf8(c.default_text))
                  : QString());
    table->setHorizontalHeaderLabels(headers);

    QHeaderView* header = table->horizontalHeader();
    const int count = table->columnCount();
    // Interactive lets the user drag the columns and also lets the widths set below take effect.
    for (int col = 0; col < count; ++col)
        header->setSectionResizeMode(col, QHeaderView::Interactive);

    // Saved widths apply only as a complete list; a list of another length is not used at all.
    if (saved_column_widths && !saved_column_widths->isEmpty() &&
        saved_column_widths->size() == count) {
        // A width of 0, which Qt reports for a hidden column, is skipped and that column keeps its
        // present width.
        for (int col = 0; col < count; ++col)
            if (const int width = saved_column_widths->at(col); width > 0)
                table->setColumnWidth(col, width);
    } else {
        // Bounded by both the table and the list, so columns[col] is never read past its end.
        for (int col = 0; col < count && col < int(std::size(columns)); ++col)
            table->setColumnWidth(col, columns[col].width);
    }

    tray_icon->setToolTip(tr_key("window_title"));
    show_action->setText(tr_key("tray_show"));
    unmount_all_tray_action->setText(tr_key("tray_unmount_all"));
    quit_action->setText(tr_key("tray_quit"));
    // In an action's text a single "&" marks the shortcut letter; "&&" shows as one "&".
    disconnect_quit_action->setText(translator().get(QStringLiteral("tray_disconnect_quit"),
                                                     QStringLiteral("Trennen && Beenden")));

    update_rc_label();
    refresh_status();
}

void Main::update_rc_label() {
    // An empty path means that rclone was not found: the label then carries the translated notice
    // in red instead of the path in green.
    const bool known = !rclone.isEmpty();
    // The path is data and may hold "<" or "&"; the translated texts are markup as written.
    const QString path_text = known ? rclone.toHtmlEscaped() : tr_key("rclone_path_not_found");
    const QString label_text = translator().get(QStringLiteral("rclone_path_label"), std::nullopt,
                                                {{QStringLiteral("path"), path_text}});
    const QString colour = known ? QStringLiteral("#39d353") : QStringLiteral("#ff6b6b");
    lbl_rc->setText(QStringLiteral("<b><span style='color:") + colour + QStringLiteral("'>") +
                    label_text + QStringLiteral("</span></b>"));
}
