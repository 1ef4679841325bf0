#include "support/window_fixture.h"

#include "core/program_values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtTest>

namespace {

const char* const window_keys[] = {
    "window_title",
    "toolbar_mount_selected",
    "toolbar_unmount_selected",
    "toolbar_mount_all",
    "toolbar_unmount_all",
    "toolbar_diagnose",
    "toolbar_add",
    "toolbar_edit",
    "toolbar_delete",
    "file_menu",
    "export_settings_action",
    "import_settings_action",
    "language_menu",
    "help_menu",
    "check_for_updates_action",
    "table_header_name",
    "table_header_drive",
    "table_header_host_or_remote",
    "table_header_port",
    "table_header_user",
    "table_header_keyfile_or_path",
    "table_header_status",
    "table_header_refresh",
    "table_header_ssh",
    "tray_show",
    "tray_unmount_all",
    "tray_quit",
    "tray_disconnect_quit",
    "tray_msg_title",
    "tray_msg_text",
    "rclone_path_not_found",
    "tooltip_more_actions",
    "tooltip_auto_refresh",
    "tooltip_ssh_login",
    "context_mount",
    "context_ssh_login",
    "context_unmount",
    "context_edit",
    "context_duplicate",
    "context_delete",
};

} // namespace

QJsonObject WindowFixture::catalogue(const QString& code) {
    QJsonObject o;
    // The text is the key plus the code: window_title becomes "window_title [de]" for code de.
    for (const char* key : window_keys)
        o.insert(QString::fromLatin1(key),
                 QString::fromLatin1(key) + QStringLiteral(" [") + code + u']');
    // These two texts carry placeholders, so a test can also see whether {title} and {path} get
    // filled in.
    o.insert(QStringLiteral("about_action"), QStringLiteral("About {title} [") + code + u']');
    o.insert(QStringLiteral("rclone_path_label"), QStringLiteral("rclone: {path} [") + code + u']');
    return o;
}

QMap<QString, QJsonObject> WindowFixture::default_catalogues() {
    return {{QStringLiteral("de"), catalogue(QStringLiteral("de"))},
            {QStringLiteral("en"), catalogue(QStringLiteral("en"))}};
}

QMap<QString, QJsonObject> WindowFixture::catalogues_with(const QJsonObject& texts) {
    QMap<QString, QJsonObject> all = default_catalogues();
    for (QJsonObject& catalogue : all)
        for (auto it = texts.begin(); it != texts.end(); ++it)
            catalogue.insert(it.key(), it.value());
    return all;
}

QMap<QString, QJsonObject> WindowFixture::program_catalogues() {
    QMap<QString, QJsonObject> all;
    for (const QString& code : shipped_languages()) {
        QFile f(QStringLiteral(VELMORA_SOURCE_DIR "/resources/lang/") + code +
                QStringLiteral(".json"));
        if (f.open(QIODevice::ReadOnly))
            all.insert(code, QJsonDocument::fromJson(f.readAll()).object());
    }
    return all;
}

QStringList WindowFixture::shipped_languages() {
    return {QStringLiteral("de"), QStringLiteral("en")};
}

void WindowFixture::add_shipped_language_rows() {
    QTest::addColumn<QString>("language");
    for (const QString& code : shipped_languages())
        QTest::newRow(qPrintable(code)) << code;
}

const QList<HostileLanguageCase>& hostile_language_cases() {
    static const QList<HostileLanguageCase> cases{
        {"no catalogue shipped", R"("fr")", QStringLiteral("lang/fr.json")},
        {"climbing out of lang", R"("../x")", QStringLiteral("x.json")},
        {"an absolute path", R"("/tmp/evil")", QStringLiteral("lang/tmp/evil.json")},
        {"a catalogue, then out", R"("de/../../x")", QStringLiteral("x.json")},
        {"empty text", R"("")", QStringLiteral("lang/.json")},
        {"a number", "5", QStringLiteral("lang/5.json")},
    };
    return cases;
}

void plant_hostile_catalogues(const QString& program_dir) {
    const QDir program(program_dir);
    program.mkpath(QStringLiteral("lang/de"));
    QJsonObject evil = WindowFixture::catalogue(QStringLiteral("evil"));
    for (auto it = evil.begin(); it != evil.end(); ++it)
        it.value() = QStringLiteral("EVIL ") + it.key();
    evil.insert(QStringLiteral("marker"), QStringLiteral("evil"));
    evil.insert(QStringLiteral("import_success_text"), QStringLiteral("EVIL"));
    for (const HostileLanguageCase& c : hostile_language_cases()) {
        const QString path = program.filePath(c.planted);
        program.mkpath(QFileInfo(path).path());
        AppFolders::write_file(path, QJsonDocument(evil).toJson());
    }
}

QByteArray WindowFixture::general_section(const QString& rclone) {
    // The blank line at the end closes the section, so a test can append target sections directly.
    return "[general]\r\nrclone_path = " + rclone.toUtf8() +
           "\r\nvfs_cache_mode = writes\r\nbuffer_size = 32M\r\ndir_cache_time = 10s\r\n"
           "poll_interval = 30s\r\n\r\n";
}

WindowFixture::WindowFixture(const QMap<QString, QJsonObject>& catalogues) {
    // The language files have to be on disk before fix() is called.
    for (auto it = catalogues.begin(); it != catalogues.end(); ++it)
        write_language(it.key(), it.value());
    fix();
}

void WindowFixture::write_config(const QByteArray& text) const {
    write_file(program_values().ini_file, text);
}

ProgramTextsFixture::ProgramTextsFixture(const QString& language)
    : WindowFixture(program_catalogues()) {
    write_language_setting(language);
    write_config(general_section());
}
