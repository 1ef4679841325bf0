// Main's export and import of the settings as one zip archive.

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/program_values.h"
#include "core/translator.h"
#include "targets/settings_archive.h"
#include "window/dialogs.h"
#include "window/main_window.h"
#include "window/slot_guard.h"
#include "window/target_list.h"

#include <QJsonDocument>

namespace {

const QString zip_filter = QStringLiteral("ZIP (*.zip)");

// Everything taken from an archive is checked as a start would read it, before the first file
// is replaced: a file that passes cannot keep the program from starting.
void check_imported(const SettingsArchive& archive) {
    if (!archive.config_ini && !archive.settings_json)
        throw AppError(QStringLiteral("ValueError"),
                       QStringLiteral("no settings in this archive (neither config.ini nor "
                                      "settings.json at its root)"));
    if (archive.config_ini) {
        IniConfig imported;
        imported.read_bytes(*archive.config_ini, QString::fromLatin1(config_entry_name));
        // The window cannot start without it.
        if (!imported.has_section(QStringLiteral("general")))
            throw AppError(QStringLiteral("NoSectionError"),
                           QStringLiteral("config.ini in the archive has no section 'general'"));
        try {
            // The start reads the rclone path and every target; later operations read the rest.
            imported.check_every_value();
            TargetList(imported).collect();
        } catch (const AppError& e) {
            throw AppError(e.kind(), QStringLiteral("config.ini in the archive: ") + e.message());
        }
    }
    if (archive.settings_json) {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(*archive.settings_json, &parse);
        if (parse.error != QJsonParseError::NoError || !doc.isObject())
            throw AppError(QStringLiteral("ValueError"),
                           QStringLiteral("settings.json in the archive is not a settings file"));
    }
}

} // namespace

void Main::export_settings() {
    guarded([&] {
        const QString path =
            dialogs().save_file(this, translator().get(QStringLiteral("export_dialog_title")),
                                QStringLiteral("dunmere_backup.zip"), zip_filter);
        if (path.isEmpty())
            return;
        try {
            QList<QPair<QString, QByteArray>> entries;
            if (auto bytes = read_if_present(ini_path))
                entries.append({QString::fromLatin1(config_entry_name), *bytes});
            if (auto bytes = read_if_present(program_values().prod_settings_file))
                entries.append({QString::fromLatin1(settings_entry_name), *bytes});
            // The archive holds the stored passwords: written whole, and for the owner only.
            write_file_atomically(path, build_settings_archive(entries));
            dialogs().information(this, translator().get(QStringLiteral("export_success_title")),
                                  translator().get(QStringLiteral("export_success_text"),
                                                   std::nullopt,
                                                   TextValues{{QStringLiteral("path"), path}}));
        } catch (const std::exception& e) {
            dialogs().critical(
                this, translator().get(QStringLiteral("export_error_title")),
                translator().get(QStringLiteral("export_error_text"), std::nullopt,
                                 TextValues{{QStringLiteral("error"), error_message(e)}}));
        }
    });
}

void Main::import_settings() {
    guarded([&] {
        const QString path = dialogs().open_file(
            this, translator().get(QStringLiteral("import_dialog_title")), QString(), zip_filter);
        if (path.isEmpty())
            return;
        if (dialogs().question(this, translator().get(QStringLiteral("import_confirm_title")),
                               translator().get(QStringLiteral("import_confirm_text")),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::NoButton) != QMessageBox::Yes)
            return;
        try {
            // Read and checked whole in memory: a bad archive leaves both files as they were,
            // and no entry name from the archive ever becomes a path.
            const SettingsArchive archive = read_settings_archive(path);
            check_imported(archive);
            // Both or neither: a config.ini beside the window settings of another would be
            // neither the old settings nor the imported ones. settings.json first: it is read
            // only at start, so config.ini, the file the window works from, is replaced last.
            QList<QPair<QString, QByteArray>> files;
            if (archive.settings_json)
                files.append({program_values().prod_settings_file, *archive.settings_json});
            if (archive.config_ini)
                files.append({ini_path, *archive.config_ini});
            write_files_atomically(files);
            cfg = load_ini(ini_path);
            reload_table();
            // Put in force now: the window's next save would otherwise write the old ones back.
            if (archive.settings_json)
                apply_window_settings();
            dialogs().information(this, translator().get(QStringLiteral("import_success_title")),
                                  translator().get(QStringLiteral("import_success_text")));
        } catch (const std::exception& e) {
            dialogs().critical(
                this, translator().get(QStringLiteral("import_error_title")),
                translator().get(QStringLiteral("import_error_text"), std::nullopt,
                                 TextValues{{QStringLiteral("error"), error_message(e)}}));
        }
    });
}
